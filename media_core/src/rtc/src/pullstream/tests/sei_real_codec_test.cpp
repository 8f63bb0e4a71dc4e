// Side information whose bytes look like start codes, in front of real x264
// access units, decoded by the codec library's H.264 decoder: the pictures
// equal those of the same access units without the SEI, and libavcodec
// reports no error.
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/log.h>
}

#include <atomic>
#include <cstring>

#include "VideoFrameImpl.h"
#include "YaloMediaCodec.h"
#include "pullstream/YaloRtcPullVideoDecoder.h"

namespace {

using Bytes = std::vector<uint8_t>;

// These bytes open the payload, and the decoder picks its reading of the rest by them: behind this
// UUID the side information is taken as stored, with no emulation prevention removed.
const uint8_t kFirstUuid[16] = {0xdc, 0x45, 0xe9, 0xbd, 0xe6, 0xd9, 0x48, 0xb7,
                                0x96, 0x2c, 0xd8, 0x20, 0xd9, 0x23, 0xee, 0xef};

// Atomic because libavcodec may log from its own worker threads.
std::atomic<int> g_avErrors{0};

// Lower levels are more severe in libav, so the comparison counts fatal and panic messages as well
// as errors. The default callback still prints each message, which helps when the count is not
// zero.
void countErrors(void* avcl, int level, const char* fmt, va_list args) {
    if (level <= AV_LOG_ERROR) ++g_avErrors;
    av_log_default_callback(avcl, level, fmt, args);
}

class Collector : public yalo::VideoEncoderCallback {
public:
    void onEncodedVideoPkt(const uint8_t* data, int length, uint32_t, int, int) override {
        units.emplace_back(data, data + length);
    }
    std::vector<Bytes> units;
};

// Each frame gets its own luma, so a picture lost or out of place fails the later comparison. The
// collector must outlive the encoder, which holds a pointer to it until it is stopped and deleted.
std::vector<Bytes> encodeClip(int frames) {
    yalo::IYaloVideoEncoder* encoder = getYaloMediaCodec()->createVideoEncoder(yalo::kCodecH264AccessUnit);
    Collector collector;
    yalo::VideoEncoderParam param;
    param.bitrate = 400;
    param.keyFrameInterval = 30;
    EXPECT_TRUE(encoder->init(&collector, param));
    std::unique_ptr<yalo::VideoFrameImpl> picture(yalo::VideoFrameImpl::createWithSize(160, 96));
    for (int i = 0; i < frames; ++i) {
        // Rows are stride apart but only 160 wide. Row 95 of frame 7 gets 190 + 63 = 253, so a
        // clip of eight frames stays below the wrap at 256.
        for (int row = 0; row < 96; ++row)
            memset(picture->MutableDataY() + row * picture->StrideY(), (row * 2 + i * 9) & 0xFF, 160);
        memset(picture->MutableDataU(), 90 + i, picture->StrideU() * 48);
        memset(picture->MutableDataV(), 160 - i, picture->StrideV() * 48);
        encoder->encode(picture.get(), i * 50);
    }
    encoder->stop();
    delete encoder;
    return collector.units;
}

// The SEI as the first-generation publisher writes it: payload unescaped.
Bytes withSideInformation(const Bytes& accessUnit, const Bytes& info) {
    // The size is a single byte here, so |info| may hold at most 238 bytes: from 255 on, SEI needs
    // a further size byte. Nine bytes of info give 25.
    Bytes out = {0, 0, 0, 1, 0x06, 0x05, static_cast<uint8_t>(info.size() + 16)};
    out.insert(out.end(), kFirstUuid, kFirstUuid + 16);
    out.insert(out.end(), info.begin(), info.end());
    // Keeps the unit's length even, start code not counted: nine bytes of info make 28, so 00 80
    // follows; ten make 29, so 80 alone does.
    if ((out.size() - 4) % 2) {
        out.push_back(0x80);
    } else {
        out.push_back(0x00);
        out.push_back(0x80);
    }
    out.insert(out.end(), accessUnit.begin(), accessUnit.end());
    return out;
}

class Pictures : public yrtc::YaloReceiveCallback {
public:
    Pictures() : yrtc::YaloReceiveCallback("s1", nullptr) {}
    int32_t FrameToRender(webrtc::VideoFrame& frame) override {
        const webrtc::VideoFrameBuffer& b = *frame.video_frame_buffer();
        Bytes y;
        // Copies only the visible width, so stride padding can't make equal pictures differ.
        for (int row = 0; row < b.height(); ++row) y.insert(y.end(), b.DataY() + row * b.StrideY(),
                                                           b.DataY() + row * b.StrideY() + b.width());
        lumas.push_back(y);
        return 0;
    }
    std::vector<Bytes> lumas;
};

// Uses a fresh decoder for each call, so no reference picture from one run can hide damage in the
// next.
std::vector<Bytes> decodeAll(const std::vector<Bytes>& frames) {
    Pictures pictures;
    yrtc::YaloDecodedFrameCallback callback(nullptr, nullptr);
    callback.setReceiveCallback(&pictures);
    yrtc::YaloVideoDecoder decoder("s1", 250);
    decoder.RegisterDecodeCompleteCallback(&callback);
    decoder.InitDecode(nullptr, 4);
    uint32_t ts = 0;
    for (const Bytes& f : frames) {
        Bytes storage(f.begin(), f.end());
        storage.resize(f.size() + 8);
        webrtc::EncodedImage image(storage.data(), f.size(), storage.size());
        decoder.decodeFrame(image, 0, 0, ts += 3000, 0, 0);
    }
    return pictures.lumas;
}

TEST(SeiRealCodecTest, StartCodeLookalikesInSideInformationDecodeCleanly) {
    const std::vector<Bytes> clip = encodeClip(8);
    ASSERT_EQ(clip.size(), 8u);
    const std::vector<Bytes> reference = decodeAll(clip);
    ASSERT_EQ(reference.size(), 8u);

    // The first record imitates a three-byte start code and an IDR slice (0x65, type 5), the
    // second a four-byte one and a parameter set (0x67, type 7).
    const Bytes infos[] = {{0x10, 0, 0, 1, 0x00, 0x00, 0x01, 0x65, 0x88},
                           {0x10, 0, 0, 2, 0x00, 0x00, 0x00, 0x01, 0x67, 0x42}};
    for (const Bytes& info : infos) {
        std::vector<Bytes> frames;
        for (const Bytes& au : clip) frames.push_back(withSideInformation(au, info));
        g_avErrors = 0;
        av_log_set_callback(countErrors);
        const std::vector<Bytes> decoded = decodeAll(frames);
        // The log callback is process-wide, so it is put back before the checks.
        av_log_set_callback(av_log_default_callback);
        EXPECT_EQ(g_avErrors.load(), 0);
        EXPECT_EQ(decoded, reference);
    }
}

}  // namespace
