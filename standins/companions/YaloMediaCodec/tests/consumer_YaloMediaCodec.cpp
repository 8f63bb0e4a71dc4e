// Built on the public headers only and linked against the shared library:
// makes each kind of codec and hands it bytes that are no media.
#include <cstdio>
#include <initializer_list>
#include <cstring>

#include "YaloMediaCodec.h"

namespace {
struct Sink : yalo::VideoDecoderCallback, yalo::AudioDecoderCallback {
    void OnDecoded(yalo::VideoFrame*) override {}
    void OnDecoded(yalo::AudioFrame*) override {}
};
}  // namespace

int main() {
    yalo::IYaloMediaCodec* codec = getYaloMediaCodec();
    if (!codec) return 1;
    Sink sink;
    uint8_t junk[64];
    std::memset(junk, 0x5a, sizeof junk);
    yalo::IYaloVideoDecoder* vd = codec->createVideoDecoder(yalo::kCodecH264Decoder);
    if (!vd || !vd->init(&sink)) return 2;
    vd->decode(junk, sizeof junk);
    vd->stop();
    delete vd;
    for (int type : {yalo::kCodecAacDecoder, yalo::kCodecOpusDecoder}) {
        yalo::IYaloAudioDecoder* ad = codec->createAudioDecoder(type);
        if (!ad || !ad->init(&sink, 48000, 2)) return 3;
        ad->decode(junk, sizeof junk);
        ad->stop();
        delete ad;
    }
    yalo::IYaloVideoEncoder* ve = codec->createVideoEncoder(yalo::kCodecH264AccessUnit);
    if (!ve) return 4;
    delete ve;
    yalo::IYaloVideoEncoder* vp8 = codec->createVideoEncoder(yalo::kCodecVP8);
    if (!vp8) return 5;
    delete vp8;
    std::puts("YaloMediaCodec consumer ok");
    return 0;
}
