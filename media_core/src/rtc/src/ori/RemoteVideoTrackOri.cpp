/*
 * Queues encoded H.264 frames, decodes them on a thread of its own in step with the audio, and
 * draws the pictures. addFrame takes over each frame, picks out side information from a leading
 * SEI unit and queues the frame; decodeLoop holds the front entry until the audio track's play
 * position makes it due, then feeds the decoder. The decoder answers through OnDecoded, which
 * converts the picture, draws it on each canvas and passes it to the room's callback. queueMutex_
 * guards the queue and renderMutex_ the canvas map; neither is held while the decoder is called.
 */
#include "ori/RemoteVideoTrackOri.h"

#include <libyuv/convert_argb.h>

#include <chrono>
#include <cstring>

#include "media_shared/render/D3D9VideoRenders.h"
#include "IYRTC.h"
#include "media_shared/rtc/common/AppData.h"
#include "common/RtcGlobals.h"
#include "common/Utils.h"
#include "ori/RemoteAudioTrackOri.h"
#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"

namespace yrtc {

namespace {

// addFrame takes a frame to begin with the four-byte start code and looks for the unit header
// right behind it.
constexpr int kStartCodeBytes = 4;
constexpr int kNalSei = 6;
constexpr int kNalSps = 7;
constexpr int kNalPps = 8;
constexpr uint8_t kPayloadUserData = 5;

// Wall-clock second of the last queue-size line of the process.
std::atomic<int64_t> g_lastQueueLogSecond{-1};

// Both tests are needed: 00 00 00 01 fails the three-byte one, whose third byte must be 1. The
// remaining length is checked first, so nothing past the end is read.
bool StartsWithStartCode(const uint8_t* p, int left) {
    if (left >= 4 && p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 1) return true;
    return left >= 3 && p[0] == 0 && p[1] == 0 && p[2] == 1;
}

// Removes the 03 that H.264 inserts after two zero bytes: 00 00 03 01 becomes 00 00 01. The zero
// count restarts after each removal, so 00 00 03 00 00 03 becomes four zeros.
std::vector<uint8_t> RemoveEmulationPrevention(const uint8_t* data, int length) {
    std::vector<uint8_t> out;
    out.reserve(length);
    int zeros = 0;
    for (int i = 0; i < length; ++i) {
        if (zeros >= 2 && data[i] == 3) {
            zeros = 0;
            continue;
        }
        zeros = data[i] == 0 ? zeros + 1 : 0;
        out.push_back(data[i]);
    }
    return out;
}

}  // namespace

RemoteVideoTrackOri::RemoteVideoTrackOri(const std::string& streamId, void* canvas)
    : m_streamId(streamId), lite_(AppData::liteMode) {
    // A null renderer marks a canvas that has not been drawn on yet; OnDecoded creates the
    // renderer when the first picture, and with it the size, is known.
    m_pVideoRender[canvas] = nullptr;
    // No decode thread runs in lite mode or without a decoder. addFrame still works then, and
    // kMaxQueuedFrames bounds what the queue holds.
    if (lite_) return;
    yalo::IYaloMediaCodec* codec = getYaloMediaCodec();
    yalo::IYaloVideoDecoder* decoder = codec ? codec->createVideoDecoder(yalo::kCodecH264Decoder) : nullptr;
    if (!decoder) {
        RTC_LOG(LS_ERROR) << "create video decoder fail" << "  m_streamId = " << m_streamId;
        return;
    }
    start(decoder);
}

RemoteVideoTrackOri::RemoteVideoTrackOri(const std::string& streamId, void* canvas, yalo::IYaloVideoDecoder* decoder,
                                         MsClock clock)
    : m_streamId(streamId), clock_(std::move(clock)), lite_(AppData::liteMode) {
    m_pVideoRender[canvas] = nullptr;
    // Takes ownership of the decoder, which may be null: the thread starts all the same and
    // empties the queue without decoding.
    start(decoder);
}

void RemoteVideoTrackOri::start(yalo::IYaloVideoDecoder* decoder) {
    // The decoder and running_ must be set before the thread starts, since decodeLoop reads both
    // and would end at once on a false flag.
    decoder_ = decoder;
    if (decoder_) decoder_->init(this);
    running_.store(true);
    decodeThread_ = std::thread(&RemoteVideoTrackOri::decodeLoop, this);
}

RemoteVideoTrackOri::~RemoteVideoTrackOri() {
    RTC_LOG(LS_INFO) << "destroy remote video track:" << m_streamId;
    // The thread is joined first because it uses the decoder and the queue. The decoder goes next,
    // since its callback draws with the renderers; only then can frames and renderers be freed.
    running_.store(false);
    if (decodeThread_.joinable()) decodeThread_.join();
    RTC_LOG(LS_INFO) << "~RemoteVideoTrack: m_pVideoDecoder";
    if (decoder_) {
        decoder_->stop();
        delete decoder_;
        decoder_ = nullptr;
    }
    RTC_LOG(LS_INFO) << "~RemoteVideoTrack: m_videoFrameQueue";
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        for (Entry& e : m_videoFrameQueue) delete[] e.data;
        m_videoFrameQueue.clear();
    }
    RTC_LOG(LS_INFO) << "~RemoteVideoTrack: m_pVideoRender";
    {
        std::lock_guard<std::mutex> lock(renderMutex_);
        for (auto& item : m_pVideoRender) {
            if (item.second) {
                item.second->Cleanup();
                delete item.second;
            }
        }
        m_pVideoRender.clear();
    }
    RTC_LOG(LS_INFO) << "~RemoteVideoTrack: rgbBuffer";
    rgbBuffer_.clear();
    rgbBuffer_.shrink_to_fit();
    RTC_LOG(LS_INFO) << "~RemoteVideoTrack: finished";
}

int64_t RemoteVideoTrackOri::now() const { return clock_ ? clock_() : rtc::TimeMillis(); }

// Delivers the side information of an SEI unit and returns the unit's length without start code,
// so that the caller can cut it off. 0 means that the frame goes to the decoder uncut; the side
// information may have been delivered even then.
int RemoteVideoTrackOri::handleSei(const uint8_t* nal, int length) {
    int payloadSize = 0;
    bool newUuid = false;
    const uint8_t* payload = SeiUtils::parseSei(nal, length, &payloadSize, &newUuid);
    if (!payload) return 0;

    std::vector<uint8_t> unescaped;
    const uint8_t* info = payload;
    int infoSize = payloadSize;
    // Only this form has its escape bytes removed here. The vector is declared outside the block
    // because info points into it until the callback has returned.
    if (newUuid) {
        unescaped = RemoveEmulationPrevention(payload, payloadSize);
        info = unescaped.data();
        infoSize = static_cast<int>(unescaped.size());
    }
    // A payload without room for its leading word carries no side information.
    if (infoSize >= 4) {
        // The leading word is big-endian, with the type in the top 4 bits and the message id in
        // the other 28: bytes 20 00 00 05 in hex give type 2 and id 5. The callback gets the
        // payload with this word included.
        const uint32_t word = (uint32_t(info[0]) << 24) | (uint32_t(info[1]) << 16) | (uint32_t(info[2]) << 8) | info[3];
        const uint32_t type = word >> 28;
        const uint32_t msgId = word & 0x0FFFFFFF;
        RTC_LOG(LS_INFO) << "decode  sei_length " << infoSize << " msgId:" << msgId << ", is new uuid:" << newUuid
                         << ", type:" << type;
        if (type != kIgnoredSideInfoType) {
            if (SideInfoCallback cb = AppData::mediaSideInfoCallback()) cb(m_streamId, info, infoSize);
        }
    }
    // The unescaped unit's end follows from its size field: the payload, then
    // the trailing bits (0x80, or 0x00 0x80 when the writer padded it).
    if (newUuid) return 0;
    // With the payload at offset 19 and a size of 20, end is 39; a 0x80 there makes it 40, and
    // 0x00 0x80 makes it 41. A unit that stops exactly at the end of the data is accepted without
    // trailing bits.
    int end = static_cast<int>(payload - nal) + payloadSize;
    if (end < length && nal[end] == 0x80) {
        end += 1;
    } else if (end + 1 < length && nal[end] == 0x00 && nal[end + 1] == 0x80) {
        end += 2;
    } else if (end != length) {
        return 0;
    }
    // Whatever follows must open with a start code. Otherwise the computed end is not a unit
    // boundary, and cutting there would hand the decoder the middle of a unit.
    if (end < length && !StartsWithStartCode(nal + end, length - end)) return 0;
    return end;
}

void RemoteVideoTrackOri::addFrame(uint8_t* data, int size, uint32_t rtpTimestamp) {
    // This method owns data from the call on, so a rejected frame is freed here too; delete[] on
    // null does nothing.
    if (!data || size <= 0) {
        delete[] data;
        return;
    }
    Entry entry;
    entry.data = data;
    entry.size = size;
    if (size > kStartCodeBytes) {
        const uint8_t* nal = data + kStartCodeBytes;
        const int nalLength = size - kStartCodeBytes;
        // The unit type is the low five bits of the header byte: 0x67 gives 7, an SPS, and 0x65
        // gives 5. A frame led by an SPS or PPS is left out of received_.
        const int type = nal[0] & 0x1F;
        if (type != kNalSps && type != kNalPps) received_.fetch_add(1);
        if (type == kNalSei && nalLength > 1 && nal[1] == kPayloadUserData) {
            const int seiBytes = handleSei(nal, nalLength);
            // Counts the start code as well, so that decoding begins at the next unit: an SEI unit
            // of 40 bytes gives a skip of 44. If nothing follows the SEI, skip equals the frame
            // size and decodeLoop does not decode the entry.
            if (seiBytes > 0) entry.skip = kStartCodeBytes + seiBytes;
        }
    } else {
        received_.fetch_add(1);
    }

    // The 90 kHz video clock has 90 ticks per millisecond, so a step of 3000 ticks becomes 33 ms.
    // decodeLoop compares this time with the audio position.
    entry.timestampMs = unwrapper_.unwrap(rtpTimestamp) / 90;
    entry.queuedUs = rtc::TimeMicros();

    size_t queued = 0;
    Entry dropped;
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        // A full queue loses its oldest entry to make room for the new one. The dropped bytes are
        // freed after the lock is released, which keeps the locked section short.
        if (m_videoFrameQueue.size() >= kMaxQueuedFrames) {
            dropped = m_videoFrameQueue.front();
            m_videoFrameQueue.pop_front();
        }
        m_videoFrameQueue.push_back(entry);
        queued = m_videoFrameQueue.size();
    }
    if (dropped.data) {
        delete[] dropped.data;
        const int64_t n = dropped_.fetch_add(1) + 1;
        if (n == 1 || n % 100 == 0) {
            RTC_LOG(LS_WARNING) << "video queue full, frames dropped:" << n << "  m_streamId = " << m_streamId;
        }
    }
    const int64_t second =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    int64_t last = g_lastQueueLogSecond.load();
    // The exchange lets one caller through per second, even when several tracks add frames at the
    // same moment.
    if (second != last && g_lastQueueLogSecond.compare_exchange_strong(last, second)) {
        RTC_LOG(LS_INFO) << "current video queue, size=" << queued << "  m_streamId = " << m_streamId;
    }
}

void RemoteVideoTrackOri::decodeLoop() {
    RTC_LOG(LS_INFO) << "video decode thread start,stream id:" << m_streamId;
    int64_t lastDecode = 0;
    while (running_.load()) {
        Entry entry;
        size_t n = 0;
        {
            std::lock_guard<std::mutex> lock(queueMutex_);
            if (!m_videoFrameQueue.empty()) {
                // Only a copy is taken and the entry stays queued while it waits. addFrame may
                // free its bytes in the meantime, so entry.data must not be read until the entry
                // has been removed below.
                entry = m_videoFrameQueue.front();
                n = m_videoFrameQueue.size();
            }
        }
        if (n == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        const int64_t t = now();
        if (RemoteAudioTrackOri* audio = audioTrack_.load()) {
            uint32_t buffered = 0;
            const int64_t position = audio->playPosition(&buffered);
            // Spreads the buffered audio over the waiting frames: 200 ms and 5 frames allow 40 ms
            // each. Without buffered audio the budget is 0.
            const int64_t budget = buffered ? int64_t(buffered) / int64_t(n) : 0;
            // The first frame, and any frame while the audio has no position, is decoded without
            // waiting.
            if (position != 0 && lastDecode != 0) {
                // A frame is early if the audio has not passed its time, or if its share of the
                // budget has not run out since the last decode: with 40 ms the wait lasts until 41
                // have gone by.
                const bool early = entry.timestampMs >= position || budget >= t - lastDecode;
                // Waiting is allowed only while the audio buffer is long enough for the number of
                // queued frames. With more frames than that, even an early one is decoded at once
                // to shrink the queue.
                const bool smallBacklog = int64_t(buffered) + kBacklogSlackMs >= int64_t(kFrameBacklogMs) * int64_t(n);
                if (early && smallBacklog) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    continue;
                }
            }
        }
        {
            // Take the entry: addFrame may have dropped it for room meanwhile.
            std::lock_guard<std::mutex> lock(queueMutex_);
            if (m_videoFrameQueue.empty() || m_videoFrameQueue.front().data != entry.data) continue;
            m_videoFrameQueue.pop_front();
        }
        // This is the time from before decoding, so the time the decoder takes counts towards the
        // next frame's budget.
        lastDecode = t;
        decodeStartUs_ = rtc::TimeMicros();
        waitTimes_.add(decodeStartUs_ - entry.queuedUs);
        // The callback sees the whole frame, SEI included, and also gets it when the track is
        // muted or has no decoder.
        if (VideoFrameCallback cb = AppData::videoFrameCallback()) {
            cb(m_streamId, entry.data, entry.size, static_cast<int32_t>(entry.timestampMs));
        }
        // A frame that is not decoded here has still left the queue and is freed below, so muting
        // does not build up a backlog.
        if (decoder_ && !lite_ && !mute_.load() && entry.size > entry.skip) {
            const int pictures = decoder_->decode(entry.data + entry.skip, entry.size - entry.skip);
            if (pictures == 0) ++withoutPicture_;
        }
        delete[] entry.data;
    }
    logTimings("at close");
    RTC_LOG(LS_INFO) << "video decode thread close,stream id:" << m_streamId;
}

void RemoteVideoTrackOri::logTimings(const char* when) {
    // A track that never took a frame from its queue has nothing to report.
    if (waitTimes_.count() == 0) return;
    RTC_LOG(LS_INFO) << "video timing " << when << ", stream " << m_streamId << ", ms p50/p95: "
                     << waitTimes_.summary("wait") << " " << decodeTimes_.summary("decode") << " "
                     << drawTimes_.summary("draw") << " (" << drawTimes_.count() << " pictures, "
                     << withoutPicture_ << " frames gave none)";
}

void RemoteVideoTrackOri::OnDecoded(yalo::VideoFrame* frame) {
    if (!frame) return;
    const int64_t decodedUs = rtc::TimeMicros();
    if (decodeStartUs_ > 0) decodeTimes_.add(decodedUs - decodeStartUs_);
    // The destructor does the measuring, so each return below is covered, including the one for an
    // empty picture size. The time spent in the room's callback counts as drawing.
    struct DrawTime {
        RemoteVideoTrackOri* track;
        int64_t startUs;
        ~DrawTime() {
            track->drawTimes_.add(rtc::TimeMicros() - startUs);
            if (++track->timedPictures_ % kTimingLogFrames == 0) track->logTimings("so far");
        }
    } drawTime{this, decodedUs};
    const int64_t t = now();
    // The exchange returns the old flag, so the first-frame time is set just once, while the
    // last-frame time follows each picture.
    if (!shown_.exchange(true)) firstFrameTime_.store(t);
    lastFrameTime_.store(t);

    const int w = frame->width();
    const int h = frame->height();
    if (w <= 0 || h <= 0) return;
    if (w != bufferWidth_ || h != bufferHeight_) {
        // Four bytes per pixel: 640 by 480 takes 1228800 bytes. The buffer is kept between
        // pictures and refilled only when the size changes.
        rgbBuffer_.assign(size_t(w) * size_t(h) * 4, 0);
        bufferWidth_ = w;
        bufferHeight_ = h;
    }
    const bool converted = libyuv::I420ToARGB(frame->DataY(), frame->StrideY(), frame->DataU(), frame->StrideU(),
                                              frame->DataV(), frame->StrideV(), rgbBuffer_.data(), w * 4, w, h) == 0;
    if (!converted) {
        RTC_LOG(LS_ERROR) << "ConvertFromI420 error!";
    } else {
        // Held for the whole drawing loop, so AddRender and DelRender cannot delete a renderer in
        // use; they wait until the picture is drawn.
        std::lock_guard<std::mutex> lock(renderMutex_);
        for (auto& item : m_pVideoRender) {
            if (!item.first) continue;
            D3D9VideoRenders*& render = item.second;
            // A renderer built for another size is replaced, not resized. One that reports a width
            // of 0 is kept as it is.
            if (render && !render->isSameSize(w, h) && render->width() != 0) {
                render->Cleanup();
                delete render;
                render = nullptr;
            }
            if (!render) {
                render = new D3D9VideoRenders();
                render->Init(item.first, w, h, false);
                renderersBuilt_.fetch_add(1);
            }
            render->RenderRgb(rgbBuffer_.data());
        }
    }

    std::shared_ptr<RoomConfig> config = roomConfig();
    if (config && config->videoRenderCallback) {
        // Rounded up because I420 halves the height for chroma: 361 rows have 181 chroma rows.
        const int chromaRows = (h + 1) / 2;
        if (config->renderVideoFormat == PIXEL_FORMAT_RGB32) {
            uint8_t* planes[3] = {rgbBuffer_.data(), nullptr, nullptr};
            int sizes[3] = {w * h * 4, 0, 0};
            int strides[3] = {w * 4, 0, 0};
            config->videoRenderCallback(planes, sizes, m_streamId, w, h, strides, PIXEL_FORMAT_RGB32);
        } else {
            // These planes point into the decoder's frame and are not copies; the casts only
            // satisfy the callback's non-const parameter type.
            uint8_t* planes[3] = {const_cast<uint8_t*>(frame->DataY()), const_cast<uint8_t*>(frame->DataU()),
                                  const_cast<uint8_t*>(frame->DataV())};
            int sizes[3] = {w * h, frame->StrideU() * chromaRows, frame->StrideV() * chromaRows};
            int strides[3] = {frame->StrideY(), frame->StrideU(), frame->StrideV()};
            config->videoRenderCallback(planes, sizes, m_streamId, w, h, strides, PIXEL_FORMAT_I420);
        }
    }
    // Pictures are counted here whether or not a canvas was there to draw on.
    rendered_.fetch_add(1);
    renderedInPeriod_.fetch_add(1);
}

// Registers a canvas without building its renderer. For a canvas already present the old renderer
// is deleted, so the next picture builds a new one.
bool RemoteVideoTrackOri::AddRender(void* canvas) {
    RTC_LOG(LS_INFO) << "RemoteVideoTrackOri::AddRender canvas = " << canvas;
    std::lock_guard<std::mutex> lock(renderMutex_);
    auto it = m_pVideoRender.find(canvas);
    if (it != m_pVideoRender.end() && it->second) {
        it->second->Cleanup();
        delete it->second;
    }
    m_pVideoRender[canvas] = nullptr;
    return true;
}

bool RemoteVideoTrackOri::DelRender(void* canvas) {
    std::lock_guard<std::mutex> lock(renderMutex_);
    auto it = m_pVideoRender.find(canvas);
    if (it == m_pVideoRender.end()) {
        RTC_LOG(LS_INFO) << "RemoteVideoTrackOri::DelRender fail,m_streamId = " << m_streamId << ", canvas = " << canvas;
        return false;
    }
    if (it->second) {
        RTC_LOG(LS_INFO) << "RemoteVideoTrackOri::DelRender success,m_streamId = " << m_streamId
                         << ", canvas = " << canvas;
        it->second->Cleanup();
        delete it->second;
    }
    // The canvas is removed even if no picture had been drawn on it yet, and that also counts as
    // success.
    m_pVideoRender.erase(it);
    return true;
}

size_t RemoteVideoTrackOri::queuedFrames() const {
    std::lock_guard<std::mutex> lock(queueMutex_);
    return m_videoFrameQueue.size();
}

// Counts canvases whose renderer exists, so a canvas added since the last picture is not included.
int RemoteVideoTrackOri::rendererCount() const {
    std::lock_guard<std::mutex> lock(renderMutex_);
    int n = 0;
    for (auto& item : m_pVideoRender) n += item.second ? 1 : 0;
    return n;
}

}  // namespace yrtc
