// Steps of a publisher's set-up and teardown that the first-generation, the
// plain and the Kamo publisher share: making and releasing the encoders,
// ending a worker thread, reading the server's offer, the one connect result
// of a publish and the disconnect event. Each publisher keeps its own road,
// locks and texts around them; the helpers print only the texts the
// publishers have in common. Header only: each publisher links the codec and
// the audio device itself.
#pragma once

#include <stdint.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "IYRTC.h"
#include "YaloMediaCodec.h"
#include "media_shared/rtc/common/AppData.h"
#include "media_shared/rtc/common/RtcIdentity.h"
#include "common/SdpUtils.h"
#include "media_shared/rtc/ori/Semaphore.h"
#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"

namespace yrtc {

// The name a publisher's stream goes by: the user's (behind the room's
// outside lite mode), or the room's and the name the engine set for
// publishing when there is one.
inline std::string publishStreamName(const std::string& uid, bool lite) {
    std::string name = lite ? uid : yrtc::gid + "_" + uid;
    if (!AppData::publishStreamName.empty()) name = yrtc::gid + "_" + AppData::publishStreamName;
    return name;
}

// A publisher's SSRCs from the clock's milliseconds: audio, video and RTX
// one apart. Returns those milliseconds.
inline uint32_t clockSsrcs(uint32_t* audio, uint32_t* video, uint32_t* rtx) {
    const uint32_t base = static_cast<uint32_t>(rtc::TimeMillis());
    *audio = base;
    *video = base + 1;
    *rtx = base + 2;
    return base;
}

// Stops and deletes an encoder the publisher owns; null afterwards.
template <typename Encoder>
inline void deleteEncoder(Encoder*& encoder) {
    if (!encoder) return;
    encoder->stop();
    delete encoder;
    encoder = nullptr;
}

// Takes the video encoder away from the rate controller's thread: stopped
// first (its callbacks end), then the pointer cleared under |mutex| (the
// controller's calls read it under that lock), then deleted. One the
// publisher does not own (a test's) is only let go.
inline void releaseVideoEncoder(std::mutex& mutex, yalo::IYaloVideoEncoder*& encoder, const bool& owned) {
    yalo::IYaloVideoEncoder* video;
    bool own;
    {
        std::lock_guard<std::mutex> lock(mutex);
        video = encoder;
        own = owned;
    }
    if (video && own) video->stop();
    {
        std::lock_guard<std::mutex> lock(mutex);
        encoder = nullptr;
    }
    if (video && own) delete video;
}

// A video encoder's start: the room's video rate, a key frame every
// |keyFrameInterval| frames, the two encoder-specific values as given.
inline void initVideoEncoder(yalo::IYaloVideoEncoder* video, yalo::VideoEncoderCallback* callback, int bitrateKbps,
                             int keyFrameInterval, bool flag2 = false, int value = 10) {
    yalo::VideoEncoderParam param;
    param.flag = false;
    param.bitrate = bitrateKbps;
    param.keyFrameInterval = keyFrameInterval;
    param.flag2 = flag2;
    param.value = value;
    video->init(callback, param);
}

// The opus encoder of a publisher (null without a codec library or an
// encoder), at the room's audio rate, with in-band FEC when |fec|.
inline yalo::IYaloAudioEncoder* createOpusEncoder(yalo::IYaloMediaCodec* codec, yalo::AudioEncoderCallback* callback,
                                                  const RoomConfig& config, bool fec) {
    yalo::IYaloAudioEncoder* audio = codec ? codec->createAudioEncoder(yalo::kCodecOpusEncoder) : nullptr;
    if (audio) {
        audio->init(callback, config.audioBitrate);
        if (fec) audio->enableFec(true);
    }
    return audio;
}

// Ends a worker thread: its loop flag cleared, then joined when it runs.
inline void endLoop(std::atomic<bool>& running, std::thread& thread) {
    running = false;
    if (thread.joinable()) thread.join();
}

// The server's offer read (and logged) into an SdpInfo; the payload types
// the answer and the send modules use are taken from it.
inline SdpInfo readOffer(const std::string& offer, uint8_t* audioPt, uint8_t* videoPt, uint8_t* rtxPt) {
    SdpInfo info;
    SdpUtils::parse(info, offer);
    SdpUtils::dump(info);
    *audioPt = info.audio_pt;
    *videoPt = info.video_pt;
    *rtxPt = info.video_rtx_pt;
    return info;
}

// One connect result per publish, under the publisher's state lock (the
// caller holds it): a transport failure reports -404 unless a result was
// given already, and a publish still waiting wakes.
inline void failConnectOnce(bool& resultGiven, Semaphore& connectWait, const std::string& server) {
    if (!resultGiven) {
        resultGiven = true;
        AppData::onPublishResult(-404, "ice connect fail" + server);
    }
    connectWait.signal();
}

// After publish's wait for the transport: when neither a result was given
// nor the publisher is stopping, the failure is claimed under |stateMutex|
// and reported (-404). True then.
inline bool reportNoConnectResult(std::mutex& stateMutex, bool& resultGiven, const bool& stopping, bool woken,
                                  const std::string& server) {
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        if (resultGiven || stopping) return false;
        resultGiven = true;
    }
    RTC_LOG(LS_ERROR) << "no connect result from the transport, woken:" << woken;
    AppData::onPublishResult(-404, "ice connect fail" + server);
    return true;
}

// The path to the server went down: the engine hears of it with |code|.
inline void reportPushDisconnected(int code, const std::string& uid) {
    RTC_LOG(LS_INFO) << "push stream ice disconnected";
    AppData::onStreamDisconnect(code, "ice disconnected", uid);
}

// The parameter sets of an H.264 encoder (its output of two NAL units), kept
// for the next IDR frame. Encoder thread only.
class ParameterSets {
public:
    // False (the slot unchanged) when the offsets do not fit the data.
    bool keep(const uint8_t* data, int length, const int* offsets) {
        if (offsets[0] < 0 || offsets[1] < offsets[0] || offsets[1] > length) return false;
        bytes_.assign(data, data + length);
        offsets_[0] = offsets[0];
        offsets_[1] = offsets[1];
        return true;
    }
    const std::vector<uint8_t>& bytes() const { return bytes_; }
    int offset(int i) const { return offsets_[i]; }

private:
    std::vector<uint8_t> bytes_;
    int offsets_[2] = {0, 0};
};

// A delta frame of |nalCount| NAL units at |offsets| sent with an SEI unit in
// front when |unit| holds one (the offsets moved behind it), as it is
// otherwise: send(data, length, nalCount, offsets).
template <typename Send>
inline void sendWithUnitInFront(const std::vector<uint8_t>& unit, const uint8_t* data, int length, int nalCount,
                                const int* offsets, Send send) {
    if (unit.empty()) {
        send(data, length, nalCount, offsets);
        return;
    }
    const int n = static_cast<int>(unit.size());
    std::vector<uint8_t> frame(unit);
    frame.insert(frame.end(), data, data + length);
    std::vector<int> moved(static_cast<size_t>(nalCount) + 1);
    moved[0] = 0;
    for (int i = 0; i < nalCount; ++i) moved[static_cast<size_t>(i) + 1] = offsets[i] + n;
    send(frame.data(), static_cast<int>(frame.size()), nalCount + 1, moved.data());
}

}  // namespace yrtc
