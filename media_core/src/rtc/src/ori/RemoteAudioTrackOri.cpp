/*
 * Encoded payloads enter through decodePayload, which passes them to the decoder and records the
 * newest payload time in milliseconds. The decoder calls back OnDecoded with PCM, which is written
 * to the playout channel; the level that write reports decides whether the channel plays fast,
 * slow or at normal speed. playPosition joins both halves: newest payload time less buffered audio
 * is the time being heard. The decoder and the channel may each be null, and the methods test for
 * that before using them.
 */
#include "ori/RemoteAudioTrackOri.h"

#include <algorithm>
#include <climits>

#include "IYRTC.h"
#include "YaloAudioDevice.h"
#include "media_shared/rtc/common/AppData.h"
#include "common/RtcGlobals.h"
#include "rtc_base/logging.h"

namespace yrtc {

namespace {
// Speed-log calls of all audio tracks together.
std::atomic<uint32_t> g_speedLogCounter{0};
}  // namespace

RemoteAudioTrackOri::RemoteAudioTrackOri(const std::string& streamId) : m_streamId(streamId) {
    RTC_LOG(LS_INFO) << "new a remote audio track:" << streamId;
    if (std::shared_ptr<RoomConfig> config = roomConfig()) {
        sampleRate_ = config->samplesPerSec > 0 ? config->samplesPerSec : 48000;
        channels_ = config->audioChannels > 0 ? config->audioChannels : 1;
    }
    // In lite mode both decoder_ and playout_ stay null, so packets are counted but nothing is
    // decoded or played.
    if (AppData::liteMode) return;
    yalo::IYaloMediaCodec* codec = getYaloMediaCodec();
    decoder_ = codec ? codec->createAudioDecoder(yalo::kCodecOpusDecoder) : nullptr;
    if (!decoder_) {
        RTC_LOG(LS_ERROR) << "create audio decoder fail" << "  m_streamId = " << m_streamId;
        return;
    }
    decoder_->init(this, sampleRate_, channels_);
    if (IYaloAudioDevice* device = getYaloAudioDevice()) {
        playout_ = device->newRenderAudioSink(nullptr);
        // Marks the channel as one made here; the destructor returns only such a channel to the
        // device and leaves a passed-in one alone.
        ownsPlayout_ = playout_ != nullptr;
    }
}

RemoteAudioTrackOri::RemoteAudioTrackOri(const std::string& streamId, yalo::IYaloAudioDecoder* decoder,
                                         IYaloAudioRenderSink* playout)
    : m_streamId(streamId), decoder_(decoder), playout_(playout) {
    if (std::shared_ptr<RoomConfig> config = roomConfig()) {
        sampleRate_ = config->samplesPerSec > 0 ? config->samplesPerSec : 48000;
        channels_ = config->audioChannels > 0 ? config->audioChannels : 1;
    }
    if (decoder_) decoder_->init(this, sampleRate_, channels_);
}

RemoteAudioTrackOri::~RemoteAudioTrackOri() {
    // The decoder goes first because its callback is this object: OnDecoded writes to playout_, so
    // no callback may come once the channel is handed back.
    if (decoder_) {
        decoder_->stop();
        delete decoder_;
        decoder_ = nullptr;
    }
    if (ownsPlayout_ && playout_) {
        if (IYaloAudioDevice* device = getYaloAudioDevice()) device->deleteRenderAudioSink(playout_);
    }
    playout_ = nullptr;
}

void RemoteAudioTrackOri::setSsrc(uint32_t ssrc) {
    RTC_LOG(LS_INFO) << "set audio track ssrc:" << ssrc << "  m_streamId = " << m_streamId;
    ssrc_ = ssrc;
}

void RemoteAudioTrackOri::decodePayload(const uint8_t* data, int length, uint32_t rtpTimestamp) {
    // A registered callback replaces decoding: it receives the payload still encoded, and the time
    // line below is not advanced for that payload.
    if (AudioFrameCallback cb = AppData::audioFrameCallback()) {
        cb(m_streamId, reinterpret_cast<const int16_t*>(data), length, static_cast<int32_t>(rtpTimestamp));
        return;
    }
    if (!decoder_) {
        // Lite mode has no decoder by design and only counts.
        if (!AppData::liteMode) RTC_LOG(LS_ERROR) << "audio decoder is null" << "  m_streamId = " << m_streamId;
        return;
    }
    // Muting skips only the decoder. The payload time below still moves on, so lastDecodeTime_
    // stays current while the track is silent.
    if (!mute_.load()) decoder_->decode(data, length);

    // RTP ticks per millisecond: at 48000 Hz this is 48, so a step of 960 ticks is 20 ms. A rate
    // below 1000 would give 0, hence the floor of 1 for the division.
    const int perMs = sampleRate_ / 1000 > 0 ? sampleRate_ / 1000 : 1;
    const int64_t t = unwrapper_.unwrap(rtpTimestamp) / perMs;
    const int64_t last = lastDecodeTime_.load();
    // The first payload is accepted whatever its time; later ones must be strictly newer, so the
    // time line never steps back. The time is stored before the flag, so a reader that sees
    // gotPayload_ set also finds a valid time.
    if (!gotPayload_.load() || t > last) {
        lastDecodeTime_.store(t);
        gotPayload_.store(true);
    } else {
        RTC_LOG(LS_ERROR) << "error audio timestamp:" << rtpTimestamp << ",m_lastDecodeTime:" << last << ",t:" << t
                          << ",samplesPerSec:" << sampleRate_ << "  m_streamId = " << m_streamId;
    }
}

void RemoteAudioTrackOri::OnDecoded(yalo::AudioFrame* frame) {
    if (!playout_ || !frame) {
        played_.fetch_add(1);
        return;
    }
    const int channels = frame->channels() > 0 ? frame->channels() : 1;
    const int buffered = playout_->write(frame->data(), frame->samples(), channels, frame->sample_rate());
    if (decodedCallbacks_ % 500 == 0) {
        RTC_LOG(LS_INFO) << "audio device play buffer is :" << playout_->bufferedMs() << "  m_streamId = " << m_streamId;
    }
    ++decodedCallbacks_;

    const int minMs = audioBufferMinMs.load();
    const int maxMs = audioBufferMaxMs.load();
    const int rate = frame->sample_rate() > 0 ? frame->sample_rate() : sampleRate_;
    // The sample count covers all channels together: 1920 samples in 2 channels at 48000 Hz are
    // 960 per channel, or 20 ms.
    const int frameMs = rate > 0 ? frame->samples() / channels * 1000 / rate : 0;
    const int before = std::max(0, buffered - frameMs);  // the level this write found
    auto restartSettle = [this] {
        settleWrittenMs_ = 0;
        settleLowMs_ = INT_MAX;
    };
    float speed = 1.0f;
    // Outside the window the speed is set on each write, and any drain in progress is cancelled.
    // This correction ends as soon as the level is back inside the window, while a drain carries
    // on further down.
    if (buffered > maxMs) {
        speed = kFastSpeed;
        playout_->setSpeed(speed);
        adjusting_ = true;
        draining_ = false;
        restartSettle();
    } else if (buffered < minMs) {
        speed = kSlowSpeed;
        playout_->setSpeed(speed);
        adjusting_ = true;
        draining_ = false;
        restartSettle();
    } else if (draining_) {
        // Starting and stopping use different levels, so the speed does not flip back and forth.
        // With a minimum of 100 ms a drain starts when the lowest level was above 200 and ends
        // once a write finds 140 or less.
        if (before <= minMs + kDrainToMs) {
            playout_->setSpeed(speed);
            adjusting_ = false;
            draining_ = false;
            restartSettle();
        } else {
            // The channel already runs fast since the drain began; this only makes the log line
            // below show the right speed.
            speed = kFastSpeed;
        }
    } else {
        // First write back inside the window: normal speed is restored once, and the settle period
        // starts afresh.
        if (adjusting_) {
            playout_->setSpeed(speed);
            adjusting_ = false;
            restartSettle();
        }
        settleLowMs_ = std::min(settleLowMs_, before);
        settleWrittenMs_ += frameMs;
        // With 20 ms frames this is reached after 100 writes. One low level within the period is
        // enough to prevent a drain, since the minimum is what counts.
        if (settleWrittenMs_ >= kSettleMs) {
            if (settleLowMs_ > minMs + kExcessMs) {
                RTC_LOG(LS_INFO) << "audio play buffer stayed above " << settleLowMs_ << " ms for " << settleWrittenMs_
                                 << " ms, playing it down to " << minMs + kDrainToMs << "  m_streamId = " << m_streamId;
                speed = kFastSpeed;
                playout_->setSpeed(speed);
                adjusting_ = true;
                draining_ = true;
            }
            restartSettle();
        }
    }
    if (g_speedLogCounter.fetch_add(1) % 100 == 0) {
        RTC_LOG(LS_INFO) << "yrtc set speed = " << speed << " , bufLen =" << buffered << " , minBuf =" << minMs
                         << " , maxBuf = " << maxMs << " , m_adjustSpeeds = " << adjusting_
                         << "  m_streamId = " << m_streamId;
    }
    played_.fetch_add(1);
}

int64_t RemoteAudioTrackOri::playPosition(uint32_t* bufferedMs) {
    if (!gotPayload_.load() || !playout_) return 0;
    const int b = playout_->bufferedMs();
    if (bufferedMs) *bufferedMs = 0;
    const int64_t last = lastDecodeTime_.load();
    // With a newest payload at 5000 ms and 120 ms buffered, the position is 4880. A buffer as long
    // as the whole time line yields 0, which the video track takes as no position.
    if (b < last) {
        if (bufferedMs) *bufferedMs = static_cast<uint32_t>(b);
        return last - b;
    }
    RTC_LOG(LS_INFO) << "m_lastDecodeTime:" << last << ",buffer:" << b << "  m_streamId = " << m_streamId;
    return 0;
}

// Returns the growth of the decoder's running total: 150 after a previous reading of 120 gives 30.
// The exchange stores the new reading, so each call starts the next interval.
int RemoteAudioTrackOri::decodedCount() {
    const int total = decoder_ ? decoder_->decodedFrames() : 0;
    const int last = decodedRead_.exchange(total);
    return total >= last ? total - last : total;  // a new decoder counts from 0
}

int RemoteAudioTrackOri::bufferedMs() const {
    if (!gotPayload_.load() || !playout_) return 0;
    return playout_->bufferedMs();
}

}  // namespace yrtc
