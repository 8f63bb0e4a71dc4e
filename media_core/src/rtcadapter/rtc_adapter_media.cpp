// Media between the AV engine, the RTC stack and the application: the capture
// queues and the stack's pulls, link-mic mixing, the remote video forwarder
// and the encoded media of the local recording.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "VideoFrameImpl.h"
#include "YRtcExtVideoSource.h"
#include "engine_room_config.h"
#include "media_shared/ori/SideInfoSei.h"
#include "rtc_base/logging.h"
#include "sdk_globals.h"

namespace rtcadapter {

int16_t mixSamples(int16_t a, int16_t b) {
    const int32_t x = a, y = b;
    const int32_t product = static_cast<int32_t>(static_cast<double>(x) * y / 32767.0);
    int32_t mixed = (x < 0 && y < 0) ? x + y + product : x + y - product;
    mixed = std::min<int32_t>(32767, std::max<int32_t>(-32768, mixed));
    return static_cast<int16_t>(mixed);
}

}  // namespace rtcadapter

namespace {

// A chroma plane's rows for a picture of `height` rows.
int chromaRows(int height) { return (height + 1) / 2; }

// The side information SEI the stack puts before a picture carries its data
// unescaped; a file reader scans units for start codes, so the recording
// gets it with emulation-prevention bytes. Other units come escaped from the
// encoder and stay as they are.
bool isUnescapedSideInfo(const uint8_t* unit, int len) {
    if (len < 3 || (unit[0] & 0x1F) != 6 || unit[1] != 5) return false;
    int pos = 2;
    while (pos < len && unit[pos] == 0xFF) ++pos;
    ++pos;  // the last size byte
    return pos + 16 <= len && std::memcmp(unit + pos, yrtc::kSideInfoUuid, 16) == 0;
}

std::vector<uint8_t> escaped(const uint8_t* unit, int len) {
    std::vector<uint8_t> out;
    out.reserve(size_t(len) + size_t(len) / 64 + 4);
    int zeros = 0;
    for (int i = 0; i < len; ++i) {
        if (zeros >= 2 && unit[i] <= 3) {
            out.push_back(3);
            zeros = 0;
        }
        out.push_back(unit[i]);
        zeros = unit[i] == 0 ? zeros + 1 : 0;
    }
    return out;
}

}  // namespace

void YRtcExtVideoSource::StartAVCapture() {
    RTC_LOG(LS_INFO) << "YRtcExtVideoSource StartAVCapture";
    IYaloAVEngine* engine;
    if (useOutsideAvEngine_) {
        audioChunker_.clear();
        engine = options_.outsideAvEngine();
    } else {
        engine = options_.builtInAvEngine();
    }
    // Through the engine's fan-out: a recording or another publisher on the
    // same capture keeps receiving, and ours keeps going when they leave.
    if (engine) capture_.start(yalo::captureFanoutOf(engine), this, this);
    RTC_LOG(LS_INFO) << "YRtcExtVideoSource StartAVCapture finished";
}

void YRtcExtVideoSource::StopAVCapture() {
    RTC_LOG(LS_INFO) << "YRtcExtVideoSource StopAVCapture";
    // Leaves the engine this adapter joined, whichever one is chosen now.
    capture_.stop();
    RTC_LOG(LS_INFO) << "YRtcExtVideoSource StopAVCapture clear audio frame";
    ClearAVFrameList();
}

void YRtcExtVideoSource::StartAVCapture2() {
    RTC_LOG(LS_INFO) << "YRtcExtVideoSource StartAVCapture2";
    if (IYaloAVEngine* engine = outsideAvEngine())
        capture2_.start(yalo::captureFanoutOf(engine, yalo::CaptureSlot::Second), this, this);
    RTC_LOG(LS_INFO) << "YRtcExtVideoSource StartAVCapture2 finished";
}

void YRtcExtVideoSource::StopAVCapture2() {
    RTC_LOG(LS_INFO) << "YRtcExtVideoSource StopAVCapture2";
    capture2_.stop();
    RTC_LOG(LS_INFO) << "YRtcExtVideoSource StopAVCapture2 finished";
    ClearAVFrameList();
}

void YRtcExtVideoSource::stopOwnCapture() {
    if (capture_.attached()) StopAVCapture();
    if (capture2_.attached()) StopAVCapture2();
}

void YRtcExtVideoSource::ClearAVFrameList() {
    RTC_LOG(LS_INFO) << "YRtcExtVideoSource ClearAVFrameList clear audio frame";
    {
        std::lock_guard<std::mutex> lock(audioListLock_);
        audioFrames_.clear();
    }
    RTC_LOG(LS_INFO) << "YRtcExtVideoSource ClearAVFrameList clear video frame";
    {
        std::lock_guard<std::mutex> lock(videoListLock_);
        m_videoFrameList.clear();
    }
    {
        std::lock_guard<std::mutex> lock(mixLock_);
        mixQueue_.clear();
    }
    RTC_LOG(LS_INFO) << "YRtcExtVideoSource ClearAVFrameList finished";
}

void YRtcExtVideoSource::OnRecordAudioCallback(const uint8_t* data, int bytes, int64_t timestampNs) {
    if (!data || bytes <= 0) return;
    const int16_t* samples = reinterpret_cast<const int16_t*>(data);
    const yalo::RoomConfig& room = yalo::engineRoomConfig();
    const int channels = room.audioChannels > 0 ? room.audioChannels : 1;
    const int sampleRate = room.samplesPerSec;
    {
        std::lock_guard<std::mutex> lock(audioListLock_);
        Utils::mixAudioTimestamp(audioChunker_, samples, bytes / channels / 2, channels, sampleRate, timestampNs,
                                 [this](const int16_t* chunk, int chunkBytes, int64_t chunkNs) {
                                     auto record = std::make_unique<FrameRecord>();
                                     const uint8_t* p = reinterpret_cast<const uint8_t*>(chunk);
                                     record->planes[0].assign(p, p + chunkBytes);
                                     record->sizes[0] = chunkBytes;
                                     record->timestampNs = chunkNs;
                                     audioFrames_.push_back(std::move(record));
                                     if (audioFrames_.size() > kMaxAudioChunks) {
                                         audioFrames_.pop_front();
                                         if (droppedAudioChunks_++ % 100 == 0)
                                             RTC_LOG(LS_WARNING) << "audio frame list full, oldest chunk dropped,"
                                                                 << " dropped:" << droppedAudioChunks_;
                                     }
                                 });
    }

    if (!kamoMode_ && room.bRecord) {
        std::lock_guard<std::mutex> lock(encoderLock_);
        if (m_audioAACEncoder) {
            const int64_t nowMs = timestampNs / 1000000;
            int64_t first = firstAudioTimeMs_.load();
            if (first == 0) {
                first = nowMs;
                firstAudioTimeMs_ = first;
            }
            std::unique_ptr<yalo::AudioFrameImpl> frame(yalo::AudioFrameImpl::create(
                channels_.load(), sampleRate_.load(), bytes / 2, const_cast<int16_t*>(samples)));
            m_audioAACEncoder->encode(frame.get(), static_cast<int>(nowMs - first));
        }
    }

    std::lock_guard<std::mutex> lock(voiceLock_);
    if (voiceRecorder_) {
        int length = bytes;
        int64_t now = nowMs();
        voiceRecorder_->pushAudioData(samples, length, now);
    }
}

void YRtcExtVideoSource::OnRecordVideoCallback(const uint8_t* const planes[3], const int strides[3],
                                               int64_t timestampNs, int width, int height) {
    if (!planes || !strides || !planes[0] || !planes[1] || !planes[2] || width <= 0 || height <= 0) return;
    const int64_t sizes[3] = {int64_t(strides[0]) * height, int64_t(strides[1]) * chromaRows(height),
                              int64_t(strides[2]) * chromaRows(height)};
    // The stack copies each plane into a buffer of kStackPlaneBytes: a frame
    // that would not fit is refused here, before anything is copied.
    if (strides[0] < width || strides[1] < (width + 1) / 2 || strides[2] < (width + 1) / 2 ||
        sizes[0] > kStackPlaneBytes || sizes[1] > kStackPlaneBytes || sizes[2] > kStackPlaneBytes) {
        RTC_LOG(LS_ERROR) << "OnRecordVideoCallback frame refused, " << width << "x" << height << " strides "
                          << strides[0] << "/" << strides[1] << "/" << strides[2];
        return;
    }
    auto record = std::make_unique<FrameRecord>();
    for (int i = 0; i < 3; ++i) {
        record->planes[i].assign(planes[i], planes[i] + sizes[i]);
        record->sizes[i] = strides[i];
    }
    record->width = width;
    record->height = height;
    record->timestampNs = timestampNs;

    const uint32_t now = nowMs();
    if (lastVideoCaptureMs_ == 0) lastVideoCaptureMs_ = now;
    const uint32_t delta = now - lastVideoCaptureMs_;
    if ((sdkUserRole.load() == yalo::HOST && delta < 30) || delta > 70)
        RTC_LOG(LS_ERROR) << "OnRecordVideoCallback time no normal :" << delta;
    lastVideoCaptureMs_ = now;

    std::lock_guard<std::mutex> lock(videoListLock_);
    m_videoFrameList.push_back(std::move(record));
}

void YRtcExtVideoSource::getExtVideoFrame(int* width, int* height, uint8_t* y, int* strideY, uint8_t* u, int* strideU,
                                          uint8_t* v, int* strideV, int* timestampMs, bool* got) {
    std::unique_ptr<FrameRecord> record;
    {
        std::lock_guard<std::mutex> lock(videoListLock_);
        const size_t count = m_videoFrameList.size();
        if (count > kMaxVideoFrames) {
            RTC_LOG(LS_INFO) << "m_videoFrameList.size() > 10:" << count;
            m_videoFrameList.pop_front();
            return;
        }
        if (count == 0) return;
        record = std::move(m_videoFrameList.front());
        m_videoFrameList.pop_front();
    }
    if (width) *width = record->width;
    if (height) *height = record->height;
    if (strideY) *strideY = record->sizes[0];
    if (strideU) *strideU = record->sizes[1];
    if (strideV) *strideV = record->sizes[2];
    if (timestampMs) *timestampMs = static_cast<int>(record->timestampNs / 1000000);
    uint8_t* out[3] = {y, u, v};
    for (int i = 0; i < 3; ++i)
        if (out[i]) std::memcpy(out[i], record->planes[i].data(), record->planes[i].size());
    if (got) *got = true;
}

int YRtcExtVideoSource::getExtAudioFrame(int16_t* dst, int count, int* timestampMs, bool take, int) {
    if (!take || !dst || count <= 0) return 0;
    std::lock_guard<std::mutex> lock(audioListLock_);
    if (audioFrames_.empty()) return 0;
    const FrameRecord& record = *audioFrames_.front();
    const int copied = std::min(count, record.sizes[0] / 2);
    std::memcpy(dst, record.planes[0].data(), static_cast<size_t>(copied) * 2);
    if (timestampMs) *timestampMs = static_cast<int>(record.timestampNs / 1000000);
    audioFrames_.pop_front();
    return copied;
}

void YRtcExtVideoSource::mixExtAudio(int16_t* samples, int count) {
    if (!linkMicMixing_ || !samples || count <= 0 || count > kMixScratchSamples) return;
    int16_t farEnd[kMixScratchSamples];
    {
        std::lock_guard<std::mutex> lock(mixLock_);
        if (mixQueue_.size() < static_cast<size_t>(count)) return;
        std::copy(mixQueue_.begin(), mixQueue_.begin() + count, farEnd);
        mixQueue_.erase(mixQueue_.begin(), mixQueue_.begin() + count);
    }
    for (int i = 0; i < count; ++i) samples[i] = rtcadapter::mixSamples(samples[i], farEnd[i]);
}

void YRtcExtVideoSource::mixAudioFrameSpk(const int16_t* samples, int count) {
    if (!samples || count <= 0) return;
    std::lock_guard<std::mutex> lock(mixLock_);
    mixQueue_.insert(mixQueue_.end(), samples, samples + count);
}

void YRtcExtVideoSource::setLinkMicMixing(bool on) {
    {
        std::lock_guard<std::mutex> lock(mixLock_);
        mixQueue_.clear();
    }
    linkMicMixing_ = on;
}

void YRtcExtVideoSource::forwardRemoteVideo(uint8_t** planes, int* strides, std::string streamId, int width,
                                            int height, int* extra, yrtc::VideoPixelFormat format) {
    yalo::ExtVideoRender* render = yalo::engineRoomConfig().extVideoRender;
    if (!render) return;
    render->OnVideoData(const_cast<const char**>(reinterpret_cast<char**>(planes)), strides, streamId.c_str(), width,
                        height, extra, static_cast<yalo::VideoPixelFormat>(format));
}

void YRtcExtVideoSource::onEncodedVideoData(const uint8_t* data, int size, int nalCount, const int* nalOffsets,
                                            uint32_t timestampMs, bool key) {
    if (!data || size <= 0 || nalCount <= 0 || !nalOffsets) return;
    for (int i = 0; i < nalCount; ++i) {
        const int end = i + 1 < nalCount ? nalOffsets[i + 1] : size;
        if (nalOffsets[i] < 0 || nalOffsets[i] >= end || end > size) {
            RTC_LOG(LS_ERROR) << "onEncodedVideoData bad NAL offsets, unit " << i << " of " << nalCount;
            return;
        }
    }
    // Every unit goes into the tag as its length and the unit; the
    // parameter sets of a key frame go into the sequence header instead.
    std::vector<FlvRecorder::Unit> units;
    std::list<std::vector<uint8_t>> escapedUnits;
    units.reserve(static_cast<size_t>(nalCount));
    for (int i = 0; i < nalCount; ++i) {
        const int end = i + 1 < nalCount ? nalOffsets[i + 1] : size;
        const uint8_t* unit = data + nalOffsets[i];
        const int len = end - nalOffsets[i];
        const uint8_t type = unit[0] & 0x1F;
        if (key && (type == 7 || type == 8)) continue;
        if (isUnescapedSideInfo(unit, len)) {
            escapedUnits.push_back(escaped(unit, len));
            units.push_back({reinterpret_cast<const char*>(escapedUnits.back().data()),
                             static_cast<int>(escapedUnits.back().size())});
        } else {
            units.push_back({reinterpret_cast<const char*>(unit), len});
        }
    }
    std::lock_guard<std::mutex> lock(recordLock_);
    if (!recorder_) return;
    if (key && nalCount >= 3 && !recorder_->headersWritten() && (data[nalOffsets[0]] & 0x1F) == 7 &&
        (data[nalOffsets[1]] & 0x1F) == 8)
        recorder_->writeSequenceHeadersFromFrame(reinterpret_cast<const char*>(data), size, timestampMs, nalOffsets);
    // Pictures before the first parameter sets cannot be decoded: not written.
    if (!recorder_->headersWritten()) return;
    if (!units.empty()) recorder_->writeVideoUnits(units.data(), static_cast<int>(units.size()), timestampMs, key);
}

void YRtcExtVideoSource::onEncodedAudioData(const uint8_t*, int, uint32_t) {
    if (!stackAudioLogged_.exchange(true))
        RTC_LOG(LS_INFO) << "onEncodedAudioData: the recording takes its audio from the adapter's own encoder";
}

void YRtcExtVideoSource::onOwnAacFrame(const uint8_t* adts, int length, uint32_t timestampMs) {
    std::lock_guard<std::mutex> lock(recordLock_);
    if (recorder_) recorder_->writeAudio(reinterpret_cast<const char*>(adts), length, timestampMs);
}

size_t YRtcExtVideoSource::queuedVideoFrames() {
    std::lock_guard<std::mutex> lock(videoListLock_);
    return m_videoFrameList.size();
}

size_t YRtcExtVideoSource::queuedAudioChunks() {
    std::lock_guard<std::mutex> lock(audioListLock_);
    return audioFrames_.size();
}

size_t YRtcExtVideoSource::queuedMixSamples() {
    std::lock_guard<std::mutex> lock(mixLock_);
    return mixQueue_.size();
}
