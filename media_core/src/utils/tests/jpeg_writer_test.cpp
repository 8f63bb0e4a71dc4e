#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "jpeg_test_support.h"
#include "jpeg_writer.h"

namespace {

std::vector<uint8_t> encode(const I420Picture& p, int quality) {
    std::vector<uint8_t> out;
    const int n = Utils::encodeI420ToJpeg(p.y.data(), p.u.data(), p.v.data(), p.width, p.height, quality, p.stride,
                                          out);
    EXPECT_EQ(size_t(n), out.size());
    return out;
}

// PSNR of the decoded picture against the source, all three components at
// full resolution (the source chroma repeated over its 2x2 pixels).
double psnr(const I420Picture& p, const Decoded& d) {
    double se = 0;
    for (int r = 0; r < p.height; ++r)
        for (int c = 0; c < p.width; ++c) {
            const uint8_t* px = &d.ycc[(size_t(r) * d.width + c) * 3];
            const int src[3] = {p.y[size_t(r) * p.stride + c], p.u[size_t(r / 2) * p.chromaStride + c / 2],
                                p.v[size_t(r / 2) * p.chromaStride + c / 2]};
            for (int k = 0; k < 3; ++k) se += double(px[k] - src[k]) * (px[k] - src[k]);
        }
    const double mse = se / (3.0 * p.width * p.height);
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

size_t findMarker(const std::vector<uint8_t>& j, uint8_t marker) {
    for (size_t i = 0; i + 1 < j.size(); ++i)
        if (j[i] == 0xFF && j[i + 1] == marker) return i;
    return std::string::npos;
}

}  // namespace

TEST(JpegWriter, HeadersAndTablesAtQuality100) {
    const auto j = encode(I420Picture::natural(640, 480), 100);
    ASSERT_GT(j.size(), 623u);
    EXPECT_EQ(j[0], 0xFF);
    EXPECT_EQ(j[1], 0xD8);
    const uint8_t app0[] = {0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
    EXPECT_EQ(0, memcmp(&j[2], app0, sizeof app0));
    for (int t = 0; t < 2; ++t) {  // two DQT segments of all ones
        const size_t at = 20 + t * 69;
        EXPECT_EQ(j[at], 0xFF);
        EXPECT_EQ(j[at + 1], 0xDB);
        EXPECT_EQ(j[at + 3], 67);
        EXPECT_EQ(j[at + 4], t);
        for (int i = 0; i < 64; ++i) ASSERT_EQ(j[at + 5 + i], 1) << "table " << t << " entry " << i;
    }
    const uint8_t sof[] = {0xFF, 0xC0, 0, 17, 8, 0x01, 0xE0, 0x02, 0x80, 3, 1, 0x11, 0, 2, 0x11, 1, 3, 0x11, 1};
    EXPECT_EQ(0, memcmp(&j[158], sof, sizeof sof));
    // Four DHT segments, 432 bytes together: DC0, DC1, AC0, AC1.
    const uint8_t classes[] = {0x00, 0x01, 0x10, 0x11};
    const int lengths[] = {31, 31, 181, 181};
    size_t at = 177;
    for (int k = 0; k < 4; ++k) {
        ASSERT_EQ(j[at], 0xFF);
        ASSERT_EQ(j[at + 1], 0xC4);
        EXPECT_EQ((j[at + 2] << 8) | j[at + 3], lengths[k]);
        EXPECT_EQ(j[at + 4], classes[k]);
        at += 2 + lengths[k];
    }
    EXPECT_EQ(at, 609u);
    const uint8_t sos[] = {0xFF, 0xDA, 0, 12, 3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0};
    EXPECT_EQ(0, memcmp(&j[609], sos, sizeof sos));
    EXPECT_EQ(j[j.size() - 2], 0xFF);
    EXPECT_EQ(j[j.size() - 1], 0xD9);

    // Lower quality scales the tables the IJG way: 50 keeps the base table.
    const auto q50 = encode(I420Picture::natural(64, 64), 50);
    EXPECT_EQ(q50[25], 16);  // luminance DC
    EXPECT_EQ(q50[26], 11);  // zigzag 1 = natural (0,1)
    EXPECT_EQ(q50[27], 12);  // zigzag 2 = natural (1,0)
    EXPECT_EQ(q50[20 + 69 + 5], 17);
    const auto q0 = encode(I420Picture::natural(64, 64), 0);  // counts as 1: scale 5000
    EXPECT_EQ(q0[25], 255);
}

// A flat grey picture codes every block as "DC difference 0, end of block":
// 14 bits per MCU, so the scan length tells the number of MCUs.
TEST(JpegWriter, GreyPictureCodesOneMcuPerBlockPosition) {
    struct Case { int w, h, mcus; };
    for (const Case& c : {Case{640, 480, 4800}, Case{120, 90, 15 * 12}, Case{642, 480, 81 * 60}, Case{8, 8, 1}}) {
        const auto j = encode(I420Picture::grey(c.w, c.h), 100);
        const size_t scanBits = size_t(c.mcus) * 14;
        EXPECT_EQ(j.size(), 623 + (scanBits + 7) / 8 + 2) << c.w << "x" << c.h;
        EXPECT_EQ(findMarker(j, 0xDA), 609u);
        EXPECT_EQ(j[623], 0x28);  // 00 1010 00 = DC cat 0, EOB (luma), DC cat 0 ...
    }
}

TEST(JpegWriter, DecodesCloseToSourceForAnySize) {
    struct Case { int w, h, quality; double minPsnr; };
    const Case cases[] = {
        {640, 480, 100, 40}, {120, 90, 100, 40}, {642, 480, 100, 40}, {641, 481, 100, 40},
        {1, 1, 100, 40},     {17, 9, 100, 40},   {640, 480, 75, 30},
    };
    for (const Case& c : cases) {
        const auto src = I420Picture::natural(c.w, c.h);
        const auto j = encode(src, c.quality);
        const Decoded d = decodeJpeg(j);
        ASSERT_TRUE(d.ok) << c.w << "x" << c.h;
        EXPECT_EQ(d.warnings, 0) << c.w << "x" << c.h;
        ASSERT_EQ(d.width, c.w);
        ASSERT_EQ(d.height, c.h);
        ASSERT_EQ(d.components, 3);
        EXPECT_GT(psnr(src, d), c.minPsnr) << c.w << "x" << c.h << " q" << c.quality;
    }
}

TEST(JpegWriter, PaddedStrideIsHonoured) {
    auto src = I420Picture::natural(100, 60);
    // Same picture with a Y stride of 128 (chroma 64).
    I420Picture padded(100, 60);
    padded.stride = 128;
    padded.chromaStride = 64;
    padded.y.assign(size_t(128) * 60, 0xEE);
    padded.u.assign(size_t(64) * 30, 0xEE);
    padded.v.assign(size_t(64) * 30, 0xEE);
    for (int r = 0; r < 60; ++r) memcpy(&padded.y[r * 128], &src.y[r * 100], 100);
    for (int r = 0; r < 30; ++r) {
        memcpy(&padded.u[r * 64], &src.u[r * 50], 50);
        memcpy(&padded.v[r * 64], &src.v[r * 50], 50);
    }
    EXPECT_EQ(encode(src, 100), encode(padded, 100));
}

TEST(JpegWriter, NoisyPicturesNeverOverrunTheBuffer) {
    for (const auto& size : {std::pair<int, int>{640, 480}, {120, 90}, {33, 17}}) {
        for (unsigned seed = 1; seed <= 3; ++seed) {
            const auto p = I420Picture::noise(size.first, size.second, seed);
            const size_t capacity = size_t(p.width) * p.height * 4;
            const size_t guard = 4096;
            std::vector<uint8_t> buf(capacity + guard, 0xA5);
            const int n = Utils::encodeI420ToJpeg(p.y.data(), p.u.data(), p.v.data(), p.width, p.height, 100,
                                                  p.stride, buf.data(), capacity);
            for (size_t i = capacity; i < buf.size(); ++i) ASSERT_EQ(buf[i], 0xA5) << "overrun at " << i;

            const auto full = encode(p, 100);
            ASSERT_GT(full.size(), 623u);
            if (full.size() <= capacity) {
                EXPECT_EQ(size_t(n), full.size());
            } else {
                EXPECT_EQ(n, 0);  // does not fit: refused, not truncated
            }
            const Decoded d = decodeJpeg(full);
            ASSERT_TRUE(d.ok);
            EXPECT_EQ(d.warnings, 0);
            EXPECT_GT(psnr(p, d), 40);
        }
    }
    // Full-range noise at quality 100 needs more than 4 bytes a pixel.
    const auto p = I420Picture::noise(640, 480, 9);
    EXPECT_GT(encode(p, 100).size(), size_t(640) * 480 * 4);
}

TEST(JpegWriter, SaveRefusesBadPathsAndWritesTheFile) {
    const auto p = I420Picture::natural(64, 48);
    const char* home = getenv("XDG_DATA_HOME");
    const std::string dir = home ? home : "/tmp";
    std::string mk = "mkdir -p '" + dir + "'";
    ASSERT_EQ(0, system(mk.c_str()));
    for (const char* bad : {static_cast<const char*>(nullptr), "", "a.j", "/no/such/folder/x.jpg"}) {
        EXPECT_EQ(-1, Utils::saveI420AsJpeg(bad, p.y.data(), p.u.data(), p.v.data(), 64, 48, 64));
    }
    const std::string path = dir + "/snap.jpg";
    ASSERT_EQ(0, Utils::saveI420AsJpeg(path.c_str(), p.y.data(), p.u.data(), p.v.data(), 64, 48, 64));
    FILE* f = fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::vector<uint8_t> file(1 << 20);
    file.resize(fread(file.data(), 1, file.size(), f));
    fclose(f);
    EXPECT_EQ(file, encode(p, 100));
}

// The encoder's bytes are pinned: sizes and FNV-1a digests recorded from the
// scalar writer, so a faster road (vector DCT transposes, zero masks, four
// bytes out at once) must write the very same file, stuffed 0xFF bytes, odd
// sizes, padded strides and the lowest and highest qualities included.
TEST(JpegWriter, BytesStayAsRecorded) {
    struct Case {
        int w, h, pad, quality;
        bool noise;
        size_t size;
        uint64_t digest;
    } cases[] = {
        {1280, 720, 0, 100, false, 2817387, 0x5573a554068ba986ull}, {640, 480, 0, 75, true, 413519, 0x2954cbd2ea9871e2ull},
        {33, 65, 5, 90, true, 5170, 0x08c5641a3861a276ull},          {17, 9, 0, 1, true, 702, 0x5207d7910825e27aull},
        {100, 37, 3, 100, true, 17867, 0x1d4d01c3027a87b5ull},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " q" + std::to_string(c.quality));
        std::mt19937 rng(static_cast<unsigned>(c.w * 31 + c.h));
        const int stride = c.w + c.pad, cs = (stride + 1) / 2;
        std::vector<uint8_t> y(size_t(stride) * c.h), u(size_t(cs) * ((c.h + 1) / 2)), v(u.size());
        for (size_t i = 0; i < y.size(); ++i)
            y[i] = c.noise ? uint8_t(rng()) : uint8_t((i * 7 + i / stride * 3) % 251);
        for (size_t i = 0; i < u.size(); ++i) u[i] = uint8_t(rng()), v[i] = c.noise ? uint8_t(rng()) : uint8_t(100 + i % 50);
        std::vector<uint8_t> out;
        ASSERT_GT(Utils::encodeI420ToJpeg(y.data(), u.data(), v.data(), c.w, c.h, c.quality, stride, out), 0);
        uint64_t h = 1469598103934665603ull;
        for (uint8_t b : out) h = (h ^ b) * 1099511628211ull;
        EXPECT_EQ(out.size(), c.size);
        EXPECT_EQ(h, c.digest);
    }
}

namespace {

// A camera-like picture with a fine texture and a patch of full-range noise
// (long codes, 0xFF bytes to stuff), on a Y stride of width + pad.
struct TexturedPicture {
    int stride;
    std::vector<uint8_t> y, u, v;
    TexturedPicture(int w, int h, int pad) : stride(w + pad) {
        const int cs = (stride + 1) / 2, ch = (h + 1) / 2;
        y.resize(size_t(stride) * h);
        u.resize(size_t(cs) * ch);
        v.resize(u.size());
        std::mt19937 rng(static_cast<unsigned>(w * 131 + h));
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < stride; ++c) {
                const bool patch = r < h / 3 && c < w / 4;
                const int ring = ((r - h / 2) * (r - h / 2) + (c - w / 3) * (c - w / 3)) < (h * h / 9) ? 40 : 0;
                y[size_t(r) * stride + c] = patch ? uint8_t(rng())
                                                  : uint8_t(30 + (c * 120) / w + (r * 60) / h + ring + (r * 7 + c * 3) % 11);
            }
        for (int r = 0; r < ch; ++r)
            for (int c = 0; c < cs; ++c) {
                const bool patch = r < ch / 3 && c < cs / 4;
                u[size_t(r) * cs + c] = patch ? uint8_t(rng()) : uint8_t(90 + (c * 60) / cs + (r * 5 + c) % 7);
                v[size_t(r) * cs + c] = patch ? uint8_t(rng()) : uint8_t(160 - (r * 50) / ch);
            }
    }
};

uint64_t fnv1a64(const std::vector<uint8_t>& bytes) {
    uint64_t h = 1469598103934665603ull;
    for (uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
    return h;
}

// Puts the writer back on its own choice of block transform.
struct TransformChoice {
    ~TransformChoice() { Utils::selectJpegTransform(Utils::JpegTransform::Auto); }
};

}  // namespace

// Every size class (one pixel, one block, widths and heights short of a block
// or of a 2x2 chroma pair, padded strides, a 720p frame) at the lowest, the
// middle, the usual and the highest quality: the bytes are pinned by size and
// FNV-1a 64 digest, so no faster road may change a single bit of the file.
// Each block transform the processor runs must write them: the baseline one
// (SSE2) and, where the processor has it, AVX2.
TEST(JpegWriter, BytesStayAsRecordedForEverySizeAndQuality) {
    struct Size { int w, h, pad; };
    const Size sizes[] = {{1, 1, 0}, {8, 8, 0}, {7, 5, 0}, {17, 9, 3}, {33, 65, 5}, {100, 37, 0}, {250, 130, 6},
                          {1280, 720, 0}};
    const int qualities[] = {1, 50, 75, 100};
    // size, digest per (size, quality), in the order above.
    const std::pair<size_t, uint64_t> expected[][4] = {
        {{628, 0x6420dbedd75924bfull}, {630, 0xb550bba781feedbcull}, {631, 0x8c9643a79c7f5900ull}, {633, 0xbbfa0b7225f787f7ull}},
        {{628, 0xa50526d9166a3677ull}, {655, 0x4ed2de2542df63ddull}, {668, 0x6c6e98e539e0cc05ull}, {820, 0x224e042bb20a3919ull}},
        {{628, 0xadfa16b2c5da3f1cull}, {648, 0x71554003df1a400eull}, {660, 0xf856323f0d66dfc3ull}, {801, 0xbbcc5d45253746e5ull}},
        {{640, 0x80591884e953cbbfull}, {693, 0xcff1c8beee544ef5ull}, {721, 0x405ccf42e34459d0ull}, {1014, 0x9b22f9db070db3e6ull}},
        {{755, 0x21af759356508d12ull}, {1088, 0x1c16f1d1938c2e63ull}, {1309, 0x089a07a04d137841ull}, {3951, 0xe4143046f3094e1dull}},
        {{820, 0x71f66f98c860cab7ull}, {1329, 0x5847283ed8aceb4aull}, {1712, 0x32b54ed61cc2cb25ull}, {6526, 0x9447fff11c64c669ull}},
        {{2294, 0x44cd8cfe9907d588ull}, {5139, 0xac16d579d4bb1258ull}, {7777, 0x90a432dc49f8c2d0ull}, {44964, 0x74942e680127f4bbull}},
        {{45214, 0xa8cdaca7a2833d13ull}, {100080, 0x8a6229c6db61c41aull}, {159068, 0xa30537dfa821333aull}, {1100526, 0x6d7374a0f6b66c63ull}},
    };
    const TransformChoice restore;
    std::vector<Utils::JpegTransform> transforms = {Utils::JpegTransform::Baseline};
    if (Utils::selectJpegTransform(Utils::JpegTransform::Avx2)) transforms.push_back(Utils::JpegTransform::Avx2);
    for (const Utils::JpegTransform transform : transforms) {
        ASSERT_TRUE(Utils::selectJpegTransform(transform));
        const char* name = transform == Utils::JpegTransform::Avx2 ? "AVX2 " : "baseline ";
        for (size_t s = 0; s < std::size(sizes); ++s) {
            const Size& z = sizes[s];
            const TexturedPicture p(z.w, z.h, z.pad);
            for (size_t k = 0; k < std::size(qualities); ++k) {
                SCOPED_TRACE(name + std::to_string(z.w) + "x" + std::to_string(z.h) + " q" +
                             std::to_string(qualities[k]));
                std::vector<uint8_t> out;
                ASSERT_GT(Utils::encodeI420ToJpeg(p.y.data(), p.u.data(), p.v.data(), z.w, z.h, qualities[k], p.stride,
                                                  out),
                          0);
                EXPECT_EQ(out.size(), expected[s][k].first);
                EXPECT_EQ(fnv1a64(out), expected[s][k].second);
            }
        }
    }
}

// Full-range noise (every coefficient size, long zero runs never) and flat
// grey (all zeros) through both transforms: the same bytes.
TEST(JpegWriter, Avx2TransformWritesTheBaselineBytes) {
    const TransformChoice restore;
    if (!Utils::selectJpegTransform(Utils::JpegTransform::Avx2)) GTEST_SKIP() << "the processor has no AVX2";
    for (const I420Picture& p : {I420Picture::noise(97, 61, 5), I420Picture::grey(24, 16), I420Picture::natural(320, 240)}) {
        for (int quality : {1, 75, 100}) {
            ASSERT_TRUE(Utils::selectJpegTransform(Utils::JpegTransform::Avx2));
            const auto wide = encode(p, quality);
            ASSERT_TRUE(Utils::selectJpegTransform(Utils::JpegTransform::Baseline));
            EXPECT_EQ(wide, encode(p, quality)) << p.width << "x" << p.height << " q" << quality;
        }
    }
}
