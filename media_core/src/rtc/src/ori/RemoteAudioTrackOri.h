// The audio of one subscribed first-generation stream: decodes the in-order
// payloads, writes the PCM into a push playout channel and steers the
// channel's speed so that the buffered audio stays inside the process's
// audio buffer window. Its play position paces the video track.
#pragma once

#include <atomic>
#include <climits>
#include <cstdint>
#include <string>

#include "YaloMediaCodec.h"
#include "media_shared/rtc/ori/RemoteTrackSinksOri.h"

class IYaloAudioRenderSink;

namespace yrtc {

class RemoteAudioTrackOri : public RemoteAudioTrackSinkOri, public yalo::AudioDecoderCallback {
public:
    static constexpr float kFastSpeed = 1.2f;
    static constexpr float kSlowSpeed = 0.8f;
    // Inside the window, the lowest level seen over kSettleMs of written
    // audio tells the headroom the network needs. When even that lowest level
    // lies more than kExcessMs above the window's minimum, the excess is
    // delay left over from a stall (the receiver held a gap back, the channel
    // played silence meanwhile and then took the held audio in one go): it is
    // played down at the fast speed until the level is back within
    // kDrainToMs of the minimum.
    static constexpr int kSettleMs = 2000;
    static constexpr int kExcessMs = 100;
    static constexpr int kDrainToMs = 40;

    // Creates the opus decoder and a playout channel of the audio device
    // library (neither in lite mode).
    explicit RemoteAudioTrackOri(const std::string& streamId);
    // The given decoder (owned, may be null) and playout channel (not owned,
    // not handed back to the device library; may be null).
    RemoteAudioTrackOri(const std::string& streamId, yalo::IYaloAudioDecoder* decoder, IYaloAudioRenderSink* playout);
    ~RemoteAudioTrackOri() override;
    RemoteAudioTrackOri(const RemoteAudioTrackOri&) = delete;
    RemoteAudioTrackOri& operator=(const RemoteAudioTrackOri&) = delete;

    void setSsrc(uint32_t ssrc);
    uint32_t ssrc() const { return ssrc_; }

    void decodePayload(const uint8_t* data, int length, uint32_t rtpTimestamp) override;
    void countPacket() override { received_.fetch_add(1); }
    void mute(bool mute) { mute_.store(mute); }
    void OnDecoded(yalo::AudioFrame* frame) override;

    // Milliseconds of the audio being heard (the latest payload's time less
    // what is still buffered), on the payloads' unwrapped time line; 0 before
    // the first payload, without playout channel, or while the buffer holds
    // more than the whole time line. *bufferedMs is set to the buffered
    // milliseconds (0 when the result is 0) except before the first payload.
    int64_t playPosition(uint32_t* bufferedMs);

    int takeReceivedCount() { return received_.exchange(0); }
    int takePlayedCount() { return played_.exchange(0); }
    // Frames decoded since the previous call (0 without decoder).
    int decodedCount();
    int bufferedMs() const;
    // The largest payload time seen, ms of the unwrapped time line (0 before).
    int64_t lastDecodeTime() const { return lastDecodeTime_.load(); }
    bool adjusting() const { return adjusting_; }
    // Playing left-over delay down inside the window.
    bool draining() const { return draining_; }

private:
    const std::string m_streamId;
    yalo::IYaloAudioDecoder* decoder_ = nullptr;
    IYaloAudioRenderSink* playout_ = nullptr;
    bool ownsPlayout_ = false;
    int sampleRate_ = 48000;
    int channels_ = 1;
    uint32_t ssrc_ = 0;
    std::atomic<bool> mute_{false};
    bool adjusting_ = false;
    bool draining_ = false;
    int settleWrittenMs_ = 0;  // audio written since the lowest level was last looked at
    int settleLowMs_ = INT_MAX;  // the lowest level a write found since then
    int decodedCallbacks_ = 0;
    std::atomic<int64_t> lastDecodeTime_{0};
    std::atomic<bool> gotPayload_{false};
    RtpTimestampUnwrapperOri unwrapper_;
    std::atomic<int> received_{0};
    std::atomic<int> played_{0};
    std::atomic<int> decodedRead_{0};  // decoder total at the last decodedCount()
};

}  // namespace yrtc
