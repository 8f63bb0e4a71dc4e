// The one implementation of each frame interface.
#pragma once

#include <cstdint>
#include <memory>

#include "VideoFrame.h"

namespace yalo {

// An I420 picture in one of two states: owned, with the three planes inside a single block, or
// borrowed, with plane pointers from the caller and no block. The factories choose the state, and
// copyFrom can turn a borrowed frame into an owned one.
class VideoFrameImpl : public VideoFrame {
public:
    // Owned, zero-filled frame with strides width, (width + 1) / 2, (width + 1) / 2.
    static VideoFrameImpl* createWithSize(int32_t width, int32_t height);
    // Owned, zero-filled frame with the given strides.
    static VideoFrameImpl* createWithStrides(int32_t width, int32_t height, int32_t strideY, int32_t strideU,
                                             int32_t strideV);
    // Frame over the caller's planes: neither copied nor owned.
    static VideoFrameImpl* create(int32_t width, int32_t height, int32_t strideY, int32_t strideU, int32_t strideV,
                                  uint8_t* dataY, uint8_t* dataU, uint8_t* dataV);
    // Owned copy with the source's geometry and strides.
    static std::shared_ptr<VideoFrame> copyFrame(const VideoFrame* frame);

    // Bytes of one owned block for the given geometry.
    static int64_t blockSize(int32_t height, int32_t strideY, int32_t strideU, int32_t strideV);

    int32_t width() const override { return width_; }
    int32_t height() const override { return height_; }
    const uint8_t* DataY() const override { return dataY_; }
    const uint8_t* DataU() const override { return dataU_; }
    const uint8_t* DataV() const override { return dataV_; }
    int32_t StrideY() const override { return strideY_; }
    int32_t StrideU() const override { return strideU_; }
    int32_t StrideV() const override { return strideV_; }
    // Gives write access to borrowed planes as well, so changes made here reach the caller's
    // memory.
    uint8_t* MutableDataY() override { return dataY_; }
    uint8_t* MutableDataU() override { return dataU_; }
    uint8_t* MutableDataV() override { return dataV_; }
    void fillBlack() override;
    void set_timestamp(uint32_t timestamp) override { timestamp_ = timestamp; }
    uint32_t timestamp() const override { return timestamp_; }
    void set_time2_ms(int64_t timeMs) override { time2Ms_ = timeMs; }
    int64_t time2_ms() const override { return time2Ms_; }
    void set_value(int32_t value) override { value_ = value; }
    int32_t value() const override { return value_; }
    void set_time_ms(int64_t timeMs) override { timeMs_ = timeMs; }
    int64_t time_ms() const override { return timeMs_; }
    void copyFrom(int32_t width, int32_t height, int32_t stride_y, int32_t stride_u, int32_t stride_v,
                  const uint8_t* dataY, const uint8_t* dataU, const uint8_t* dataV) override;
    ~VideoFrameImpl() override;

    // A memberwise copy would leave two frames deleting the same block; copyFrame makes a real
    // copy.
    VideoFrameImpl(const VideoFrameImpl&) = delete;
    VideoFrameImpl& operator=(const VideoFrameImpl&) = delete;

    // The block an owned frame holds (null for a frame over borrowed planes).
    const uint8_t* buffer() const { return buffer_; }

private:
    // Private, so that frames come only from the factories, which set geometry and planes
    // together.
    VideoFrameImpl() = default;
    // Lays out one owned block and points the planes into it; clear asks for zeroed bytes, which a
    // caller about to overwrite them can skip.
    void allocate(int32_t width, int32_t height, int32_t strideY, int32_t strideU, int32_t strideV, bool clear);
    void release();

    int32_t width_ = 0;
    int32_t height_ = 0;
    // Strides are bytes from one row to the next and may exceed the visible width; copyFrom
    // compares them too when deciding on reuse.
    int32_t strideY_ = 0;
    int32_t strideU_ = 0;
    int32_t strideV_ = 0;
    uint8_t* buffer_ = nullptr;
    // Point into buffer_ when the frame is owned, otherwise at the caller's planes; release()
    // nulls all three together.
    uint8_t* dataY_ = nullptr;
    uint8_t* dataU_ = nullptr;
    uint8_t* dataV_ = nullptr;
    // True exactly when buffer_ holds a block that release() must delete.
    bool owned_ = false;
    uint32_t timestamp_ = 0;
    // Both times start at -1, which keeps an unset time distinct from time 0.
    int64_t timeMs_ = -1;
    int64_t time2Ms_ = -1;
    int32_t value_ = 0;
};

// Interleaved sound over an owned or a borrowed buffer. mute, scale and mix work in place, so on a
// borrowed buffer they change the caller's samples; toStereo and toMono always move the frame to a
// new owned one.
class AudioFrameImpl : public AudioFrame {
public:
    // Frame over `data` when given (borrowed); otherwise an owned, zeroed buffer
    // of `samples` values.
    static AudioFrameImpl* create(int32_t channels, int32_t sampleRate, int32_t samples, int16_t* data);

    int16_t* data() const override { return samples_; }
    int32_t channels() const override { return channels_; }
    int32_t sample_rate() const override { return sampleRate_; }
    int32_t samples() const override { return count_; }
    // Changes the label only; toStereo and toMono are the calls that also rearrange the samples.
    void set_channels(int32_t channels) override { channels_ = channels; }
    // Does not resize the buffer. The count must not exceed what the buffer holds, since mute,
    // scale and mix use it as their bound.
    void set_samples(int32_t samples) override { count_ = samples; }
    void set_sample_rate(int32_t sampleRate) override { sampleRate_ = sampleRate; }
    void set_id(int32_t id) override { id_ = id; }
    int32_t id() const override { return id_; }
    void mute() override;
    void set_time2_ms(int64_t timeMs) override { time2Ms_ = timeMs; }
    void set_timestamp(uint32_t timestamp) override { timestamp_ = timestamp; }
    uint32_t timestamp() const override { return timestamp_; }
    void set_time_ms(int64_t timeMs) override { timeMs_ = timeMs; }
    int64_t time_ms() const override { return timeMs_; }
    void set_voice_active(bool active) override { voiceActive_ = active; }
    bool voice_active() const override { return voiceActive_; }
    bool toStereo() override;
    void updateFrame(int32_t id, uint32_t timestamp, const int16_t* data, int32_t samplesPerChannel,
                     int32_t sampleRate, bool voiceActive, int32_t channels) override;
    void scale(float gain) override;
    bool mix(const AudioFrame& other) override;
    ~AudioFrameImpl() override;
    // Not part of AudioFrame, so it can be called only through this class. Being a new virtual, it
    // comes after the slots shared through the interface.
    virtual bool toMono();

    // The interface offers only the setter for this time; reading it back needs the concrete type.
    int64_t time2_ms() const { return time2Ms_; }
    bool ownsBuffer() const { return owned_; }

    AudioFrameImpl(const AudioFrameImpl&) = delete;
    AudioFrameImpl& operator=(const AudioFrameImpl&) = delete;

private:
    AudioFrameImpl() = default;
    void releaseBuffer();

    int16_t* samples_ = nullptr;
    int32_t channels_ = 0;
    int32_t sampleRate_ = 0;
    // Values of all channels together: 160 stereo pairs count as 320.
    int32_t count_ = 0;
    // Set only for a buffer made with new[] here; releaseBuffer() deletes nothing else.
    bool owned_ = false;
    int32_t id_ = 0;
    int64_t timeMs_ = -1;
    int64_t time2Ms_ = -1;
    uint32_t timestamp_ = 0;
    bool voiceActive_ = false;
};

}  // namespace yalo
