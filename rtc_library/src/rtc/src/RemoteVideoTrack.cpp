/*
 * Carries encoded units from the receiver to the host. pushFrame runs on the receiver's thread,
 * cuts off a leading user-data SEI, delivers it on the spot and queues the rest; decodeLoop, on
 * the track's own thread, takes units in order, holds them against the audio position if an audio
 * track is set, and calls the remote-video callback. The two sides share frameQueue_ under
 * frameMutex_, with frameQueued_ as the wake-up. onVideoFrame is a separate path for decoded
 * pictures and does not touch the queue.
 */
#include "RemoteVideoTrack.h"

#include <libyuv/convert_from.h>
#include <libyuv/video_common.h>
#include <string.h>

#include <chrono>

#include "RemoteAudioTrack.h"
#include "common/LibraryState.h"
#include "media_shared/ori/SideInfoSei.h"
#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"

namespace yrtc {
namespace standalone {
namespace {

constexpr int kStartCodeBytes = 4;
constexpr uint8_t kNalSei = 6;
constexpr uint8_t kSeiUserData = 5;
constexpr int kFormatArgb = 11;
constexpr int kFormatI420 = 1;
constexpr uint8_t kNalSlice = 1;
constexpr uint8_t kNalPartitionA = 2;
constexpr uint8_t kNalIdr = 5;

// Whether the unit at |at| (its start code) begins a picture: a slice whose
// first_mb_in_slice is 0, which as ue(v) is a leading 1 bit.
bool opensPicture(const uint8_t* data, int size, int at) {
    // Both the NAL header and the first slice-header byte must be present: with |at| 0, size 5 is
    // refused and size 6 is enough.
    if (at < 0 || at + kStartCodeBytes + 1 >= size)
        return false;
    const uint8_t type = data[at + kStartCodeBytes] & 0x1F;
    if (type != kNalSlice && type != kNalPartitionA && type != kNalIdr)
        return false;
    // A first slice byte of 0x88 has the top bit set, so first_mb_in_slice is 0; 0x40 (bits 010)
    // codes 1 and is a later slice.
    return (data[at + kStartCodeBytes + 1] & 0x80) != 0;
}

// Whether the Annex B bytes, cut at |nalStarts| (the first unit at
// |from|), hold the first slice of a picture. The receiver hands on every
// NAL unit as it completes, so delimiters, parameter sets, SEI units and
// further slices of a picture count for nothing.
bool holdsPictureStart(const uint8_t* data, int size, const std::vector<int>& nalStarts, int from) {
    if (opensPicture(data, size, from))
        return true;
    for (int start : nalStarts)
        if (start > from && opensPicture(data, size, start))
            return true;
    return false;
}

}  // namespace

RemoteVideoTrack::RemoteVideoTrack(const std::string& streamId, int32_t renderHandle) : streamId_(streamId) {
    (void)renderHandle;
    // Set before the thread starts, or decodeLoop could read false and end at once.
    running_.store(true);
    decodeThread_ = std::thread(&RemoteVideoTrack::decodeLoop, this);
}

RemoteVideoTrack::~RemoteVideoTrack() {
    RTC_LOG(LS_INFO) << "destroy remote video track:" << streamId_;
    {
        // The flag changes under the lock so that the thread cannot test its wait condition, miss
        // the notification and then sleep for good.
        std::lock_guard<std::mutex> lock(frameMutex_);
        running_.store(false);
    }
    frameQueued_.notify_all();
    // Waits for a callback in progress. The queue may be cleared only afterwards, because the
    // thread works on a pointer to its front record.
    if (decodeThread_.joinable())
        decodeThread_.join();
    std::lock_guard<std::mutex> lock(frameMutex_);
    frameQueue_.clear();
}

size_t RemoteVideoTrack::queuedFrames() {
    std::lock_guard<std::mutex> lock(frameMutex_);
    return frameQueue_.size();
}

// The caller must hold frameMutex_, as pushFrame does.
void RemoteVideoTrack::queueFrame(std::unique_ptr<uint8_t[]> data, int size, uint32_t rtpTimestamp) {
    QueuedVideoFrame frame;
    frame.data = std::move(data);
    frame.size = size;
    // The 90 kHz clock has 90 ticks per millisecond, so 270000 becomes 3000. The division drops
    // the remainder.
    frame.timestampMs = rtpTimestamp / 90;
    frameQueue_.push_back(std::move(frame));
    frameQueued_.notify_one();
}

void RemoteVideoTrack::pushFrame(uint8_t* data, int size, uint32_t rtpTimestamp, const std::vector<int>& nalStarts) {
    // Ownership is taken before any check, so every early return frees the buffer.
    std::unique_ptr<uint8_t[]> owned(data);
    if (!data || size <= kStartCodeBytes) {
        RTC_LOG(LS_WARNING) << "drop video access unit too short to hold a nal unit, size:" << size;
        return;
    }
    // Held to the end, also while deliverSideInfo calls the host. The side-information callback
    // must therefore not call pushFrame or queuedFrames on this track, which would lock the same
    // mutex again.
    std::lock_guard<std::mutex> lock(frameMutex_);
    const uint8_t naluType = data[kStartCodeBytes] & 0x1F;
    if (naluType == kNalSei && size > kStartCodeBytes + 1 && data[kStartCodeBytes + 1] == kSeiUserData) {
        // The SEI ends where the depacketizer saw the next NAL unit begin.
        int seiEnd = size;
        // Offset 0 is the SEI itself, so the first offset inside the buffer ends it; this relies
        // on ascending offsets. With starts {0, 40} and size 100, the SEI is 36 bytes after its
        // start code and 60 bytes are queued.
        for (int start : nalStarts) {
            if (start > 0 && start < size) {
                seiEnd = start;
                break;
            }
        }
        deliverSideInfo(data + kStartCodeBytes, static_cast<size_t>(seiEnd - kStartCodeBytes));
        if (seiEnd >= size)
            return;
        const int rest = size - seiEnd;
        // A queued record owns a whole array and cannot point into the middle of one, hence the
        // copy; the original is freed on return.
        std::unique_ptr<uint8_t[]> copy(new uint8_t[rest]);
        memcpy(copy.get(), data + seiEnd, static_cast<size_t>(rest));
        queueFrame(std::move(copy), rest, rtpTimestamp);
        // The offsets refer to the original buffer, not to the copy, so the check runs on |data|
        // from the end of the SEI.
        if (holdsPictureStart(data, size, nalStarts, seiEnd))
            receivedCount_.fetch_add(1);
        return;
    }
    // One push adds at most one picture, however many slices it holds.
    const bool counted = holdsPictureStart(data, size, nalStarts, 0);
    queueFrame(std::move(owned), size, rtpTimestamp);
    if (counted)
        receivedCount_.fetch_add(1);
}

void RemoteVideoTrack::deliverSideInfo(const uint8_t* unit, size_t len) {
    const uint8_t* payload = nullptr;
    size_t payloadLen = 0;
    size_t declared = 0;
    if (!parseSideInfoSei(unit, len, &payload, &payloadLen, &declared)) {
        // A user-data SEI of this type opens with a 16-byte UUID, so a smaller declared size gets
        // a message of its own.
        if (declared < 16)
            RTC_LOG(LS_ERROR) << "sei data len invalide:" << declared;
        else
            RTC_LOG(LS_ERROR) << "sei data len invalide:" << declared << ", bytes in the unit:" << len;
        return;
    }
    SideInfoCallback cb = sideInfoCallback();
    if (cb)
        cb(streamId_, payload, static_cast<int>(payloadLen));
}

void RemoteVideoTrack::decodeLoop() {
    RTC_LOG(LS_INFO) << "video decode thread start,stream id:" << streamId_;
    int64_t lastDeliveryMs = 0;
    while (running_.load()) {
        size_t queued = 0;
        QueuedVideoFrame* frame = nullptr;
        {
            // An empty queue sleeps until a frame comes (no polling).
            std::unique_lock<std::mutex> lock(frameMutex_);
            frameQueued_.wait(lock, [this] { return !frameQueue_.empty() || !running_.load(); });
            queued = frameQueue_.size();
            // Used after the lock is released: push_back on a deque leaves references to existing
            // records valid.
            if (queued)
                frame = &frameQueue_.front();
        }
        // Only a wake-up for the end leaves no frame; the loop condition then stops the thread.
        if (!frame)
            continue;
        RemoteAudioTrack* audio = audioTrack_.load();
        if (audio) {
            int bufferedMs = 0;
            const int position = audio->getSyncDelay(&bufferedMs);
            // Spreads the queued frames over the buffered audio: 200 ms and 4 frames give 50 ms
            // between deliveries.
            const int64_t interval = bufferedMs != 0 && queued != 0 ? bufferedMs / static_cast<int64_t>(queued) : 0;
            const int64_t now = rtc::TimeMillis();
            // A frame goes out only when its time lies before the audio position and more than
            // |interval| has passed since the last delivery. With position 5000 and interval 50, a
            // frame at 4990 leaves after 51 ms, while one at 5000 waits. Position 0 and the first
            // delivery skip the wait.
            if (position != 0 && lastDeliveryMs != 0 &&
                (frame->timestampMs >= static_cast<uint32_t>(position) || now - lastDeliveryMs <= interval)) {
                // The frame stays at the front, and the next pass reads the audio position and
                // queue length afresh.
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
        }
        // Taken before the callback, so the time the host spends in it counts towards the
        // interval.
        lastDeliveryMs = rtc::TimeMillis();
        RemoteVideoCallback cb = remoteVideoCallback();
        // Only this thread removes records, so the front stays valid.
        if (cb)
            cb(streamId_, frame->data.get(), frame->size, static_cast<int64_t>(frame->timestampMs));
        // Removed only after the callback returns, so the host's pointer is good for the call
        // alone. Without a callback the frame is simply dropped.
        std::lock_guard<std::mutex> lock(frameMutex_);
        frameQueue_.pop_front();
    }
    RTC_LOG(LS_INFO) << "video decode thread close,stream id:" << streamId_;
}

void RemoteVideoTrack::onVideoFrame(const yalo::VideoFrame& picture) {
    if (muted_.load())
        return;
    std::shared_ptr<RoomConfig> config = roomConfig();
    if (config && config->videoFrameCallback) {
        const int width = picture.width();
        const int height = picture.height();
        if (config->pictureFormat == kFormatArgb) {
            // The buffer is kept between pictures and replaced only when the size changes; 640x480
            // needs 1228800 bytes.
            if (width != argbWidth_ || height != argbHeight_ || !argbBuffer_) {
                argbBuffer_.reset(new uint8_t[static_cast<size_t>(width) * height * 4]);
                argbWidth_ = width;
                argbHeight_ = height;
            }
            libyuv::ConvertFromI420(picture.DataY(), picture.StrideY(), picture.DataU(), picture.StrideU(),
                                    picture.DataV(), picture.StrideV(), argbBuffer_.get(), width * 4, width, height,
                                    libyuv::FOURCC_ARGB);
            uint8_t* planes[1] = {argbBuffer_.get()};
            int sizes[1] = {width * height * 4};
            int strides[1] = {width * 4};
            config->videoFrameCallback(planes, sizes, streamId_, width, height, strides, kFormatArgb);
        } else {
            // Rounds up for odd heights: 5 luma rows have 3 chroma rows.
            const int chromaRows = (height + 1) / 2;
            uint8_t* planes[3] = {const_cast<uint8_t*>(picture.DataY()), const_cast<uint8_t*>(picture.DataU()),
                                  const_cast<uint8_t*>(picture.DataV())};
            int sizes[3] = {width * height, picture.StrideU() * chromaRows, picture.StrideV() * chromaRows};
            int strides[3] = {picture.StrideY(), picture.StrideU(), picture.StrideV()};
            config->videoFrameCallback(planes, sizes, streamId_, width, height, strides, kFormatI420);
        }
    }
    // Muted pictures are not counted, but those without a picture callback are. The two counters
    // are reset separately, so readers with different periods do not disturb each other.
    renderedCount_.fetch_add(1);
    renderedSecondCount_.fetch_add(1);
}

}  // namespace standalone
}  // namespace yrtc
