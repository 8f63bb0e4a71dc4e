/*
 * Creates encoders and decoders by type number and holds the helpers they share: logging and the
 * ADTS framing of AAC. A caller gets the single factory object from getYaloMediaCodec() and asks
 * it for a codec; an unknown type is logged and gives null. The log hook is the only state that
 * changes, and it is global, so one hook serves every codec.
 */
#include <atomic>

#include "codec_internal.h"

namespace yalo {
namespace codec {

namespace {
std::atomic<YaloCodecLogHook> g_hook{nullptr};
}

void log(const std::string& text) {
    // Loaded once, so the pointer tested is the one called even if another thread replaces the
    // hook in between.
    YaloCodecLogHook hook = g_hook.load();
    if (hook) hook(text.c_str());
}

int aacSampleRateIndex(int sampleRate) {
    // The position is the value written to the ADTS header (44100 gives 4), so the order must not
    // change.
    static const int kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};
    for (int i = 0; i < 13; ++i) {
        if (kRates[i] == sampleRate) return i;
    }
    return -1;
}

// The length field has 13 bits and includes the header, so payloads may reach 8184 bytes. For 200
// bytes len is 207: out[4] is 25 and the low three bits, 7, make out[5] 0xFF. LC, index 4 and two
// channels give 0x50 in out[2] and 0x80 in the top bits of out[3].
void writeAdtsHeader(unsigned char* out, int objectType, int sampleRateIndex, int channels, int payloadSize) {
    int len = payloadSize + 7;
    int profile = objectType - 1;
    out[0] = 0xFF;
    out[1] = 0xF1;  // MPEG-4, layer 0, no CRC
    out[2] = static_cast<unsigned char>(((profile & 3) << 6) | ((sampleRateIndex & 0x0F) << 2) | ((channels >> 2) & 1));
    out[3] = static_cast<unsigned char>(((channels & 3) << 6) | ((len >> 11) & 3));
    out[4] = static_cast<unsigned char>((len >> 3) & 0xFF);
    out[5] = static_cast<unsigned char>(((len & 7) << 5) | 0x1F);
    out[6] = 0xFC;
}

namespace {

class MediaCodec final : public IYaloMediaCodec {
public:
    IYaloVideoEncoder* createVideoEncoder(int type) override {
        switch (type) {
            case kCodecH264NalUnits:
            case kCodecH264Qsv:
            case kCodecH264AccessUnit:
            case kCodecH264AnnexBNal:
                return newH264Encoder(type);
            case kCodecVP8:
                return newVp8Encoder();
            default:
                log("createVideoEncoder: unsupported type " + std::to_string(type));
                return nullptr;
        }
    }
    IYaloVideoDecoder* createVideoDecoder(int type) override {
        if (type == kCodecH264Decoder) return newH264Decoder();
        log("createVideoDecoder: unsupported type " + std::to_string(type));
        return nullptr;
    }
    IYaloAudioEncoder* createAudioEncoder(int type) override {
        if (type == kCodecAacEncoder) return newAacEncoder();
        if (type == kCodecOpusEncoder) return newOpusEncoder();
        log("createAudioEncoder: unsupported type " + std::to_string(type));
        return nullptr;
    }
    IYaloAudioDecoder* createAudioDecoder(int type) override {
        if (type == kCodecAacDecoder) return newAacDecoder();
        if (type == kCodecOpusDecoder) return newOpusDecoder();
        log("createAudioDecoder: unsupported type " + std::to_string(type));
        return nullptr;
    }
    void setLogHook(YaloCodecLogHook hook) override { g_hook.store(hook); }
};

}  // namespace
}  // namespace codec
}  // namespace yalo

// The object belongs to the library and must not be deleted.
extern "C" YALO_MEDIA_CODEC_API yalo::IYaloMediaCodec* getYaloMediaCodec() {
    // A stateless object: a function-local static with a trivial lifetime.
    static yalo::codec::MediaCodec codec;
    return &codec;
}
