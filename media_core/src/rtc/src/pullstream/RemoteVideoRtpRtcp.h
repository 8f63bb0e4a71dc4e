// Receiver of one remote H.264 video stream: RTX unwrapping, key marking for
// the NACK module, jitter-buffer insertion with its timing, and the decode
// step and periodic processing its owner drives.
#pragma once

#include <memory>
#include <mutex>

#include "pullstream/RemoteRtpRtcp.h"
#include "pullstream/RemoteVideoTrack.h"
#include "pullstream/YaloRtcPullVideoDecoder.h"
#include "system_wrappers/include/event_wrapper.h"
#include "videojitter/jitter_buffer.h"
#include "videojitter/timing.h"

namespace yrtc {

// Sees every encoded frame taken for decoding (a copy of its record; the
// data stays valid during the call only).
class YaloEncodedImageCallback {
public:
    virtual void onEncodedImage(const webrtc::EncodedImage& image) = 0;

protected:
    virtual ~YaloEncodedImageCallback() = default;
};

class RemoteVideoRtpRtcp : public RemoteRtpRtcp, public NackSender {
public:
    static constexpr uint32_t kNackSenderSsrc = 2;
    static constexpr int kMaxVideoDelayMs = 10000;
    static constexpr int kRateIntervalMs = 1000;
    static constexpr int kVideoClockRate = 90000;
    static constexpr size_t kRtxBufferSize = 1500;
    // Results of decode().
    static constexpr int kDecoded = 0;
    static constexpr int kNoFrame = 3;

    // |track| and |rtxSsrc| are not kept: the track is registered with
    // registerStatisticsCallback, and RTX is whatever SSRC is not |ssrc|.
    RemoteVideoRtpRtcp(RemoteVideoTrack* track, uint32_t ssrc, uint32_t rtxSsrc, RtpRtcpEvent* transport,
                       bool xr_enabled, YaloEncodedImageCallback* observer, int payloadType,
                       webrtc::Clock* clock = nullptr);
    ~RemoteVideoRtpRtcp() override;

    bool timeToSendRtcp() override;

    void registerStatisticsCallback(RemoteVideoTrack* track);
    void registerDecoder(YaloVideoDecoder* decoder, int payloadType);
    int registerReceiveCallback(YaloReceiveCallback* callback);
    int setMaxPlayoutDelay(int ms);
    int setMinPlayoutDelay(int ms);
    int targetVideoDelay();

    // Receive path.
    void onRtpPacket(const uint8_t* data, size_t length, webrtc::RTPHeader& header, bool retransmitted);

    // Processing thread: rates to the track once a second, NACK requests.
    void process();
    // Processing thread: one frame to the decoder; kDecoded, or kNoFrame
    // when none was ready within |maxWaitMs|.
    int decode(uint16_t maxWaitMs);

    void sendNack(const std::vector<uint16_t>& sequence_numbers) override;

    // RFC 4588: the original packet inside an RTX packet, written to |out|
    // (kRtxBufferSize bytes): the RTX header with the original sequence
    // number, the video SSRC and payload type 96 (marker kept), then the
    // payload after the OSN. False when the packet holds no OSN or the
    // result does not fit.
    static bool rebuildRtxPacket(const uint8_t* data, size_t length, const webrtc::RTPHeader& header,
                                 uint32_t videoSsrc, uint8_t* out, size_t* outLength, uint16_t* osn);

    YaloDecodedFrameCallback& decodedFrameCallback() { return *decodedFrameCallback_; }
    webrtc::VCMTiming& timing() { return *timing_; }
    webrtc::VCMJitterBuffer& jitterBuffer() { return *jitterBuffer_; }
    NackModule& nack() { return nack_; }

protected:
    const char* kindName() const override { return "video"; }
    bool logSenderReportAtInfo() const override { return true; }
    NackModule& nackModule() override { return nack_; }

private:
    void handleRtxPacket(const uint8_t* data, size_t length, webrtc::RTPHeader& header);
    // A media packet; |fromRtx| when it was unwrapped from an RTX packet.
    void onMediaPacket(const uint8_t* data, size_t length, webrtc::RTPHeader& header, bool retransmitted,
                       bool fromRtx);
    int insertPacket(const uint8_t* payload, size_t size, const webrtc::RTPHeader& header,
                     const webrtc::RTPVideoHeader& video, webrtc::FrameType frameType);
    webrtc::VCMFrameBuffer* FrameForDecoding(uint16_t maxWaitMs);

    NackModule nack_;
    std::mutex decoderLock_;
    std::mutex statisticsLock_;
    YaloEncodedImageCallback* const observer_;
    bool firstFrame_ = false;
    // RTP timestamp of the last packet passed to the NACK module as key.
    bool haveKeyTimestamp_ = false;
    uint32_t lastKeyTimestamp_ = 0;
    // RTP timestamp of the last frame with a key packet for the jitter buffer.
    bool haveKeyFrameTimestamp_ = false;
    uint32_t keyFrameTimestamp_ = 0;
    std::unique_ptr<webrtc::VCMTiming> timing_;
    std::unique_ptr<YaloDecodedFrameCallback> decodedFrameCallback_;
    int64_t processIntervalMs_ = kRateIntervalMs;
    int64_t lastProcessMs_;
    YaloVideoDecoder* decoder_ = nullptr;
    webrtc::VideoCodec codecSettings_;
    RemoteVideoTrack* track_ = nullptr;
    std::unique_ptr<webrtc::VCMJitterBuffer> jitterBuffer_;
    std::unique_ptr<webrtc::EventWrapper> renderWaitEvent_;
    const int maxVideoDelayMs_ = kMaxVideoDelayMs;
};

}  // namespace yrtc
