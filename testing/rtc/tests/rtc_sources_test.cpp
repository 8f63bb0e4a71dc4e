// The synthetic RTC sources: pictures at the set rate whose numbers survive an
// H.264 round trip through the codec library, 10 ms audio blocks at real
// rate (on a stepped clock), and the recording encoded-data sink.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "VideoFrameImpl.h"
#include "YaloMediaCodec.h"
#include "modules/video_capture/synthetic/synthetic_camera.h"
#include "ytesting/rtc_sources.h"
#include "ytesting/temp_dir.h"

namespace {

// The callback from fn() captures this, so the clock must stay in place and outlive the source
// that holds it; the tests declare it ahead of the source for that reason. Time moves when a test
// writes now, so nothing here waits for real time.
struct SteppedClock {
    int64_t now = 5000;
    ytesting::MsClock fn() {
        return [this] { return now; };
    }
};

// One set of planes is reused for successive pictures. Each plane has 1920 * 1080 bytes, chroma
// included, so a picture fits as long as stride times rows stays within that.
struct Picture {
    std::vector<uint8_t> y, u, v;
    int width = 0, height = 0, yStride = 0, uStride = 0, vStride = 0, timestamp = 0;
    bool got = false;
    Picture() : y(1920 * 1080), u(1920 * 1080), v(1920 * 1080) {}
    bool fetch(yrtc::ExtVideoSource& src) {
        // Cleared first, so a true left from the previous picture cannot pass for a new one.
        got = false;
        src.getVideoFrame(&width, &height, y.data(), &yStride, u.data(), &uStride, v.data(), &vStride, &timestamp,
                          &got);
        return got;
    }
};

struct AnnexBSink : yalo::VideoEncoderCallback {
    std::vector<std::vector<uint8_t>> units;
    // Each callback becomes one entry, so units.size() counts callbacks. The bytes are copied
    // because they are decoded later, after the encoder has stopped.
    void onEncodedVideoPkt(const uint8_t* d, int n, uint32_t, int, int) override { units.emplace_back(d, d + n); }
};

struct NumberSink : yalo::VideoDecoderCallback {
    std::vector<int64_t> numbers;
    // Reads the number out of the decoded luma at once instead of keeping the frame. The order of
    // numbers is therefore the order in which pictures left the decoder.
    void OnDecoded(yalo::VideoFrame* f) override {
        numbers.push_back(webrtc::videocapturemodule::ReadSyntheticPictureNumber(f->DataY(), f->StrideY(), f->width(),
                                                                                 f->height()));
    }
};

// Writes a 44-byte header and 16-bit PCM. pcm is interleaved, so its size counts values of both
// channels when there are two, not frames. Integers go out in the host's byte order, and WAV
// expects little-endian. A failed ASSERT_NE leaves this helper but not the test that called it.
void writeWav(const std::string& path, int rate, int channels, const std::vector<int16_t>& pcm) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    auto u32 = [&](uint32_t v) { std::fwrite(&v, 4, 1, f); };
    auto u16 = [&](uint16_t v) { std::fwrite(&v, 2, 1, f); };
    const uint32_t bytes = uint32_t(pcm.size() * 2);
    std::fwrite("RIFF", 1, 4, f);
    // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36 plus the samples. 700 stereo
    // frames are 2800 bytes, so 2836 is written.
    u32(36 + bytes);
    std::fwrite("WAVEfmt ", 1, 8, f);
    u32(16);
    u16(1);
    u16(uint16_t(channels));
    u32(uint32_t(rate));
    // Bytes per second, then bytes per frame: 48000 Hz stereo gives 192000 and 4.
    u32(uint32_t(rate * channels * 2));
    u16(uint16_t(channels * 2));
    u16(16);
    std::fwrite("data", 1, 4, f);
    u32(bytes);
    std::fwrite(pcm.data(), 2, pcm.size(), f);
    std::fclose(f);
}

}  // namespace

TEST(SyntheticVideoSource, PicturesAtTheSetRateSurviveAnH264RoundTrip) {
    SteppedClock clock;
    ytesting::SyntheticVideoSource src(640, 360, 20, clock.fn());
    Picture p;
    std::vector<int> times;
    std::vector<std::shared_ptr<yalo::VideoFrame>> frames;
    for (int t = 0; t < 1000; t += 5) {  // one second polled every 5 ms
        clock.now = 5000 + t;
        if (!p.fetch(src)) continue;
        EXPECT_EQ(p.width, 640);
        EXPECT_EQ(p.height, 360);
        times.push_back(p.timestamp);
        std::unique_ptr<yalo::VideoFrameImpl> view(yalo::VideoFrameImpl::create(
            p.width, p.height, p.yStride, p.uStride, p.vStride, p.y.data(), p.u.data(), p.v.data()));
        // The next fetch is given the same planes of p, so a frame kept for encoding after the
        // loop needs its own copy.
        frames.push_back(yalo::VideoFrameImpl::copyFrame(view.get()));
        EXPECT_FALSE(p.fetch(src)) << "a second picture at the same time";
    }
    // At 20 pictures a second one is due every 50 ms: at 0, 50 and so on up to 950, which makes 20
    // within the polled second.
    ASSERT_EQ(times.size(), 20u);
    for (size_t i = 0; i < times.size(); ++i) EXPECT_EQ(times[i], 5000 + int(i) * 50);

    AnnexBSink encoded;
    std::unique_ptr<yalo::IYaloVideoEncoder> enc(getYaloMediaCodec()->createVideoEncoder(yalo::kCodecH264AccessUnit));
    ASSERT_TRUE(enc);
    yalo::VideoEncoderParam param;
    param.bitrate = 1500;
    param.keyFrameInterval = 40;
    ASSERT_TRUE(enc->init(&encoded, param));
    for (size_t i = 0; i < frames.size(); ++i) enc->encode(frames[i].get(), times[i]);
    // Stopped before the units are counted, so one that comes out as late as stop() is still
    // included.
    enc->stop();
    ASSERT_EQ(encoded.units.size(), frames.size());

    NumberSink decoded;
    std::unique_ptr<yalo::IYaloVideoDecoder> dec(getYaloMediaCodec()->createVideoDecoder(yalo::kCodecH264Decoder));
    ASSERT_TRUE(dec && dec->init(&decoded));
    for (const auto& u : encoded.units) EXPECT_EQ(dec->decode(u.data(), int(u.size())), 1);
    dec->stop();
    ASSERT_EQ(decoded.numbers.size(), frames.size());
    // Equal counts alone would miss a picture that was repeated while another was lost, or two
    // that changed places. The number drawn into each picture shows both.
    for (size_t i = 0; i < decoded.numbers.size(); ++i) EXPECT_EQ(decoded.numbers[i], int64_t(i));
}

TEST(SyntheticVideoSource, SlowReaderSkipsMissedPicturesInsteadOfABurst) {
    SteppedClock clock;
    ytesting::SyntheticVideoSource src(320, 240, 10, clock.fn());
    Picture p;
    ASSERT_TRUE(p.fetch(src));  // number 0 at the start
    // At 10 pictures a second the period is 100 ms, so 1000 ms later number 10 is due and numbers
    // 1 to 9 have been missed.
    clock.now += 1000;          // ten pictures were due meanwhile
    ASSERT_TRUE(p.fetch(src));
    EXPECT_EQ(webrtc::videocapturemodule::ReadSyntheticPictureNumber(p.y.data(), p.yStride, p.width, p.height), 10);
    EXPECT_EQ(p.timestamp, 5000 + 1000);
    EXPECT_FALSE(p.fetch(src));
    // Counts pictures handed out, not picture numbers: 2, although the last number is 10.
    EXPECT_EQ(src.delivered(), 2);
    // What was handed out, and when: the skipped pictures never were.
    EXPECT_EQ(src.handedOutAtMs(0), 5000);
    EXPECT_EQ(src.handedOutAtMs(10), 6000);
    // -1 stands both for a skipped number (5) and for one that is not due yet (11).
    EXPECT_EQ(src.handedOutAtMs(5), -1);
    EXPECT_EQ(src.handedOutAtMs(11), -1);
    // Both ends of the range belong to it: 0 to 10 finds pictures 0 and 10, 1 to 9 finds none, and
    // 10 to 20 finds picture 10.
    EXPECT_EQ(src.handedOutIn(0, 10), 2);
    EXPECT_EQ(src.handedOutIn(1, 9), 0);
    EXPECT_EQ(src.handedOutIn(10, 20), 1);
}

TEST(SyntheticAudioSource, HundredBlocksOfTenMsPerSecondWithCaptureTimes) {
    SteppedClock clock;
    ytesting::SyntheticAudioSource src(48000, 1, clock.fn());
    // 10 ms at 48000 Hz in one channel is 480 values.
    ASSERT_EQ(src.blockValues(), 480);
    std::vector<int16_t> block(480);
    std::vector<int16_t> all;
    std::vector<int> times;
    int ts = 0;
    for (int t = 0; t < 1000; ++t) {
        clock.now = 5000 + t;
        EXPECT_EQ(src.getAudioFrame(block.data(), 480, &ts, false, 1), 0);  // not taken: stays queued
        int n;
        // Drains what is due at this millisecond. The call above with false must not have used up
        // the block, or the count of 100 below would fall short.
        while ((n = src.getAudioFrame(block.data(), 480, &ts, true, 1)) > 0) {
            ASSERT_EQ(n, 480);
            times.push_back(ts);
            all.insert(all.end(), block.begin(), block.end());
        }
    }
    ASSERT_EQ(times.size(), 100u);
    for (size_t i = 0; i < times.size(); ++i) EXPECT_EQ(times[i], 5000 + int(i) * 10);
    // 440 Hz: 880 sign changes per second, continuous across blocks
    int crossings = 0, peak = 0;
    for (size_t i = 1; i < all.size(); ++i) {
        // Zero counts as positive, so a wave that lands exactly on zero is still counted once per
        // change of sign. A block holds 4.4 periods; a wave restarted at phase zero in each block
        // would give 8 changes a block, about 800 in all, and fail the check below.
        if ((all[i - 1] < 0) != (all[i] < 0)) ++crossings;
        peak = std::max(peak, std::abs(int(all[i])));
    }
    EXPECT_NEAR(crossings, 880, 2);
    EXPECT_NEAR(peak, 8000, 10);

    // a smaller request is never overrun; a reader an hour late gets at most a second
    clock.now += 3600 * 1000;
    // The buffer is longer than the request and filled with 7, so a write past value 100 would
    // show at small[100].
    std::vector<int16_t> small(200, 7);
    EXPECT_EQ(src.getAudioFrame(small.data(), 100, &ts, true, 1), 100);
    EXPECT_EQ(small[100], 7);
    int left = 0;
    while (src.getAudioFrame(block.data(), 480, &ts, true, 1) > 0) ++left;
    // A second of backlog is 100 blocks. The short read used up one of them, which leaves 99.
    EXPECT_EQ(left, 99);
    // Block times lie on a 10 ms grid from the start. The clock stands at 3605999, so the newest
    // block is stamped 3605990.
    EXPECT_EQ(ts, 5000 + (int(clock.now) - 5000) / 10 * 10);  // the newest block
}

TEST(SyntheticAudioSource, WavFileLoopsAtTheSetChannelCount) {
    ytesting::TempDir dir("rtcsrc");
    const std::string path = dir.file("ramp.wav");
    std::vector<int16_t> stereo;
    for (int i = 0; i < 700; ++i) {  // 700 frames: blocks cross the loop point
        stereo.push_back(int16_t(i));
        // The channels differ by 2, so their mean is i + 1 and a mono source that took just one
        // channel would be caught.
        stereo.push_back(int16_t(i + 2));
    }
    writeWav(path, 48000, 2, stereo);
    SteppedClock clock;
    ytesting::SyntheticAudioSource src(48000, 1, clock.fn());
    EXPECT_FALSE(src.loadWav(dir.file("missing.wav")));
    // A file whose rate differs from the source's is refused rather than resampled.
    ytesting::SyntheticAudioSource wrongRate(16000, 1, clock.fn());
    EXPECT_FALSE(wrongRate.loadWav(path));
    ASSERT_TRUE(src.loadWav(path));
    std::vector<int16_t> a(480), b(480);
    int ts = 0;
    ASSERT_EQ(src.getAudioFrame(a.data(), 480, &ts, true, 1), 480);
    // Makes the second block due. It starts at file frame 480, so b[219] is the last frame, 699,
    // and b[220] is frame 0 again.
    clock.now += 10;
    ASSERT_EQ(src.getAudioFrame(b.data(), 480, &ts, true, 1), 480);
    for (int i = 0; i < 480; ++i) EXPECT_EQ(a[size_t(i)], i + 1) << i;  // mono: mean of the two channels
    EXPECT_EQ(b[0], 480 + 1);
    EXPECT_EQ(b[219], 699 + 1);
    EXPECT_EQ(b[220], 0 + 1);  // looped
}

TEST(RecordingEncodedSink, KeepsCopiesOfWhatItWasGiven) {
    ytesting::RecordingEncodedSink sink;
    std::vector<uint8_t> frame = {0x67, 1, 2, 0x68, 3, 0x65, 4, 5, 6};
    // Three units start at bytes 0, 3 and 5: 0x67 1 2, then 0x68 3, then 0x65 4 5 6.
    std::vector<int> offsets = {0, 3, 5};
    sink.onEncodedVideo(frame.data(), int(frame.size()), 3, offsets.data(), 1234, 1);
    std::vector<uint8_t> adts = {0xFF, 0xF1, 9, 9};
    sink.onEncodedAudio(adts.data(), int(adts.size()), 1240);
    // The caller's buffers are wiped before the sink is read, so a sink that had kept pointers
    // would now show zeros.
    frame.assign(frame.size(), 0);
    offsets.assign(offsets.size(), 0);
    adts.assign(adts.size(), 0);
    // A call with no data must still leave an entry with its time stamp, hence two video entries
    // below.
    sink.onEncodedVideo(nullptr, 0, 0, nullptr, 1300, 0);

    auto video = sink.video();
    ASSERT_EQ(video.size(), 2u);
    EXPECT_EQ(video[0].data, (std::vector<uint8_t>{0x67, 1, 2, 0x68, 3, 0x65, 4, 5, 6}));
    EXPECT_EQ(video[0].nalOffsets, (std::vector<int>{0, 3, 5}));
    EXPECT_EQ(video[0].timestampMs, 1234u);
    EXPECT_EQ(video[0].flag, 1);
    EXPECT_TRUE(video[1].data.empty());
    EXPECT_EQ(video[1].timestampMs, 1300u);
    auto audio = sink.audio();
    ASSERT_EQ(audio.size(), 1u);
    EXPECT_EQ(audio[0].data, (std::vector<uint8_t>{0xFF, 0xF1, 9, 9}));
    EXPECT_EQ(audio[0].timestampMs, 1240u);
}
