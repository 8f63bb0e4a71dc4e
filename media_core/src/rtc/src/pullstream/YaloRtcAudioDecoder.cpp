/*
 * Adapts the codec library's opus decoder to the webrtc::AudioDecoder interface. A normal decode
 * hands the packet to the codec, which delivers PCM through OnDecoded into accumulator_;
 * DecodeInternal then copies it to the caller's buffer and empties the accumulator. An FEC decode
 * writes straight into the caller's buffer, and falls back to a normal decode when the packet
 * carries no FEC.
 */
#include "YaloRtcAudioDecoder.h"

#include <algorithm>
#include <cstring>

namespace yrtc {

YaloRtcAudioDecoder::YaloRtcAudioDecoder(YaloRtcAudioPreDecodeCallback* callback) : callback_(callback) {
    // Without a codec library decoder_ stays null; decodes then return 0 and PacketHasFec returns
    // false.
    if (yalo::IYaloMediaCodec* codec = getYaloMediaCodec()) decoder_ = codec->createAudioDecoder(yalo::kCodecOpusDecoder);
}

YaloRtcAudioDecoder::YaloRtcAudioDecoder(YaloRtcAudioPreDecodeCallback* callback, yalo::IYaloAudioDecoder* codecDecoder)
    : decoder_(codecDecoder), callback_(callback) {}

YaloRtcAudioDecoder::~YaloRtcAudioDecoder() {
    // The codec is stopped before it is deleted, and a null decoder is skipped.
    if (decoder_) {
        decoder_->stop();
        delete decoder_;
    }
}

void YaloRtcAudioDecoder::Reset() {
    if (decoder_) decoder_->init(this, format_.clockrate_hz, channels_);
}

bool YaloRtcAudioDecoder::PacketHasFec(const uint8_t* encoded, size_t encoded_len) const {
    // The codec takes an int length, so larger sizes are refused before the cast could turn them
    // negative.
    if (!decoder_ || !encoded || encoded_len == 0 || encoded_len > INT32_MAX) return false;
    return decoder_->hasFec(encoded, static_cast<int>(encoded_len));
}

int YaloRtcAudioDecoder::PacketDurationRedundant(const uint8_t* encoded, size_t encoded_len) const {
    if (!PacketHasFec(encoded, encoded_len)) return PacketDuration(encoded, encoded_len);
    return decoder_->fecDuration(encoded, static_cast<int>(encoded_len));
}

void YaloRtcAudioDecoder::OnDecoded(yalo::AudioFrame* frame) {
    // samples() counts the values over all channels, so it is also the number of elements to
    // append.
    if (!frame || frame->samples() <= 0 || !frame->data()) return;
    // Grown to exactly what is needed, keeping what was delivered before.
    accumulator_.reserve(accumulator_.size() + static_cast<size_t>(frame->samples()));
    accumulator_.insert(accumulator_.end(), frame->data(), frame->data() + frame->samples());
    decoded_ = true;
}

int YaloRtcAudioDecoder::DecodeInternal(const uint8_t* encoded, size_t encoded_len, int sample_rate_hz,
                                        int16_t* decoded, SpeechType* speech_type) {
    return DecodeInternal(encoded, encoded_len, sample_rate_hz, decoded, kMaxPacketSamples * channels_,
                          speech_type);
}

int YaloRtcAudioDecoder::DecodeInternal(const uint8_t* encoded, size_t encoded_len, int, int16_t* decoded,
                                        size_t max_decoded_samples, SpeechType*) {
    // Cleared first, so that an OnDecoded call made while decode() runs is what marks this packet
    // as decoded.
    decoded_ = false;
    if (callback_) callback_->OnPreDecode();
    if (decoder_ && encoded && encoded_len > 0 && encoded_len <= INT32_MAX)
        decoder_->decode(encoded, static_cast<int>(encoded_len));
    // No audio gives 0, while audio that does not fit gives -1 below: 960 samples for a buffer of
    // 480 copy nothing, not a truncated half.
    if (!decoded_) {
        std::vector<int16_t>().swap(accumulator_);
        return 0;
    }
    const size_t count = accumulator_.size();
    int result = -1;
    if (decoded && count <= max_decoded_samples) {
        std::memcpy(decoded, accumulator_.data(), count * sizeof(int16_t));
        result = static_cast<int>(count);
    }
    std::vector<int16_t>().swap(accumulator_);  // storage released after every decode
    decoded_ = false;
    return result;
}

int YaloRtcAudioDecoder::DecodeRedundantInternal(const uint8_t* encoded, size_t encoded_len, int sample_rate_hz,
                                                 int16_t* decoded, SpeechType* speech_type) {
    return DecodeRedundantInternal(encoded, encoded_len, sample_rate_hz, decoded, kMaxPacketSamples * channels_,
                                   speech_type);
}

int YaloRtcAudioDecoder::DecodeRedundantInternal(const uint8_t* encoded, size_t encoded_len, int sample_rate_hz,
                                                 int16_t* decoded, size_t max_decoded_samples,
                                                 SpeechType* speech_type) {
    if (!PacketHasFec(encoded, encoded_len))
        return DecodeInternal(encoded, encoded_len, sample_rate_hz, decoded, max_decoded_samples, speech_type);
    if (!decoded || max_decoded_samples == 0) return -1;
    int type = 1;
    const int capacity = static_cast<int>(std::min<size_t>(max_decoded_samples, INT32_MAX));
    int n = decoder_->decodeFec(encoded, static_cast<int>(encoded_len), decoded, capacity, &type);
    if (n > 0) {
        // The codec's count is per channel and the caller expects the total: 960 with two channels
        // returns 1920. Zero and negative results pass through unchanged.
        n *= channels_;
        if (speech_type) *speech_type = ConvertSpeechType(static_cast<int16_t>(type));
    }
    return n;
}

YaloRtcAudioDecoderFactory::YaloRtcAudioDecoderFactory(YaloRtcAudioPreDecodeCallback* callback)
    : formats_{webrtc::SdpAudioFormat("opus", 48000, 1)}, callback_(callback) {}

std::unique_ptr<webrtc::AudioDecoder> YaloRtcAudioDecoderFactory::MakeAudioDecoder(
    const webrtc::SdpAudioFormat& format) {
    std::unique_ptr<YaloRtcAudioDecoder> decoder(new YaloRtcAudioDecoder(callback_));
    // Format and channels must be set before Reset, which passes both to the codec's init.
    decoder->setFormat(format);
    decoder->setChannels(1);
    decoder->Reset();
    return decoder;
}

}  // namespace yrtc
