/*
 * Holds I420 pictures and interleaved 16-bit sound in buffers that a frame either owns or borrows
 * from its caller. Factories set up the storage, and an ownership flag decides whether the release
 * helpers free it. Refilling a picture with the same geometry, or a sound frame with the same
 * count, writes into the present buffer, borrowed or not; a different one first drops that buffer
 * and then allocates an owned one. Pixel work goes through libyuv and a refused call aborts the
 * process, while the sound conversions report refusal by returning false.
 */
#include "VideoFrameImpl.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <libyuv/convert.h>
#include <libyuv/planar_functions.h>

// A plane copy or fill that libyuv refuses means a frame with a broken
// geometry: stop here rather than hand on a half-written picture.
#define YALO_FRAME_CHECK(call)                                                                     \
    do {                                                                                           \
        if ((call) != 0) {                                                                         \
            std::fprintf(stderr, "Fatal error in: yalo_media_framework/YaloMediaBase/VideoFrameImpl.cpp, line %d\n" \
                                 "# Check failed: %s == 0\n",                                      \
                         __LINE__, #call);                                                         \
            std::fflush(stderr);                                                                   \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)

namespace yalo {

// ---------------------------------------------------------------------------
// VideoFrameImpl

int64_t VideoFrameImpl::blockSize(int32_t height, int32_t strideY, int32_t strideU, int32_t strideV) {
    // Rounding up gives an odd height its last chroma row: 481 rows need 241. The 64-bit
    // arithmetic keeps large products from overflowing int32_t.
    const int64_t chromaRows = (static_cast<int64_t>(height) + 1) / 2;
    return static_cast<int64_t>(height) * strideY + chromaRows * (static_cast<int64_t>(strideU) + strideV);
}

// Overwrites buffer_ without freeing it, so a frame that already has an owned block must go
// through release() first, as copyFrom does.
void VideoFrameImpl::allocate(int32_t width, int32_t height, int32_t strideY, int32_t strideU, int32_t strideV,
                              bool clear) {
    width_ = width;
    height_ = height;
    strideY_ = strideY;
    strideU_ = strideU;
    strideV_ = strideV;
    const int64_t size = blockSize(height, strideY, strideU, strideV);
    // A size of zero or less gives no block; the frame then has null planes and owned_ stays
    // false.
    buffer_ = size > 0 ? new uint8_t[static_cast<size_t>(size)] : nullptr;
    if (clear && buffer_) {
        std::memset(buffer_, 0, static_cast<size_t>(size));
    }
    owned_ = buffer_ != nullptr;
    dataY_ = buffer_;
    // The planes lie back to back. For 641x481 with strides 641, 321 and 321, U starts at byte
    // 308321 and V 77361 bytes later, at 385682.
    dataU_ = buffer_ ? dataY_ + static_cast<int64_t>(height) * strideY : nullptr;
    dataV_ = buffer_ ? dataU_ + ((static_cast<int64_t>(height) + 1) / 2) * strideU : nullptr;
}

// Frees only an owned block, then clears every pointer, so a second call does nothing. Geometry
// and strides are kept.
void VideoFrameImpl::release() {
    if (owned_) {
        delete[] buffer_;
    }
    buffer_ = nullptr;
    owned_ = false;
    dataY_ = dataU_ = dataV_ = nullptr;
}

VideoFrameImpl* VideoFrameImpl::createWithSize(int32_t width, int32_t height) {
    // An odd width rounds up, so 641 pixels get a chroma stride of 321.
    const int32_t chroma = (width + 1) / 2;
    return createWithStrides(width, height, width, chroma, chroma);
}

VideoFrameImpl* VideoFrameImpl::createWithStrides(int32_t width, int32_t height, int32_t strideY, int32_t strideU,
                                                  int32_t strideV) {
    auto* frame = new VideoFrameImpl();
    frame->allocate(width, height, strideY, strideU, strideV, true);
    return frame;
}

VideoFrameImpl* VideoFrameImpl::create(int32_t width, int32_t height, int32_t strideY, int32_t strideU,
                                       int32_t strideV, uint8_t* dataY, uint8_t* dataU, uint8_t* dataV) {
    // buffer_ stays null and owned_ false, so the destructor leaves the caller's planes alone;
    // they must outlive their use through this frame.
    auto* frame = new VideoFrameImpl();
    frame->width_ = width;
    frame->height_ = height;
    frame->strideY_ = strideY;
    frame->strideU_ = strideU;
    frame->strideV_ = strideV;
    frame->dataY_ = dataY;
    frame->dataU_ = dataU;
    frame->dataV_ = dataV;
    return frame;
}

// Copies pixels and geometry only: timestamp, times and value keep the defaults of a new frame.
// Row padding in the copy stays zero, since I420Copy writes just the visible width.
std::shared_ptr<VideoFrame> VideoFrameImpl::copyFrame(const VideoFrame* frame) {
    VideoFrameImpl* copy = createWithStrides(frame->width(), frame->height(), frame->StrideY(), frame->StrideU(),
                                             frame->StrideV());
    // Deleting through the interface works because its destructor is virtual, so the owned block
    // is freed too.
    std::shared_ptr<VideoFrame> result(copy, [](VideoFrame* f) { delete f; });
    YALO_FRAME_CHECK(libyuv::I420Copy(frame->DataY(), frame->StrideY(), frame->DataU(), frame->StrideU(),
                                      frame->DataV(), frame->StrideV(), copy->MutableDataY(), copy->StrideY(),
                                      copy->MutableDataU(), copy->StrideU(), copy->MutableDataV(), copy->StrideV(),
                                      copy->width(), copy->height()));
    return result;
}

// Chroma 128 is the neutral middle, meaning no colour; zeros in all three planes would show as
// green.
void VideoFrameImpl::fillBlack() {
    YALO_FRAME_CHECK(libyuv::I420Rect(dataY_, strideY_, dataU_, strideU_, dataV_, strideV_, 0, 0, width_, height_,
                                      0, 128, 128));
}

void VideoFrameImpl::copyFrom(int32_t width, int32_t height, int32_t stride_y, int32_t stride_u, int32_t stride_v,
                              const uint8_t* dataY, const uint8_t* dataU, const uint8_t* dataV) {
    // Equal geometry and strides keep the present planes, so a frame over borrowed planes then
    // writes into the caller's memory.
    if (width != width_ || height != height_ || stride_y != strideY_ || stride_u != strideU_ ||
        stride_v != strideV_) {
        release();
        // No clearing is needed, as the copy below fills the visible pixels; any row padding is
        // left uninitialised.
        allocate(width, height, stride_y, stride_u, stride_v, false);
    }
    YALO_FRAME_CHECK(libyuv::I420Copy(dataY, stride_y, dataU, stride_u, dataV, stride_v, MutableDataY(), StrideY(),
                                      MutableDataU(), StrideU(), MutableDataV(), StrideV(), width, height));
}

VideoFrameImpl::~VideoFrameImpl() { release(); }

// ---------------------------------------------------------------------------
// AudioFrameImpl

namespace {

// Clamps to the 16-bit range instead of wrapping: 40000 becomes 32767, where a plain cast would
// give -25536.
int16_t saturate16(int32_t v) {
    return static_cast<int16_t>(std::clamp<int32_t>(v, std::numeric_limits<int16_t>::min(),
                                                    std::numeric_limits<int16_t>::max()));
}

}  // namespace

AudioFrameImpl* AudioFrameImpl::create(int32_t channels, int32_t sampleRate, int32_t samples, int16_t* data) {
    auto* frame = new AudioFrameImpl();
    frame->channels_ = channels;
    frame->sampleRate_ = sampleRate;
    frame->count_ = samples;
    // Given data is borrowed whatever the count. Without data, a count of zero or less leaves the
    // frame with no buffer.
    if (data) {
        frame->samples_ = data;
    } else if (samples > 0) {
        frame->samples_ = new int16_t[static_cast<size_t>(samples)]();
        frame->owned_ = true;
    }
    return frame;
}

// Leaves count_ as it was, so callers that go on using the frame must set a matching count and
// buffer.
void AudioFrameImpl::releaseBuffer() {
    if (owned_) {
        delete[] samples_;
    }
    samples_ = nullptr;
    owned_ = false;
}

AudioFrameImpl::~AudioFrameImpl() { releaseBuffer(); }

void AudioFrameImpl::mute() {
    if (samples_ && count_ > 0) {
        std::memset(samples_, 0, static_cast<size_t>(count_) * sizeof(int16_t));
    }
}

void AudioFrameImpl::updateFrame(int32_t id, uint32_t timestamp, const int16_t* data, int32_t samplesPerChannel,
                                 int32_t sampleRate, bool voiceActive, int32_t channels) {
    id_ = id;
    timestamp_ = timestamp;
    sampleRate_ = sampleRate;
    voiceActive_ = voiceActive;
    channels_ = channels;
    // Multiplied in 64 bits so that the range check below sees the true product rather than an
    // overflowed one.
    const int64_t count = static_cast<int64_t>(samplesPerChannel) * channels;
    // The id, timestamp and format are already stored by now; just the samples and their count
    // stay as they were.
    if (count == 0 || count > std::numeric_limits<int32_t>::max()) {
        return;
    }
    // An equal count keeps the buffer even if the layout changed: 160 stereo pairs fit where 320
    // mono values were.
    if (count != count_) {
        releaseBuffer();
        count_ = static_cast<int32_t>(count);
    }
    // Also reached with an unchanged count when set_samples() gave a count to a frame that has no
    // buffer.
    if (count_ > 0 && !samples_) {
        samples_ = new int16_t[static_cast<size_t>(count_)]();
        owned_ = true;
    }
    if (count_ <= 0) {
        return;
    }
    if (!data) {
        mute();
    } else {
        // memmove, unlike memcpy, allows data to overlap this frame's own buffer.
        std::memmove(samples_, data, static_cast<size_t>(count_) * sizeof(int16_t));
    }
}

void AudioFrameImpl::scale(float gain) {
    if (!samples_) {
        return;
    }
    // A NaN gain fails both comparisons and so takes the clamped loop, where its products become
    // 0.
    if (gain >= 0.0f && gain <= 1.0f) {
        // No product can leave the 16-bit range (nor be NaN): the loop runs
        // without the clamp, a few samples per instruction.
        int16_t* const s = samples_;
        const int32_t n = count_;
        for (int32_t i = 0; i < n; ++i) {
            // The cast drops the fraction towards zero: -3 at gain 0.5 is -1.5 and becomes -1.
            s[i] = static_cast<int16_t>(static_cast<int32_t>(static_cast<float>(s[i]) * gain));
        }
        return;
    }
    for (int32_t i = 0; i < count_; ++i) {
        const float product = static_cast<float>(samples_[i]) * gain;
        // Saturate before the conversion: a float outside the int range
        // converts to garbage (undefined behaviour).
        const float clamped = std::isnan(product) ? 0.0f : std::clamp(product, -32768.0f, 32767.0f);
        samples_[i] = static_cast<int16_t>(static_cast<int32_t>(clamped));
    }
}

// Adds sample by sample into this frame. An empty frame instead takes over the other's format and
// samples through updateFrame, keeping its own id.
bool AudioFrameImpl::mix(const AudioFrame& other) {
    if (!samples_ && count_ == 0) {
        // Guards the division by the channel count just below.
        if (other.channels() <= 0) {
            return false;
        }
        updateFrame(id_, other.timestamp(), other.data(), other.samples() / other.channels(), other.sample_rate(),
                    other.voice_active(), other.channels());
        return true;
    }
    if (channels_ != other.channels() || sampleRate_ != other.sample_rate() || count_ != other.samples()) {
        return false;
    }
    const int16_t* src = other.data();
    if (!samples_ || !src) {
        return true;  // nothing to add to, or silence to add
    }
    for (int32_t i = 0; i < count_; ++i) {
        // Two 16-bit values always fit in a 32-bit sum, so clamping after the addition loses
        // nothing.
        samples_[i] = saturate16(static_cast<int32_t>(samples_[i]) + src[i]);
    }
    return true;
}

bool AudioFrameImpl::toStereo() {
    if (channels_ != 1 || count_ <= 0 || !samples_) {
        return false;
    }
    // The new block is filled before releaseBuffer(), because samples_ is still the source. A
    // borrowed buffer is left unchanged and the frame owns its data from here on.
    auto* stereo = new int16_t[static_cast<size_t>(count_) * 2];
    for (int32_t i = 0; i < count_; ++i) {
        stereo[2 * i] = samples_[i];
        stereo[2 * i + 1] = samples_[i];
    }
    releaseBuffer();
    samples_ = stereo;
    owned_ = true;
    count_ *= 2;
    channels_ = 2;
    return true;
}

bool AudioFrameImpl::toMono() {
    if (channels_ != 2 || count_ <= 0 || !samples_) {
        return false;
    }
    // Counts left and right pairs; an odd last value is dropped.
    const int32_t half = count_ / 2;
    auto* mono = new int16_t[static_cast<size_t>(std::max(half, 1))];
    for (int32_t i = 0; i < half; ++i) {
        // The shift rounds down rather than towards zero: -1 and 0 average to -1, while a division
        // by 2 would give 0.
        mono[i] = static_cast<int16_t>((static_cast<int32_t>(samples_[2 * i]) + samples_[2 * i + 1]) >> 1);
    }
    releaseBuffer();
    samples_ = mono;
    owned_ = true;
    count_ = half;
    channels_ = 1;
    return true;
}

}  // namespace yalo
