/*
 * Turns received H.264 frames into pictures drawn in windows or handed to the application, and
 * measures delays and playback gaps on the way. InitDecode has to run before frames can be
 * decoded, since it creates the codec. Decode reads the leading SEI units, files a timing record
 * under the RTP timestamp and feeds the codec. A picture returns through OnDecoded, takes the
 * oldest waiting timestamp, finds its record by that timestamp and goes on to the display. Waiting
 * timestamps, statistics, the callback pointer and the window map have separate locks, so input,
 * output and window changes can come from different threads.
 */
#include "pullstream/YaloRtcPullVideoDecoder.h"

#include <libyuv/convert_argb.h>

#include <cstring>

#include "media_shared/render/D3D9VideoRenders.h"
#include "IYRTC.h"
#include "VideoFrameImpl.h"
#include "media_shared/rtc/common/AppData.h"
#include "common/RtcGlobals.h"
#include "common/Utils.h"
#include "common_video/h264/h264_common.h"
#include "modules/include/module_common_types.h"
#include "modules/rtp_rtcp/source/byte_io.h"
#include "rtc_base/logging.h"
#include "rtc_base/ref_counted_object.h"
#include "rtc_base/time_utils.h"

namespace yrtc {
namespace {

constexpr uint8_t kSeiNalType = 6;
constexpr uint32_t kCaptureTimeRecordType = 14;
constexpr size_t kH264Padding = 8;

// Accepts both the three-byte and the four-byte form. The length test stands first in each
// condition, so a position at or near the end of the frame reads nothing beyond it.
bool startCodeAt(const uint8_t* data, size_t length, size_t pos) {
    if (pos + 3 <= length && data[pos] == 0 && data[pos + 1] == 0 && data[pos + 2] == 1) return true;
    return pos + 4 <= length && data[pos] == 0 && data[pos + 1] == 0 && data[pos + 2] == 0 && data[pos + 3] == 1;
}

// Where the SEI unit whose user-data payload ends at |payloadEnd| ends: after
// its trailing bits (80, or 00 80), when the frame ends there or the next
// unit's start code follows. 0 when that cannot be told.
// Where the next four-byte (or three-byte) start code at or after |from|
// begins; 0 when none does.
size_t nextStartCode(const uint8_t* frame, size_t length, size_t from) {
    // The scan looks for 00 00 01 and then steps back over a zero in front of it, so that a
    // four-byte code is reported from its first byte. With 00 00 00 01 at offsets 20 to 23, the
    // match comes at 21 and 20 is returned. The step back never goes below the starting offset.
    for (size_t i = from; i + 3 <= length; ++i) {
        if (frame[i] == 0 && frame[i + 1] == 0 && frame[i + 2] == 1) return i > from && frame[i - 1] == 0 ? i - 1 : i;
    }
    return 0;
}

// Bounds the scan in Decode; SEI units after the fourth go to the codec unread.
const int kMaxLeadingSeiUnits = 4;

// Example: with the payload ending at 40, an 80 at offset 40 and a start code at 41, the result is
// 41; with 00 80 at 40 and 41 it is 42. Checking what follows guards against a wrong payload size:
// cutting at a false end would hand the codec a frame that starts in the middle of a unit. On 0
// Decode ends its scan and keeps the cut it had so far.
size_t seiUnitEnd(const uint8_t* frame, size_t length, size_t payloadEnd) {
    size_t end = 0;
    if (payloadEnd < length && frame[payloadEnd] == 0x80) {
        end = payloadEnd + 1;
    } else if (payloadEnd + 1 < length && frame[payloadEnd] == 0 && frame[payloadEnd + 1] == 0x80) {
        end = payloadEnd + 2;
    } else {
        return 0;
    }
    if (end == length || startCodeAt(frame, length, end)) return end;
    return 0;
}

}  // namespace

NtpTimeSource NtpTimeSource::process() {
    // Both functions query NtpClock when called, so a calibration that succeeds later is noticed
    // without building a new source.
    return NtpTimeSource{[] { return NtpClock::nowMs(); }, [] { return NtpClock::calibrated(); }};
}

// ---------------------------------------------------------------------------
// YaloVideoFrameBuffer

rtc::scoped_refptr<YaloVideoFrameBuffer> YaloVideoFrameBuffer::Create(const yalo::VideoFrame& picture) {
    // RefCountedObject supplies the reference counting that the buffer class leaves abstract; the
    // buffer, and with it the picture, goes away with the last reference.
    return rtc::scoped_refptr<YaloVideoFrameBuffer>(
        new rtc::RefCountedObject<YaloVideoFrameBuffer>(yalo::VideoFrameImpl::copyFrame(&picture)));
}

YaloVideoFrameBuffer::YaloVideoFrameBuffer(std::shared_ptr<yalo::VideoFrame> frame) : frame_(std::move(frame)) {}
YaloVideoFrameBuffer::~YaloVideoFrameBuffer() = default;

int YaloVideoFrameBuffer::width() const { return frame_->width(); }
int YaloVideoFrameBuffer::height() const { return frame_->height(); }
const uint8_t* YaloVideoFrameBuffer::DataY() const { return frame_->DataY(); }
const uint8_t* YaloVideoFrameBuffer::DataU() const { return frame_->DataU(); }
const uint8_t* YaloVideoFrameBuffer::DataV() const { return frame_->DataV(); }
uint8_t* YaloVideoFrameBuffer::MutableDataY() { return frame_->MutableDataY(); }
uint8_t* YaloVideoFrameBuffer::MutableDataU() { return frame_->MutableDataU(); }
uint8_t* YaloVideoFrameBuffer::MutableDataV() { return frame_->MutableDataV(); }
int YaloVideoFrameBuffer::StrideY() const { return frame_->StrideY(); }
int YaloVideoFrameBuffer::StrideU() const { return frame_->StrideU(); }
int YaloVideoFrameBuffer::StrideV() const { return frame_->StrideV(); }
// A bare pointer into this buffer: it stays valid only as long as someone holds a reference to the
// buffer.
void* YaloVideoFrameBuffer::native_handle() const { return frame_.get(); }

// ---------------------------------------------------------------------------
// VideoDisplay

VideoDisplay::VideoDisplay(const std::string& streamName, void* initialWindow) : streamName_(streamName) {
    // A null renderer marks a window whose renderer is still to be made; OnFrame creates it once
    // the picture size is known. A null window may be stored too, and OnFrame skips it.
    renders_[initialWindow] = nullptr;
}

VideoDisplay::~VideoDisplay() {
    std::lock_guard<std::mutex> lock(lock_);
    for (auto& entry : renders_) {
        if (entry.second) entry.second->Cleanup();
    }
    renders_.clear();
}

void VideoDisplay::OnFrame(const webrtc::VideoFrame& frame) {
    const rtc::scoped_refptr<webrtc::VideoFrameBuffer>& buffer = frame.video_frame_buffer();
    if (!buffer) return;
    const int w = buffer->width();
    const int h = buffer->height();
    if (w <= 0 || h <= 0) return;
    const size_t pixels = static_cast<size_t>(w) * static_cast<size_t>(h);
    // Only the pixel count decides about a new buffer. Going from 640x360 to 360x640 keeps it,
    // which works because the row stride is passed to the conversion for each frame.
    if (pixels != argbPixels_) {
        argb_.assign(pixels * 4, 0);
        argbPixels_ = pixels;
    }
    if (libyuv::I420ToARGB(buffer->DataY(), buffer->StrideY(), buffer->DataU(), buffer->StrideU(), buffer->DataV(),
                           buffer->StrideV(), argb_.data(), w * 4, w, h) != 0) {
        RTC_LOG(LS_ERROR) << "ConvertFromI420 error!";
        return;
    }
    // The exchange lets just the first converted frame report success, whether or not a window
    // later shows it.
    if (!firstFrame_.exchange(true)) AppData::onSubscribeResult(0, "success", streamName_);

    bool rendered = false;
    {
        // Held while drawing, so AddRender and DelRender cannot destroy a renderer in use; they
        // wait until the frame is through.
        std::lock_guard<std::mutex> lock(lock_);
        for (auto& entry : renders_) {
            if (!entry.first) continue;
            std::unique_ptr<D3D9VideoRenders>& render = entry.second;
            // A renderer is tied to one picture size, so a new resolution replaces it. The old one
            // is cleaned up before its successor is initialised on the same window.
            if (!render || render->width() != w || render->height() != h) {
                if (render) render->Cleanup();
                render.reset(new D3D9VideoRenders());
                render->Init(entry.first, w, h, false);
            }
            if (!render->isSameSize(w, h)) {
                render->Cleanup();
                render->Init(entry.first, w, h, false);
            }
            // One window that draws the frame is enough to keep it from the application callback
            // below; the callback is the fallback for when no window took it.
            if (render->RenderRgb(argb_.data())) rendered = true;
        }
    }
    if (rendered) return;

    std::shared_ptr<RoomConfig> config = roomConfig();
    if (!config || !config->videoRenderCallback) return;
    // Rounded up because I420 chroma covers an odd last row as well: 361 luma rows have 181 chroma
    // rows.
    const int chromaRows = (h + 1) / 2;
    if (config->renderVideoFormat == PIXEL_FORMAT_RGB32) {
        // Plane 0 is the packed 32-bit picture, while planes 1 and 2 still point at the chroma of
        // the decoded frame. For 640x360 plane 0 has a stride of 2560 and a size of 921600. The
        // next frame overwrites argb_, so a receiver that needs the pixels after the call has to
        // copy them.
        uint8_t* planes[3] = {argb_.data(), const_cast<uint8_t*>(buffer->DataU()),
                              const_cast<uint8_t*>(buffer->DataV())};
        int sizes[3] = {w * h * 4, buffer->StrideU() * chromaRows, buffer->StrideV() * chromaRows};
        int strides[3] = {w * 4, buffer->StrideU(), buffer->StrideV()};
        config->videoRenderCallback(planes, strides, streamName_, w, h, sizes, PIXEL_FORMAT_RGB32);
    } else {
        // These point straight into the reference-counted frame buffer, without a copy; writing
        // through them would change the picture for its other holders.
        uint8_t* planes[3] = {const_cast<uint8_t*>(buffer->DataY()), const_cast<uint8_t*>(buffer->DataU()),
                              const_cast<uint8_t*>(buffer->DataV())};
        int sizes[3] = {buffer->StrideY() * h, buffer->StrideU() * chromaRows, buffer->StrideV() * chromaRows};
        int strides[3] = {buffer->StrideY(), buffer->StrideU(), buffer->StrideV()};
        config->videoRenderCallback(planes, strides, streamName_, w, h, sizes, PIXEL_FORMAT_I420);
    }
}

bool VideoDisplay::AddRender(void* window) {
    RTC_LOG(LS_INFO) << "VideoDisplay::AddRender canvas =" << window;
    std::lock_guard<std::mutex> lock(lock_);
    // The lookup inserts an unknown window with a null renderer. For a known window the existing
    // renderer is dropped, so in both cases the next frame builds a fresh one.
    std::unique_ptr<D3D9VideoRenders>& render = renders_[window];
    if (render) render->Cleanup();
    render.reset();
    return true;
}

bool VideoDisplay::DelRender(void* window) {
    RTC_LOG(LS_INFO) << "VideoDisplay::DelRender canvas =" << window;
    std::lock_guard<std::mutex> lock(lock_);
    auto it = renders_.find(window);
    // Removing an unknown window is not an error; the result is true either way.
    if (it != renders_.end()) {
        if (it->second) it->second->Cleanup();
        renders_.erase(it);
    }
    return true;
}

// The display keeps ownership. The pointer dies when the window is added again or removed, or when
// a frame of another size replaces the renderer, and the lock no longer protects it after the
// return.
D3D9VideoRenders* VideoDisplay::rendererOf(void* window) {
    std::lock_guard<std::mutex> lock(lock_);
    auto it = renders_.find(window);
    return it == renders_.end() ? nullptr : it->second.get();
}

// ---------------------------------------------------------------------------
// YaloReceiveCallback

YaloReceiveCallback::YaloReceiveCallback(const std::string& streamName, void* initialWindow)
    : display_(new VideoDisplay(streamName, initialWindow)) {}

YaloReceiveCallback::~YaloReceiveCallback() = default;

int32_t YaloReceiveCallback::FrameToRender(webrtc::VideoFrame& frame) {
    display_->OnFrame(frame);
    return 0;
}

bool YaloReceiveCallback::AddRender(void* window) {
    RTC_LOG(LS_INFO) << "YaloReceiveCallback::AddRender " << window;
    return display_->AddRender(window);
}

bool YaloReceiveCallback::DelRender(void* window) {
    RTC_LOG(LS_INFO) << "YaloReceiveCallback::DelRender " << window;
    return display_->DelRender(window);
}

// ---------------------------------------------------------------------------
// YaloDecodedFrameCallback

YaloDecodedFrameCallback::YaloDecodedFrameCallback(webrtc::VCMTiming* timing, webrtc::Clock* clock,
                                                   NtpTimeSource ntp)
    : clock_(clock ? clock : webrtc::Clock::GetRealTimeClock()), timing_(timing), ntp_(std::move(ntp)) {}

YaloDecodedFrameCallback::~YaloDecodedFrameCallback() = default;

void YaloDecodedFrameCallback::setReceiveCallback(YaloReceiveCallback* callback) {
    std::lock_guard<std::mutex> lock(lock_);
    receiveCallback_ = callback;
}

// Writes at addIndex_ and, when that catches up with popIndex_, moves popIndex_ on to give up the
// oldest record. Equal indices mean an empty ring, so one slot stays unused: the ten slots hold at
// most nine records.
void YaloDecodedFrameCallback::map(uint32_t rtpTimestamp, const FrameInfo& info) {
    std::lock_guard<std::mutex> lock(lock_);
    ring_[addIndex_] = Entry{rtpTimestamp, true, info};
    addIndex_ = (addIndex_ + 1) % kTimestampMapSize;
    if (addIndex_ == popIndex_) popIndex_ = (popIndex_ + 1) % kTimestampMapSize;
}

bool YaloDecodedFrameCallback::pop(uint32_t rtpTimestamp, FrameInfo* info) {
    std::lock_guard<std::mutex> lock(lock_);
    // Relies on records being filed in decode order. With 3000, 6000 and 9000 filed, asking for
    // 6000 discards 3000, returns 6000 and leaves 9000. Asking for 3000 after that stops at 9000
    // and returns false.
    while (popIndex_ != addIndex_) {
        Entry& entry = ring_[popIndex_];
        if (entry.valid && entry.timestamp == rtpTimestamp) {
            *info = entry.info;
            entry.valid = false;
            popIndex_ = (popIndex_ + 1) % kTimestampMapSize;
            return true;
        }
        // The newer record belongs to a picture still to come, so it must stay. IsNewerTimestamp
        // allows for the wrap of the 32-bit RTP timestamp, which a plain comparison would get
        // wrong.
        if (entry.valid && webrtc::IsNewerTimestamp(entry.timestamp, rtpTimestamp)) break;
        entry.valid = false;
        popIndex_ = (popIndex_ + 1) % kTimestampMapSize;
    }
    return false;
}

int32_t YaloDecodedFrameCallback::Decoded(webrtc::VideoFrame& frame, DelayRecord delays) {
    return Decoded(frame, -1, delays);
}

int32_t YaloDecodedFrameCallback::Decoded(webrtc::VideoFrame& frame, int64_t decodeTimeMs, DelayRecord delays) {
    FrameInfo info;
    const bool found = pop(frame.timestamp(), &info);
    YaloReceiveCallback* receiveCallback;
    {
        // The pointer is copied under the lock and used after it is released, so rendering does
        // not block map, which the decoding side calls for each frame.
        std::lock_guard<std::mutex> lock(lock_);
        receiveCallback = receiveCallback_;
    }
    // Without a record there is neither a decode start nor a render time, so the picture is not
    // shown. The usual cause is a ring that overflowed before the picture came back.
    if (!found) {
        RTC_LOG(LS_WARNING) << "Too many frames backed up in the decoder, dropping this one.";
        return 0;
    }
    const int64_t now = clock_->TimeInMilliseconds();
    const int64_t decodeTime = decodeTimeMs >= 0 ? decodeTimeMs : now - info.decodeStartMs;
    // Only frames that carried a capture-time record update the delays; a remote time of 0 counts
    // as no record. The lock passed in belongs to the decoder, so a caller must not hold it
    // already.
    if (info.remoteNtpTimeMs != 0 && delays.lock && delays.delays) {
        std::lock_guard<std::mutex> lock(*delays.lock);
        if (ntp_.available && ntp_.available()) {
            const int32_t ntpNow = static_cast<int32_t>(static_cast<uint32_t>(ntp_.nowMs()));
            // Both times are cut to 32 bits and subtracted unsigned, so a wrap between them does
            // no harm: a remote time of 0xFFFFFFF0 and a local time of 0x10 give 32 ms. The signed
            // cast lets slightly differing clocks yield a small negative value.
            const int endToEnd = static_cast<int32_t>(static_cast<uint32_t>(ntpNow) - info.remoteNtpTimeMs);
            delays.delays->endToEndDelayMs = endToEnd;
            RTC_LOG(LS_INFO) << "receive ElapsedTime:" << info.receiveToDecodeMs
                             << ", decode ElapsedTime:" << decodeTime << ", peerToPeer ElapsedTime:" << endToEnd;
        }
        delays.delays->decodeMs = static_cast<int>(decodeTime);
        delays.delays->receiveToDecodeMs = static_cast<int>(info.receiveToDecodeMs);
    }
    // The jitter timing learns the decode time even when no receive callback is set.
    if (timing_) timing_->updateDelay(static_cast<int32_t>(decodeTime), now);
    if (receiveCallback) {
        frame.set_render_time_ms(info.renderTimeMs);
        receiveCallback->FrameToRender(frame);
    }
    return 0;
}

// ---------------------------------------------------------------------------
// YaloVideoDecoder

YaloVideoDecoder::YaloVideoDecoder(const std::string& streamName, int frameBreakThresholdMs,
                                   CodecFactory codecFactory, NtpTimeSource ntp)
    : codecFactory_(std::move(codecFactory)),
      streamName_(streamName),
      frameBreakThresholdMs_(frameBreakThresholdMs),
      ntp_(std::move(ntp)) {}

// The codec calls back into this object, so it is stopped before it is deleted and before the
// members go away.
YaloVideoDecoder::~YaloVideoDecoder() {
    if (codec_) {
        codec_->stop();
        delete codec_;
    }
}

int32_t YaloVideoDecoder::InitDecode(const webrtc::VideoCodec* settings, int32_t numberOfCores) {
    (void)settings;
    (void)numberOfCores;
    yalo::IYaloVideoDecoder* codec = nullptr;
    if (codecFactory_) {
        codec = codecFactory_();
    } else if (yalo::IYaloMediaCodec* library = getYaloMediaCodec()) {
        codec = library->createVideoDecoder(yalo::kCodecH264Decoder);
    }
    // This object owns the codec, so a repeated InitDecode stops and deletes the previous one.
    if (codec_) {
        codec_->stop();
        delete codec_;
    }
    codec_ = codec;
    {
        std::lock_guard<std::mutex> lock(pendingLock_);
        // Timestamps and learnt latency belong to the old codec; left in place, they would pair
        // the new codec's first pictures with old frames. They are therefore cleared before init
        // lets the new codec call back.
        pending_.clear();
        codecLatency_ = -1;
        overLatencyRuns_ = 0;
    }
    // Zero is returned even when no codec could be created; Decode then still files timing records
    // but decodes nothing.
    if (codec_) codec_->init(this);
    return 0;
}

int32_t YaloVideoDecoder::RegisterDecodeCompleteCallback(YaloDecodedFrameCallback* callback) {
    std::lock_guard<std::mutex> lock(callbackLock_);
    decodeComplete_ = callback;
    return 0;
}

int32_t YaloVideoDecoder::Release() {
    std::lock_guard<std::mutex> lock(callbackLock_);
    decodeComplete_ = nullptr;
    return 0;
}

void YaloVideoDecoder::setMute(bool mute) {
    // Muting also cancels a pending wait for a key frame, as no frame reaches the codec anyway.
    // Unmuting needs the wait because the skipped frames may be references for the delta frames
    // that follow.
    if (mute) {
        mute_ = true;
        waitForKeyFrame_ = false;
    } else {
        mute_ = false;
        waitForKeyFrame_ = true;
    }
}

DecodeDelays YaloVideoDecoder::delays() {
    std::lock_guard<std::mutex> lock(statsLock_);
    return delays_;
}

int32_t YaloVideoDecoder::decodeFrame(const webrtc::EncodedImage& image, int64_t renderTimeMs,
                                      int64_t decodeStartMs, uint32_t rtpTimestamp, int64_t receiveToDecodeMs,
                                      int frameFlag) {
    const int32_t result = Decode(image, renderTimeMs, decodeStartMs, rtpTimestamp, receiveToDecodeMs, frameFlag);
    if (result < 0) {
        RTC_LOG(LS_WARNING) << "Failed to decode frame with timestamp " << rtpTimestamp
                            << ", error code: " << result;
    }
    // These results mean that no picture will follow, so the record is taken out of the ring
    // again. pop also discards the older records it passes.
    if (result < 0 || result == 1 || result == 2) {
        std::lock_guard<std::mutex> lock(callbackLock_);
        FrameInfo dropped;
        if (decodeComplete_) decodeComplete_->pop(rtpTimestamp, &dropped);
    }
    return result;
}

void YaloVideoDecoder::readSideInformation(const uint8_t* sei, size_t seiLength, size_t frameLength,
                                           uint8_t naluType, int64_t receiveToDecodeMs, FrameInfo* info) {
    int payloadSize = 0;
    bool newUuid = false;
    const uint8_t* payload =
        SeiUtils::parseSei(sei, static_cast<int>(std::min<size_t>(seiLength, INT32_MAX)), &payloadSize, &newUuid);
    if (!payload || payloadSize <= 0) return;
    std::vector<uint8_t> data;
    // A payload with the new UUID is stored escaped, so its emulation prevention bytes are removed
    // before the fields are read; the other kind is taken byte for byte.
    if (newUuid) {
        data = webrtc::H264::ParseRbsp(payload, static_cast<size_t>(payloadSize));
    } else {
        data.assign(payload, payload + payloadSize);
    }
    // A record too short for its type word carries nothing.
    if (data.size() < 4) return;
    // The type is the top four bits of the first big-endian word: 0xE0000000 gives 14, a
    // capture-time record.
    const uint32_t type = webrtc::ByteReader<uint32_t>::ReadBigEndian(data.data()) >> 28;
    RTC_LOG(LS_INFO) << "decode naltype " << static_cast<int>(naluType) << " sei_length " << data.size()
                     << " img size:" << frameLength << ", is new uuid:" << (newUuid ? 1 : 0) << ", type:" << type;
    if (type == kCaptureTimeRecordType) {
        // The record needs three words: the type word, the remote NTP time at offset 4 and the
        // capture-to-send time at offset 8.
        if (data.size() < 12) return;
        const uint32_t remoteNtp = webrtc::ByteReader<uint32_t>::ReadBigEndian(data.data() + 4);
        const uint32_t captureToSend = webrtc::ByteReader<uint32_t>::ReadBigEndian(data.data() + 8);
        const int64_t ntpNow64 = ntp_.nowMs ? ntp_.nowMs() : -1;
        const uint32_t ntpNow = static_cast<uint32_t>(ntpNow64);
        // What is left of the total delay after the time spent at the sender and in the local
        // receive stage. With now 1000, remote time 700, 60 ms to send and 90 ms from receipt to
        // decoding, the network took 150 ms. Unsigned arithmetic keeps this right across a 32-bit
        // wrap.
        const int network =
            static_cast<int32_t>(ntpNow - remoteNtp - captureToSend - static_cast<uint32_t>(receiveToDecodeMs));
        {
            std::lock_guard<std::mutex> lock(statsLock_);
            delays_.networkDelayMs = network;
        }
        RTC_LOG(LS_INFO) << "frame capEncodeElapsed:" << captureToSend << ", network delay = " << network
                         << ", ntpTime:" << static_cast<int32_t>(ntpNow) << ", remoteNtpTime:" << remoteNtp
                         << ", ntp_time_now:" << ntpNow64;
        info->remoteNtpTimeMs = remoteNtp;
        return;
    }
    // Any other type goes to the application whole, type word included. The bytes live in a local
    // vector, so the pointer is valid only during the call.
    SideInfoCallback callback = AppData::mediaSideInfoCallback();
    if (callback) callback(streamName_, data.data(), static_cast<int>(data.size()));
}

int32_t YaloVideoDecoder::Decode(const webrtc::EncodedImage& image, int64_t renderTimeMs, int64_t decodeStartMs,
                                 uint32_t rtpTimestamp, int64_t receiveToDecodeMs, int frameFlag) {
    (void)frameFlag;
    lastInputTimestamp_ = rtpTimestamp;
    RTC_LOG(LS_VERBOSE) << "Decode " << rtpTimestamp;
    uint8_t* const data = image._buffer;
    const size_t length = data ? image._length : 0;
    // Clears the bytes behind the frame, if the buffer has room for them, so that a parser reading
    // slightly past the end meets zeros and not remains of earlier data.
    if (data && image._size >= length + kH264Padding) memset(data + length, 0, kH264Padding);

    FrameInfo& info = frameInfos_[frameInfoIndex_];
    info = FrameInfo();
    info.renderTimeMs = renderTimeMs;
    info.decodeStartMs = decodeStartMs;
    info.receiveToDecodeMs = receiveToDecodeMs;

    // What the codec gets: the whole frame, or the frame after its leading
    // SEI units when one of them is side information stored unescaped (its
    // bytes may look like a start code to the codec's Annex B parse). The
    // capture-time record and the side information may both lead a frame.
    const uint8_t* codecData = data;
    size_t codecLength = length;
    size_t at = 0;
    // Each round handles one SEI unit with a four-byte start code. Only an unescaped unit moves
    // the codec's start, and it then cuts off everything before its end. If an unescaped unit ends
    // at 60 and an escaped one at 120, the codec starts at 60; in the reverse order it starts at
    // 120.
    for (int unit = 0; unit < kMaxLeadingSeiUnits; ++unit) {
        if (!(length > at + 5 && data[at] == 0 && data[at + 1] == 0 && data[at + 2] == 0 && data[at + 3] == 1 &&
              (data[at + 4] & 0x1F) == kSeiNalType))
            break;
        readSideInformation(data + at + 4, length - at - 4, length, data[at + 4] & 0x1F, receiveToDecodeMs, &info);
        int payloadSize = 0;
        bool newUuid = false;
        const uint8_t* payload =
            SeiUtils::parseSei(data + at + 4, static_cast<int>(std::min<size_t>(length - at - 4, INT32_MAX)),
                               &payloadSize, &newUuid);
        if (!payload) break;
        // An escaped unit holds no start code: it ends at the next one.
        const size_t end = newUuid ? nextStartCode(data, length, static_cast<size_t>(payload - data))
                                   : seiUnitEnd(data, length, static_cast<size_t>(payload - data) + payloadSize);
        if (end == 0 || end <= at) break;
        at = end;
        if (!newUuid) {
            codecData = data + end;
            codecLength = length - end;
        }
    }

    // Filed after the SEI scan, which fills in the remote time, and before the codec runs, since a
    // picture may come back during the decode call and would be dropped without its record.
    if (YaloDecodedFrameCallback* callback = [this] {
            std::lock_guard<std::mutex> lock(callbackLock_);
            return decodeComplete_;
        }()) {
        callback->map(rtpTimestamp, info);
    }
    frameInfoIndex_ = (frameInfoIndex_ + 1) % kFrameInfoCount;

    if (mute_) return 0;
    // The wait ends with the first key frame, which passes this test and clears the flag at the
    // end.
    if (waitForKeyFrame_ && image._frameType != webrtc::kVideoFrameKey) return 0;
    // A frame made up of nothing but side information has no length left here and is not given to
    // the codec.
    if (codec_ && codecLength > 0) {
        {
            // The timestamp is queued before decoding so that OnDecoded can find it. The lock ends
            // with this block because OnDecoded takes it too and would deadlock if called from
            // within decode.
            std::lock_guard<std::mutex> lock(pendingLock_);
            pending_.push_back(rtpTimestamp);
            while (pending_.size() > static_cast<size_t>(kFrameInfoCount)) pending_.pop_front();
        }
        const int delivered = codec_->decode(codecData, static_cast<int>(std::min<size_t>(codecLength, INT32_MAX)));
        std::lock_guard<std::mutex> lock(pendingLock_);
        if (delivered < 0) {
            // Refused: no picture will come for it.
            if (!pending_.empty() && pending_.back() == rtpTimestamp) pending_.pop_back();
        } else if (delivered > 0) {
            // After a run that delivered, the timestamps left over show how many frames the codec
            // holds back; the lowest count seen is taken as its latency. With a latency of 2,
            // three delivering runs in a row that leave 3 waiting mean one frame gave no picture,
            // and the oldest timestamp is dropped. A run back at 2 restarts the count.
            const int outstanding = static_cast<int>(pending_.size());
            if (codecLatency_ < 0 || outstanding < codecLatency_) {
                codecLatency_ = outstanding;
                overLatencyRuns_ = 0;
            } else if (outstanding > codecLatency_) {
                // Frames that never gave a picture sit at the front; after a
                // few runs of it, drop them so pictures stay matched.
                if (++overLatencyRuns_ >= 3) {
                    while (static_cast<int>(pending_.size()) > codecLatency_) pending_.pop_front();
                    overLatencyRuns_ = 0;
                }
            } else {
                overLatencyRuns_ = 0;
            }
        }
    }
    if (waitForKeyFrame_) waitForKeyFrame_ = false;
    return 0;
}

void YaloVideoDecoder::OnDecoded(yalo::VideoFrame* picture) {
    if (!picture) return;
    rtc::scoped_refptr<YaloVideoFrameBuffer> buffer = YaloVideoFrameBuffer::Create(*picture);
    {
        std::lock_guard<std::mutex> lock(statsLock_);
        const uint32_t now = static_cast<uint32_t>(rtc::TimeMillis());
        if (hasLastDecoded_) {
            // Unsigned, so the gap stays right when the 32-bit millisecond clock wraps.
            const uint32_t gap = now - lastDecodedMs_;
            if (gap >= static_cast<uint32_t>(frameBreakThresholdMs_)) {
                // A quarter of the threshold is taken off as normal spacing: with a threshold of
                // 200 ms, a gap of 500 ms counts as a break of 450 ms.
                const int duration =
                    static_cast<int>(gap - static_cast<uint32_t>(frameBreakThresholdMs_) / 4u);
                ++frameBreakCount_;
                frameBreakTotalMs_ += duration;
                frameBreakDurations_.push_back(duration);
            }
        }
        ++decodedFrameCount_;
        hasLastDecoded_ = true;
        lastDecodedMs_ = now;
    }
    // Used only when no timestamp is waiting; the picture is then taken to belong to the latest
    // input.
    uint32_t timestamp = lastInputTimestamp_;
    {
        std::lock_guard<std::mutex> lock(pendingLock_);
        if (!pending_.empty()) {
            timestamp = pending_.front();
            pending_.pop_front();
        }
    }
    // Held until the picture has been displayed, so Release and RegisterDecodeCompleteCallback
    // wait for a delivery in progress. Calling either from within the display path would deadlock.
    std::lock_guard<std::mutex> lock(callbackLock_);
    if (!decodeComplete_) return;
    webrtc::VideoFrame frame(buffer, timestamp, 0, webrtc::kVideoRotation_0);
    decodeComplete_->Decoded(frame, DelayRecord{&statsLock_, &delays_});
}

int YaloVideoDecoder::getStatistics(FrameStatistics* out, const std::string& streamName) {
    std::lock_guard<std::mutex> lock(statsLock_);
    const uint32_t now = static_cast<uint32_t>(rtc::TimeMillis());
    if (hasLastDecoded_) {
        const uint32_t gap = now - lastDecodedMs_;
        // A break still going on is counted here with its full gap, and the start moves to now so
        // that it is not counted twice. With a threshold of 200 ms, a last picture at 1000 and a
        // call at 1500, 500 ms are added; a picture at 1600 then sees a gap of only 100. Such a
        // break does not enter the list of durations.
        if (gap > static_cast<uint32_t>(frameBreakThresholdMs_)) {
            ++frameBreakCount_;
            frameBreakTotalMs_ += static_cast<int>(gap);
            lastDecodedMs_ = now;
        }
    }
    RTC_LOG(LS_INFO) << "frame statistics, streamName:" << streamName
                     << ", receiveElapsed:" << delays_.receiveToDecodeMs << ", m_decodeElapsed:" << delays_.decodeMs
                     << ", m_delay:" << delays_.networkDelayMs << ", peerToPeerDelay:" << delays_.endToEndDelayMs
                     << ", frame_count:" << decodedFrameCount_ << ", frame break count:" << frameBreakCount_;
    if (out) {
        out->networkDelayMs = delays_.networkDelayMs;
        out->endToEndDelayMs = delays_.endToEndDelayMs;
        out->frameBreakCount = frameBreakCount_;
        out->frameBreakTotalMs = frameBreakTotalMs_;
        out->decodedFrameCount = decodedFrameCount_;
        out->frameBreakDurations = frameBreakDurations_;
    }
    // Counts and durations cover the time since the previous call, and are reset even when no
    // output was asked for. The delays stay, as they describe the latest measured frame.
    frameBreakCount_ = 0;
    frameBreakTotalMs_ = 0;
    decodedFrameCount_ = 0;
    frameBreakDurations_.clear();
    return 0;
}

}  // namespace yrtc
