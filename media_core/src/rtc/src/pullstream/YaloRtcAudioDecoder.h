// The opus decoder NetEq uses in the pull streams: webrtc::AudioDecoder over
// the codec library's audio decoder, and the factory that makes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "YaloMediaCodec.h"
#include "modules/audio_coding/codecs/audio_decoder.h"
#include "modules/audio_coding/codecs/audio_decoder_factory.h"
#include "modules/audio_coding/codecs/audio_format.h"

namespace yrtc {

// Called before each audio packet is decoded (not for FEC decodes).
class YaloRtcAudioPreDecodeCallback {
public:
    virtual void OnPreDecode() = 0;

protected:
    virtual ~YaloRtcAudioPreDecodeCallback() = default;
};

class YaloRtcAudioDecoder : public webrtc::AudioDecoder, public yalo::AudioDecoderCallback {
public:
    // The largest output of one opus packet: 120 ms at 48 kHz, per channel.
    static constexpr size_t kMaxPacketSamples = 5760;

    explicit YaloRtcAudioDecoder(YaloRtcAudioPreDecodeCallback* callback);
    // Over a given codec decoder (owned) instead of the library's opus decoder.
    YaloRtcAudioDecoder(YaloRtcAudioPreDecodeCallback* callback, yalo::IYaloAudioDecoder* codecDecoder);
    ~YaloRtcAudioDecoder() override;

    bool HasDecodePlc() const override { return false; }
    size_t DecodePlc(size_t, int16_t*) override { return 0; }
    void Reset() override;
    int IncomingPacket(const uint8_t*, size_t, uint16_t, uint32_t, uint32_t) override { return 0; }
    int ErrorCode() override { return 0; }
    int PacketDuration(const uint8_t*, size_t) const override { return kNotImplemented; }
    int PacketDurationRedundant(const uint8_t* encoded, size_t encoded_len) const override;
    bool PacketHasFec(const uint8_t* encoded, size_t encoded_len) const override;
    int SampleRateHz() const override { return format_.clockrate_hz; }
    size_t Channels() const override { return static_cast<size_t>(channels_); }

    void OnDecoded(yalo::AudioFrame* frame) override;

    // Used by the factory.
    void setFormat(const webrtc::SdpAudioFormat& format) { format_ = format; }
    void setChannels(int channels) { channels_ = channels; }

protected:
    // Without a capacity these bound the copy by the largest opus packet.
    int DecodeInternal(const uint8_t* encoded, size_t encoded_len, int sample_rate_hz, int16_t* decoded,
                       SpeechType* speech_type) override;
    int DecodeRedundantInternal(const uint8_t* encoded, size_t encoded_len, int sample_rate_hz, int16_t* decoded,
                                SpeechType* speech_type) override;
    // NetEq's calls: nothing is written beyond |max_decoded_samples|; a
    // packet whose audio does not fit is refused (-1).
    int DecodeInternal(const uint8_t* encoded, size_t encoded_len, int sample_rate_hz, int16_t* decoded,
                       size_t max_decoded_samples, SpeechType* speech_type) override;
    int DecodeRedundantInternal(const uint8_t* encoded, size_t encoded_len, int sample_rate_hz, int16_t* decoded,
                                size_t max_decoded_samples, SpeechType* speech_type) override;

private:
    webrtc::SdpAudioFormat format_;
    yalo::IYaloAudioDecoder* decoder_ = nullptr;  // owned
    std::vector<int16_t> accumulator_;            // PCM delivered during one decode
    bool decoded_ = false;
    int channels_ = 1;
    YaloRtcAudioPreDecodeCallback* callback_ = nullptr;
};

class YaloRtcAudioDecoderFactory : public webrtc::AudioDecoderFactory {
public:
    explicit YaloRtcAudioDecoderFactory(YaloRtcAudioPreDecodeCallback* callback);

    std::vector<webrtc::SdpAudioFormat> GetSupportedFormats() override { return formats_; }
    // Every format gets the opus decoder, always one channel.
    std::unique_ptr<webrtc::AudioDecoder> MakeAudioDecoder(const webrtc::SdpAudioFormat& format) override;

private:
    std::vector<webrtc::SdpAudioFormat> formats_;
    YaloRtcAudioPreDecodeCallback* callback_;
};

}  // namespace yrtc
