/*
 * Passes encoded payloads to the remote-audio callback and decoded PCM to the audio sink. The sink
 * is taken from the configuration once, at construction, and the stream stays registered with it
 * until the destructor; the callback is looked up again for each payload.
 */
#include "RemoteAudioTrack.h"

#include "common/LibraryState.h"
#include "rtc_base/logging.h"

namespace yrtc {
namespace standalone {

RemoteAudioTrack::RemoteAudioTrack(const std::string& streamId) : streamId_(streamId) {
    RTC_LOG(LS_INFO) << "new a remote audio track:" << streamId_;
    std::shared_ptr<RoomConfig> config = roomConfig();
    sink_ = config ? config->audioSink : nullptr;
    if (sink_)
        sink_->addStream(streamId_);
}

RemoteAudioTrack::~RemoteAudioTrack() {
    if (sink_)
        sink_->removeStream(streamId_);
    sink_ = nullptr;
}

void RemoteAudioTrack::setSsrc(uint32_t ssrc) {
    RTC_LOG(LS_INFO) << "set audio track ssrc:" << ssrc;
    ssrc_ = ssrc;
}

void RemoteAudioTrack::deliverEncoded(const uint8_t* payload, int length, uint32_t rtpTimestamp) {
    RemoteAudioCallback cb = remoteAudioCallback();
    if (cb)
        cb(streamId_, payload, length, rtpTimestamp);
}

int RemoteAudioTrack::getSyncDelay(int* bufferedMs) const {
    if (bufferedMs)
        *bufferedMs = 0;
    return 0;
}

// A muted track or one without a sink plays nothing, yet the frame still counts as played.
void RemoteAudioTrack::onAudioFrame(const yalo::AudioFrame& frame) {
    if (sink_ && !muted_.load()) {
        const int buffered =
            sink_->playAudio(frame.data(), frame.samples(), frame.sample_rate(), frame.channels(), streamId_);
        if (framesPlayedIntoSink_ % 500 == 0)
            RTC_LOG(LS_INFO) << "audio device play buffer is :" << sink_->getPlayBuffer(streamId_);
        ++framesPlayedIntoSink_;
        // Outside the window the speed is set on every frame; back inside, speedChanged_ lets 1.0
        // be set just once. Buffered 1300 gives 1.2, a following 900 gives 1.0, and another 900
        // changes nothing.
        if (buffered > kFastAboveMs) {
            sink_->setPlaySpeed(1.2f, streamId_);
            speedChanged_ = true;
        } else if (buffered < kSlowBelowMs) {
            sink_->setPlaySpeed(0.8f, streamId_);
            speedChanged_ = true;
        } else if (speedChanged_) {
            sink_->setPlaySpeed(1.0f, streamId_);
            speedChanged_ = false;
        }
    }
    playedFrames_.fetch_add(1);
}

}  // namespace standalone
}  // namespace yrtc
