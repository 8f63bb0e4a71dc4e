#include "pullstream/RemoteVideoTrack.h"

#include "rtc_base/logging.h"

namespace yrtc {

RemoteVideoTrack::RemoteVideoTrack(const std::string& streamId) : streamId_(streamId) {}
RemoteVideoTrack::~RemoteVideoTrack() = default;

void RemoteVideoTrack::setSsrcs(uint32_t videoSsrc, uint32_t rtxSsrc) {
    videoSsrc_ = videoSsrc;
    rtxSsrc_ = rtxSsrc;
}

void RemoteVideoTrack::OnReceiveRatesUpdated(uint32_t bitRate, uint32_t frameRate) {
    bitRate_.store(static_cast<int>(bitRate));
    frameRate_.store(static_cast<int>(frameRate));
    RTC_LOG(LS_INFO) << "video track receiver stream id : " << streamId_ << " , fps " << frameRate << " , bitrate "
                     << bitRate;
}

}  // namespace yrtc
