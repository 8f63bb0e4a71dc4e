/*
 * Checks the layout, ownership and arithmetic of the picture and sound frames without any media
 * device or file. Small helpers wrap the raw pointers from the factories in unique_ptr, so each
 * test frees its frames. Many sound tests let a frame borrow a local buffer and then read that
 * buffer directly, relying on in-place operations writing through to it. Odd sizes, padded strides
 * and values at the 16-bit limits are used where rounding, row steps or saturation matter.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <numeric>
#include <vector>

#include "VideoFrameImpl.h"

using yalo::AudioFrameImpl;
using yalo::VideoFrame;
using yalo::VideoFrameImpl;

namespace {

std::unique_ptr<VideoFrameImpl> sized(int w, int h) { return std::unique_ptr<VideoFrameImpl>(VideoFrameImpl::createWithSize(w, h)); }
// Without data the frame owns a zeroed buffer; with data it borrows, and the caller's array must
// outlive the frame.
std::unique_ptr<AudioFrameImpl> audio(int ch, int rate, int n, int16_t* data = nullptr) {
    return std::unique_ptr<AudioFrameImpl>(AudioFrameImpl::create(ch, rate, n, data));
}

bool allBytes(const uint8_t* p, size_t n, uint8_t v) {
    for (size_t i = 0; i < n; ++i) {
        if (p[i] != v) return false;
    }
    return true;
}

}  // namespace

TEST(VideoFrame, CreateWithSizeLaysOutOneZeroedBlock) {
    struct Case { int w, h, strideUV, chromaRows; };
    // The odd sizes prove the rounding up: 641x481 needs 321 chroma columns and 241 rows, and 1x1
    // still has one chroma sample per plane.
    for (const Case& c : {Case{640, 480, 320, 240}, Case{641, 481, 321, 241}, Case{1, 1, 1, 1}}) {
        auto f = sized(c.w, c.h);
        EXPECT_EQ(f->StrideY(), c.w);
        EXPECT_EQ(f->StrideU(), c.strideUV);
        EXPECT_EQ(f->StrideV(), c.strideUV);
        const int64_t size = VideoFrameImpl::blockSize(c.h, c.w, c.strideUV, c.strideUV);
        EXPECT_EQ(size, int64_t(c.w) * c.h + int64_t(c.chromaRows) * 2 * c.strideUV);
        EXPECT_EQ(f->DataY(), f->buffer());
        // U must follow Y directly, and V follow U, with no gap between the planes.
        EXPECT_EQ(f->DataU(), f->DataY() + c.h * c.w);
        EXPECT_EQ(f->DataV(), f->DataU() + c.chromaRows * c.strideUV);
        EXPECT_TRUE(allBytes(f->buffer(), size_t(size), 0));
    }
    // 640 * 480 is 307200 bytes of Y, plus 240 rows of 320 + 320 bytes, or 153600, for chroma.
    EXPECT_EQ(VideoFrameImpl::blockSize(480, 640, 320, 320), 460800);

    auto f = sized(640, 480);
    // Times start at -1 but the timestamp and value at 0; distinct numbers are then set to show
    // that no setter writes another's field.
    EXPECT_EQ(f->timestamp(), 0u);
    EXPECT_EQ(f->time_ms(), -1);
    EXPECT_EQ(f->time2_ms(), -1);
    EXPECT_EQ(f->value(), 0);
    f->set_timestamp(7);
    f->set_time_ms(8);
    f->set_time2_ms(9);
    f->set_value(10);
    EXPECT_EQ(f->timestamp(), 7u);
    EXPECT_EQ(f->time_ms(), 8);
    EXPECT_EQ(f->time2_ms(), 9);
    EXPECT_EQ(f->value(), 10);
}

TEST(VideoFrame, FillBlackPaintsYZeroAndChroma128) {
    auto f = sized(641, 481);
    f->fillBlack();
    // Strides equal the plane widths here, so each plane is one unbroken run of bytes and can be
    // checked without stepping over padding.
    EXPECT_TRUE(allBytes(f->DataY(), 641 * 481, 0));
    EXPECT_TRUE(allBytes(f->DataU(), 321 * 241, 128));
    EXPECT_TRUE(allBytes(f->DataV(), 321 * 241, 128));
}

TEST(VideoFrame, CopyFromReusesBlockForSameGeometryOnly) {
    const int w = 64, h = 48;
    std::vector<uint8_t> y(w * h), u(32 * 24), v(32 * 24);
    // The ramp wraps after 255, and with 64 bytes a row, neighbouring rows differ, so a misplaced
    // row is noticed.
    std::iota(y.begin(), y.end(), 0);
    std::fill(u.begin(), u.end(), 50);
    std::fill(v.begin(), v.end(), 200);
    auto f = sized(w, h);
    const uint8_t* block = f->buffer();
    f->copyFrom(w, h, w, 32, 32, y.data(), u.data(), v.data());
    // The same block address shows that equal geometry caused no new allocation.
    EXPECT_EQ(f->buffer(), block);
    EXPECT_EQ(0, memcmp(f->DataY(), y.data(), y.size()));
    EXPECT_EQ(f->DataU()[100], 50);
    EXPECT_EQ(f->DataV()[100], 200);

    // Two rows fewer is enough to force a new layout: U moves to 46 * 64 = 2944 and V follows 23 *
    // 32 = 736 bytes later.
    f->copyFrom(w, h - 2, w, 32, 32, y.data(), u.data(), v.data());
    EXPECT_EQ(f->height(), h - 2);
    EXPECT_EQ(f->DataY(), f->buffer());
    EXPECT_EQ(f->DataU(), f->buffer() + (h - 2) * w);
    EXPECT_EQ(f->DataV(), f->DataU() + (h - 2) / 2 * 32);
    EXPECT_EQ(0, memcmp(f->DataY(), y.data(), w * (h - 2)));
    EXPECT_EQ(f->DataV()[0], 200);

    // A frame over borrowed planes takes its own block when refilled.
    std::vector<uint8_t> by(w * h, 1), bu(32 * 24, 2), bv(32 * 24, 3);
    std::unique_ptr<VideoFrameImpl> borrowed(VideoFrameImpl::create(w, h, w, 32, 32, by.data(), bu.data(), bv.data()));
    // A null buffer() marks the borrowed state, while the plane getters return the caller's own
    // pointers.
    EXPECT_EQ(borrowed->buffer(), nullptr);
    EXPECT_EQ(borrowed->DataU(), bu.data());
    borrowed->copyFrom(w, h, w + 16, 40, 40, y.data(), u.data(), v.data());  // strides differ from the source's
    EXPECT_NE(borrowed->buffer(), nullptr);
    EXPECT_EQ(by[0], 1);  // the caller's planes are untouched
}

TEST(VideoFrame, CopyFrameKeepsPaddedStridesAndPixels) {
    // Three different strides, each wider than its plane, so mixing up two strides or taking a
    // width for a stride would move pixels.
    std::unique_ptr<VideoFrameImpl> src(VideoFrameImpl::createWithStrides(30, 21, 64, 32, 48));
    for (int r = 0; r < 21; ++r)
        for (int c = 0; c < 30; ++c) src->MutableDataY()[r * 64 + c] = uint8_t(r * 7 + c);
    // 21 rows and 30 columns of luma give 11 rows and 15 columns of chroma.
    for (int r = 0; r < 11; ++r)
        for (int c = 0; c < 15; ++c) {
            src->MutableDataU()[r * 32 + c] = uint8_t(r + c);
            // V falls while U rises, so swapped chroma planes would not compare equal.
            src->MutableDataV()[r * 48 + c] = uint8_t(255 - r - c);
        }
    std::shared_ptr<VideoFrame> copy = VideoFrameImpl::copyFrame(src.get());
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->width(), 30);
    EXPECT_EQ(copy->height(), 21);
    EXPECT_EQ(copy->StrideY(), 64);
    EXPECT_EQ(copy->StrideU(), 32);
    EXPECT_EQ(copy->StrideV(), 48);
    EXPECT_NE(copy->DataY(), src->DataY());
    // Compared row by row over the visible width only, since padding is no part of the picture.
    for (int r = 0; r < 21; ++r) EXPECT_EQ(0, memcmp(copy->DataY() + r * 64, src->DataY() + r * 64, 30));
    for (int r = 0; r < 11; ++r) {
        EXPECT_EQ(0, memcmp(copy->DataU() + r * 32, src->DataU() + r * 32, 15));
        EXPECT_EQ(0, memcmp(copy->DataV() + r * 48, src->DataV() + r * 48, 15));
    }
}

TEST(AudioFrame, NewFrameDefaultsAndBorrowing) {
    auto a = audio(2, 48000, 960);
    EXPECT_EQ(a->id(), 0);
    EXPECT_EQ(a->timestamp(), 0u);
    EXPECT_EQ(a->time_ms(), -1);
    EXPECT_EQ(a->time2_ms(), -1);
    EXPECT_FALSE(a->voice_active());
    EXPECT_TRUE(a->ownsBuffer());
    EXPECT_EQ(a->samples(), 960);

    std::vector<int16_t> pcm(160, 5);
    auto b = audio(1, 16000, 160, pcm.data());
    EXPECT_EQ(b->data(), pcm.data());
    EXPECT_FALSE(b->ownsBuffer());
    // Muting works in place, so the zeros must appear in the borrowed vector itself.
    b->mute();
    EXPECT_EQ(pcm[10], 0);
}

TEST(AudioFrame, UpdateFrameRefillsOrZeroes) {
    auto a = audio(1, 16000, 160);
    std::vector<int16_t> src(320);
    std::iota(src.begin(), src.end(), -100);
    // 160 samples for each of 2 channels make 320 values, which differs from the present 160 and
    // forces a new buffer.
    a->updateFrame(3, 99, src.data(), 160, 32000, true, 2);
    EXPECT_EQ(a->samples(), 320);
    EXPECT_EQ(a->channels(), 2);
    EXPECT_EQ(a->sample_rate(), 32000);
    EXPECT_EQ(a->id(), 3);
    EXPECT_EQ(a->timestamp(), 99u);
    EXPECT_TRUE(a->voice_active());
    // 320 values of two bytes each are 640 bytes.
    EXPECT_EQ(0, memcmp(a->data(), src.data(), 640));

    // Null data means silence: the frame takes the new count of 80 and is filled with zeros.
    a->updateFrame(4, 100, nullptr, 80, 16000, false, 1);
    EXPECT_EQ(a->samples(), 80);
    for (int i = 0; i < 80; ++i) ASSERT_EQ(a->data()[i], 0);

    // A count of 0 keeps the buffer and the count.
    int16_t* before = a->data();
    a->updateFrame(5, 101, src.data(), 0, 16000, false, 1);
    EXPECT_EQ(a->data(), before);
    EXPECT_EQ(a->samples(), 80);
}

TEST(AudioFrame, MixSaturatesCopiesOrRefuses) {
    // Into an empty frame: an exact copy that keeps its own id.
    std::vector<int16_t> src{1, -2, 3, -4};
    auto other = audio(2, 8000, 4, src.data());
    other->set_timestamp(77);
    // A count of 0 creates no buffer, which is the state in which mix copies instead of adding.
    auto empty = audio(2, 8000, 0);
    empty->set_id(42);
    ASSERT_TRUE(empty->mix(*other));
    EXPECT_EQ(empty->id(), 42);
    EXPECT_EQ(empty->timestamp(), 77u);
    ASSERT_EQ(empty->samples(), 4);
    EXPECT_EQ(std::vector<int16_t>(empty->data(), empty->data() + 4), src);
    // The copy must have its own storage, so later changes to the source cannot reach it.
    EXPECT_NE(empty->data(), src.data());

    std::vector<int16_t> a{30000, -30000, 100, -5}, b{10000, -10000, -100, 5};
    auto fa = audio(1, 8000, 4, a.data());
    auto fb = audio(1, 8000, 4, b.data());
    ASSERT_TRUE(fa->mix(*fb));
    // The sums 40000 and -40000 stop at the 16-bit limits. The result is read from the vector
    // because the frame borrows it.
    EXPECT_EQ(a, (std::vector<int16_t>{32767, -32768, 0, 0}));

    // Only the rate differs; the refusal must come before any sample is changed.
    auto otherRate = audio(1, 16000, 4, b.data());
    std::vector<int16_t> keep = a;
    EXPECT_FALSE(fa->mix(*otherRate));
    EXPECT_EQ(a, keep);
}

// Gains from 0 to 1 run the loop without the clamp, while 2, -1 and 1e30 run the clamped one.
// -32768 times -1 is 32768, one too many for 16 bits, so it becomes 32767.
TEST(AudioFrame, ScaleTruncatesAndSaturates) {
    struct Case { int16_t in; float gain; int16_t out; };
    const Case cases[] = {
        {3, 0.5f, 1},          {-3, 0.5f, -1},        {1000, 2.0f, 2000},  {20000, 2.0f, 32767},
        {-20000, 2.0f, -32768}, {32767, 1.0f, 32767}, {-32768, -1.0f, 32767}, {100, 1e30f, 32767},
        {-7, 0.0f, 0},
    };
    for (const Case& c : cases) {
        // The frame borrows this copy, so the scaled value can be read straight from it.
        int16_t s = c.in;
        auto f = audio(1, 8000, 1, &s);
        f->scale(c.gain);
        EXPECT_EQ(s, c.out) << c.in << " x " << c.gain;
    }
}

TEST(AudioFrame, ToStereoAndToMonoKeepChannelCountTrue) {
    auto stereoAlready = audio(2, 16000, 320);
    EXPECT_FALSE(stereoAlready->toStereo());
    EXPECT_EQ(stereoAlready->channels(), 2);

    std::vector<int16_t> mono(160);
    std::iota(mono.begin(), mono.end(), -80);
    auto m = audio(1, 16000, 160, mono.data());
    ASSERT_TRUE(m->toStereo());
    EXPECT_EQ(m->channels(), 2);
    ASSERT_EQ(m->samples(), 320);
    // The frame began over the borrowed vector; the conversion must leave it owning the doubled
    // buffer, with the vector intact for the comparison below.
    EXPECT_TRUE(m->ownsBuffer());
    for (int i = 0; i < 160; ++i) {
        ASSERT_EQ(m->data()[2 * i], mono[i]);
        ASSERT_EQ(m->data()[2 * i + 1], mono[i]);
    }
    // The frame now has 2 channels, so a second call must refuse rather than double the samples
    // again.
    EXPECT_FALSE(m->toStereo());

    std::vector<int16_t> st(320);
    for (int i = 0; i < 160; ++i) {
        // Even pairs add up to 65534, which needs a 32-bit sum to average back to 32767; odd pairs
        // test the rounding of negative sums.
        st[2 * i] = int16_t(i % 2 ? -1 : 32767);
        st[2 * i + 1] = int16_t(i % 2 ? 0 : 32767);
    }
    auto s = audio(2, 16000, 320, st.data());
    ASSERT_TRUE(s->toMono());
    EXPECT_EQ(s->channels(), 1);
    ASSERT_EQ(s->samples(), 160);
    EXPECT_EQ(s->data()[0], 32767);
    EXPECT_EQ(s->data()[1], -1);  // (-1 + 0) >> 1
    EXPECT_FALSE(s->toMono());

    // A mono frame with no samples is refused as well, and its channel count must not change.
    auto none = audio(1, 16000, 0);
    EXPECT_FALSE(none->toStereo());
    EXPECT_EQ(none->channels(), 1);
}
