// Raw picture and raw sound frames passed between the media parts.
//
// The order of the virtual operations below is shared by every library that
// compiles this unit: a frame made in one library is used and destroyed in
// another through these slots, so never reorder or insert operations.
#pragma once

#include <cstdint>

namespace yalo {

// An I420 picture: full-size Y plane, U and V planes of half size (rounded up).
class VideoFrame {
public:
    virtual int32_t width() const = 0;
    virtual int32_t height() const = 0;
    virtual const uint8_t* DataY() const = 0;
    virtual const uint8_t* DataU() const = 0;
    virtual const uint8_t* DataV() const = 0;
    virtual int32_t StrideY() const = 0;
    virtual int32_t StrideU() const = 0;
    virtual int32_t StrideV() const = 0;
    virtual uint8_t* MutableDataY() = 0;
    virtual uint8_t* MutableDataU() = 0;
    virtual uint8_t* MutableDataV() = 0;
    virtual void fillBlack() = 0;
    virtual void set_timestamp(uint32_t timestamp) = 0;
    virtual uint32_t timestamp() const = 0;
    virtual void set_time2_ms(int64_t timeMs) = 0;
    virtual int64_t time2_ms() const = 0;
    virtual void set_value(int32_t value) = 0;
    virtual int32_t value() const = 0;
    virtual void set_time_ms(int64_t timeMs) = 0;
    virtual int64_t time_ms() const = 0;
    virtual void copyFrom(int32_t width, int32_t height, int32_t stride_y, int32_t stride_u, int32_t stride_v,
                          const uint8_t* dataY, const uint8_t* dataU, const uint8_t* dataV) = 0;
    virtual ~VideoFrame() = default;
};

// Interleaved 16-bit PCM. samples() counts the values of all channels together.
class AudioFrame {
public:
    virtual int16_t* data() const = 0;
    virtual int32_t channels() const = 0;
    virtual int32_t sample_rate() const = 0;
    virtual int32_t samples() const = 0;
    virtual void set_channels(int32_t channels) = 0;
    virtual void set_samples(int32_t samples) = 0;
    virtual void set_sample_rate(int32_t sampleRate) = 0;
    virtual void set_id(int32_t id) = 0;
    virtual int32_t id() const = 0;
    virtual void mute() = 0;
    virtual void set_time2_ms(int64_t timeMs) = 0;
    virtual void set_timestamp(uint32_t timestamp) = 0;
    virtual uint32_t timestamp() const = 0;
    virtual void set_time_ms(int64_t timeMs) = 0;
    virtual int64_t time_ms() const = 0;
    virtual void set_voice_active(bool active) = 0;
    virtual bool voice_active() const = 0;
    virtual bool toStereo() = 0;
    virtual void updateFrame(int32_t id, uint32_t timestamp, const int16_t* data, int32_t samplesPerChannel,
                             int32_t sampleRate, bool voiceActive, int32_t channels) = 0;
    virtual void scale(float gain) = 0;
    virtual bool mix(const AudioFrame& other) = 0;
    virtual ~AudioFrame() = default;
};

}  // namespace yalo
