// What the RTC streams need of the codec library: VP8 partitions (joined into
// IVF for ffprobe, decoded back with libavcodec), rate changes that act at
// once (VP8 and H.264), camera pictures that stay clean at the room's default rate, one H.264
// picture per decode call in call order, and the speech type of opus comfort-noise packets.
#include <gtest/gtest.h>

#include <opus/opus.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "VideoFrameImpl.h"
#include "YaloMediaCodec.h"
#include "modules/video_capture/synthetic/synthetic_camera.h"
#include "ytesting/process.h"
#include "ytesting/temp_dir.h"

namespace {

using webrtc::videocapturemodule::DrawSyntheticPattern;
using webrtc::videocapturemodule::ReadSyntheticPictureNumber;
using webrtc::videocapturemodule::SyntheticPicturePsnr;

// The number is drawn into the pixels themselves, so a test can read it back from a decoded
// picture and tell which input it came from. Drawing goes through the frame's own strides, so rows
// need not be exactly w bytes apart.
std::unique_ptr<yalo::VideoFrameImpl> patternFrame(uint32_t number, int w, int h) {
    std::unique_ptr<yalo::VideoFrameImpl> f(yalo::VideoFrameImpl::createWithSize(w, h));
    DrawSyntheticPattern(number, w, h, f->MutableDataY(), f->StrideY(), f->MutableDataU(), f->StrideU(),
                         f->MutableDataV(), f->StrideV());
    return f;
}

// An owned copy of what one nextPacket call handed out, with its three flags.
struct Partition {
    std::vector<uint8_t> data;
    bool key, notFinished, nonReference;
};

// Drains the encoder's partitions during onEncodedVideoVP8, as the Kamo
// publisher does.
struct Vp8Sink : yalo::VideoEncoderCallback {
    // Must be set before the first encode: the callback uses it without a null check.
    yalo::IYaloVideoEncoder* encoder = nullptr;
    // frames, timestamps and keyArgs grow together, one entry per callback. A picture that gives
    // no output makes no callback, so index i equals the input number only when nothing was
    // dropped. The tests assert the size before they rely on that.
    std::vector<std::vector<Partition>> frames;
    std::vector<uint32_t> timestamps;
    std::vector<int> keyArgs;
    // Runs inside encode() on the caller's thread while encodeMu_ is held. Draining here cannot
    // deadlock because nextPacket takes packetMu_ alone.
    void onEncodedVideoVP8(int keyFrame, int, uint32_t timestamp) override {
        timestamps.push_back(timestamp);
        keyArgs.push_back(keyFrame);
        std::vector<Partition> parts;
        bool key = false, more = false, nonRef = false;
        const uint8_t* data = nullptr;
        int length = 0;
        // The loop ends when nextPacket returns false, not on the "more" flag, so a wrong flag is
        // still recorded for the test to see.
        while (encoder->nextPacket(&key, &more, &nonRef, &data, &length)) {
            // The bytes are copied because data points into the encoder's packet list, which the
            // next encoded picture or stop() replaces.
            parts.push_back({std::vector<uint8_t>(data, data + length), key, more, nonRef});
        }
        frames.push_back(std::move(parts));
    }
    // Partitions put end to end in the order they were handed out form the complete VP8 frame,
    // which is what IVF and libavcodec expect as one unit.
    std::vector<uint8_t> joined(size_t i) const {
        std::vector<uint8_t> out;
        for (const auto& p : frames[i]) out.insert(out.end(), p.data.begin(), p.data.end());
        return out;
    }
    // Sums over the half-open range from..to, without a bounds check: the caller makes sure that
    // at least "to" frames exist.
    size_t bytes(size_t from, size_t to) const {
        size_t n = 0;
        for (size_t i = from; i < to; ++i)
            for (const auto& p : frames[i]) n += p.data.size();
        return n;
    }
};

// IVF fields are little-endian, low byte first: 640 is 0x0280 and is written as 80 02.
void put16(std::vector<uint8_t>* b, unsigned v) {
    b->push_back(uint8_t(v));
    b->push_back(uint8_t(v >> 8));
}
void put32(std::vector<uint8_t>* b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b->push_back(uint8_t(v >> (8 * i)));
}

// Builds an IVF file in memory: one file header, then for each frame a 12-byte header (size and
// 64-bit timestamp) followed by its joined partitions.
std::vector<uint8_t> ivf(const Vp8Sink& sink, int w, int h, int fps) {
    std::vector<uint8_t> out = {'D', 'K', 'I', 'F'};
    put16(&out, 0);
    // The header's own length: 4 + 2 + 2 + 4 + 2 + 2 bytes up to the height, then four 32-bit
    // fields, makes 32.
    put16(&out, 32);
    out.insert(out.end(), {'V', 'P', '8', '0'});
    put16(&out, unsigned(w));
    put16(&out, unsigned(h));
    // Rate, then scale: fps over 1 makes one timestamp unit last one frame, so the frame index
    // below serves as the timestamp.
    put32(&out, uint32_t(fps));
    put32(&out, 1);
    put32(&out, uint32_t(sink.frames.size()));
    put32(&out, 0);
    for (size_t i = 0; i < sink.frames.size(); ++i) {
        std::vector<uint8_t> f = sink.joined(i);
        put32(&out, uint32_t(f.size()));
        // Low half of the 64-bit timestamp; the zero after it is the high half.
        put32(&out, uint32_t(i));
        put32(&out, 0);
        out.insert(out.end(), f.begin(), f.end());
    }
    return out;
}

// libavcodec's VP8 decoder; returns the picture numbers read back, -2 for a
// frame that gave no picture.
std::vector<int64_t> decodeVp8(const Vp8Sink& sink) {
    // Gets exactly one entry per input frame, a number or -2, so that index i stays lined up with
    // frame i even after a decoding failure.
    std::vector<int64_t> numbers;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_VP8);
    if (!codec) {
        ADD_FAILURE() << "libavcodec has no VP8 decoder";
        return numbers;
    }
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    // Frame threading would hold pictures back, and the receive right after a send would then find
    // none and report -2. One thread gives one picture out for one packet in.
    ctx->thread_count = 1;
    EXPECT_EQ(avcodec_open2(ctx, codec, nullptr), 0);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    for (size_t i = 0; i < sink.frames.size(); ++i) {
        std::vector<uint8_t> data = sink.joined(i);
        // av_new_packet allocates the zeroed padding that libavcodec's bitstream readers need
        // behind the data; the vector has none, so its bytes are copied in.
        EXPECT_EQ(av_new_packet(pkt, int(data.size())), 0);
        std::memcpy(pkt->data, data.data(), data.size());
        EXPECT_EQ(avcodec_send_packet(ctx, pkt), 0) << "frame " << i;
        // The decoder holds its own reference by now, so the packet can be released here and
        // reused for the next frame.
        av_packet_unref(pkt);
        if (avcodec_receive_frame(ctx, frame) == 0) {
            numbers.push_back(ReadSyntheticPictureNumber(frame->data[0], frame->linesize[0], frame->width,
                                                         frame->height));
            av_frame_unref(frame);
        } else {
            numbers.push_back(-2);
        }
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    return numbers;
}

// Lines of the library's log hook.
std::mutex g_logMu;
// Grows for the life of the process and is not cleared, so logged() searches all that was
// collected so far. Guarded by g_logMu.
std::vector<std::string> g_log;
void collectLog(const char* text) {
    std::lock_guard<std::mutex> l(g_logMu);
    g_log.emplace_back(text);
}
bool logged(const std::string& part) {
    std::lock_guard<std::mutex> l(g_logMu);
    for (const auto& line : g_log)
        if (line.find(part) != std::string::npos) return true;
    return false;
}

// With -count_frames ffprobe decodes the stream and nb_read_frames is what it really read, not the
// count from the IVF header. A run without an exit status after 30 seconds fails like a non-zero
// one, but the output is still returned for the caller's checks.
std::string probeFrames(const std::string& path) {
    ytesting::ChildProcess p;
    p.start(ytesting::requireProgram("ffprobe", "ffmpeg"),
            {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
             "stream=codec_name,width,height,nb_read_frames", "-of", "default=noprint_wrappers=1", path});
    auto status = p.waitForExit(std::chrono::seconds(30));
    EXPECT_TRUE(status && *status == 0) << p.describe();
    return p.output();
}

}  // namespace

// Encodes 60 numbered pictures while switching the region map and asking for a key frame, then
// checks the same output three ways: the partition flags, ffprobe on an IVF file, and the picture
// numbers that libavcodec decodes.
TEST(YaloMediaCodecVp8, PartitionsJoinIntoAStreamFfprobeAndLibavcodecRead) {
    const int w = 640, h = 360;
    std::unique_ptr<yalo::IYaloVideoEncoder> enc(getYaloMediaCodec()->createVideoEncoder(yalo::kCodecVP8));
    ASSERT_NE(enc, nullptr);
    EXPECT_EQ(enc->type(), yalo::kCodecVP8);
    Vp8Sink sink;
    sink.encoder = enc.get();
    bool k, m, n;
    const uint8_t* d;
    int len;
    EXPECT_FALSE(enc->nextPacket(&k, &m, &n, &d, &len));  // nothing encoded yet
    // Set before the first encode because the encoder opens, and logs its size, only when the
    // first picture arrives.
    getYaloMediaCodec()->setLogHook(collectLog);
    // The key frame interval of 1000 lies far beyond the 60 pictures, so it causes no key frame of
    // its own and the one at 30 comes from the request.
    ASSERT_TRUE(enc->init(&sink, {false, 600, 1000, false, 10}));
    for (uint32_t i = 0; i < 60; ++i) {
        // By now the encoder is open, so the map is handed to libvpx inside this call and a
        // refusal would show in the log.
        if (i == 10) enc->enableROI(true);
        // The request is a flag that the next encode takes and clears, so picture 30 itself
        // becomes the key frame, and only that one.
        if (i == 30) enc->requestKeyFrame();
        if (i == 45) enc->enableROI(false);
        auto f = patternFrame(i, w, h);
        enc->encode(f.get(), int(1000 + i * 50));
    }
    EXPECT_FALSE(enc->nextPacket(&k, &m, &n, &d, &len));  // drained
    enc->stop();
    getYaloMediaCodec()->setLogHook(nullptr);
    EXPECT_TRUE(logged("vpx opened 640x360"));
    EXPECT_FALSE(logged("region-of-interest map refused"));  // both switches were taken
    ASSERT_EQ(sink.frames.size(), 60u);
    // The count survives stop(), which clears the packets but not the counter.
    EXPECT_EQ(enc->encodedFrames(), 60);
    for (size_t i = 0; i < 60; ++i) {
        const auto& parts = sink.frames[i];
        ASSERT_GE(parts.size(), 2u) << "frame " << i;  // first partition and token partition
        // Key frames are expected at the first picture and at the requested one, nowhere else.
        const bool key = i == 0 || i == 30;
        EXPECT_EQ(sink.keyArgs[i], key ? 1 : 0) << "frame " << i;
        EXPECT_EQ(sink.timestamps[i], 1000 + i * 50);
        for (size_t p = 0; p < parts.size(); ++p) {
            EXPECT_EQ(parts[p].key, key) << "frame " << i;
            // True for each partition but the last: a frame of two partitions reads true, false.
            EXPECT_EQ(parts[p].notFinished, p + 1 < parts.size()) << "frame " << i << " partition " << p;
            EXPECT_FALSE(parts[p].nonReference);
            EXPECT_FALSE(parts[p].data.empty());
        }
        // the key flag is also in the frame's own header (bit 0 clear on a key frame)
        EXPECT_EQ((parts[0].data[0] & 1) == 0, key) << "frame " << i;
    }

    ytesting::TempDir dir("vp8");
    const std::string path = dir.file("out.ivf");
    // No frame rate was set on the encoder, so it runs at its default of 20, which also matches
    // the 50 ms timestamp steps.
    const std::vector<uint8_t> file = ivf(sink, w, h, 20);
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(file.data(), 1, file.size(), f);
    std::fclose(f);
    const std::string probe = probeFrames(path);
    EXPECT_NE(probe.find("codec_name=vp8"), std::string::npos) << probe;
    EXPECT_NE(probe.find("width=640"), std::string::npos) << probe;
    EXPECT_NE(probe.find("height=360"), std::string::npos) << probe;
    EXPECT_NE(probe.find("nb_read_frames=60"), std::string::npos) << probe;

    // Reading back 0 to 59 in order shows that the joined partitions decode to the right pictures,
    // not merely to 60 pictures.
    const std::vector<int64_t> numbers = decodeVp8(sink);
    ASSERT_EQ(numbers.size(), 60u);
    for (size_t i = 0; i < numbers.size(); ++i) EXPECT_EQ(numbers[i], int64_t(i)) << "frame " << i;
}

// The moving pattern with light noise below its number band: enough detail
// to fill each rate.
std::unique_ptr<yalo::VideoFrameImpl> noisyPatternFrame(uint32_t number, int w, int h, std::mt19937* rng) {
    auto f = patternFrame(number, w, h);
    // The first 32 rows stay untouched so that the picture number remains readable.
    for (int r = 32; r < h; ++r) {
        uint8_t* row = f->MutableDataY() + r * f->StrideY();
        // The modulo gives 0 to 16, so the noise runs from -8 to 8. The sum is made in int and
        // clamped before the cast: 250 + 8 is 258 and becomes 255 instead of wrapping to 2.
        for (int c = 0; c < w; ++c) row[c] = uint8_t(std::clamp(int(row[c]) + int((*rng)() % 17) - 8, 0, 255));
    }
    return f;
}

TEST(YaloMediaCodecVp8, RateChangesTakeEffectWithinASecond) {
    const int w = 640, h = 360, fps = 20;
    // A fixed seed gives the same noise in each run, as long as pictures are made in the same
    // order: the generator advances with each noisy pixel.
    std::mt19937 rng(7);
    auto picture = [&](int i) { return noisyPatternFrame(uint32_t(i), w, h, &rng); };
    std::unique_ptr<yalo::IYaloVideoEncoder> enc(getYaloMediaCodec()->createVideoEncoder(yalo::kCodecVP8));
    ASSERT_NE(enc, nullptr);
    Vp8Sink sink;
    sink.encoder = enc.get();
    // Comes before the first encode, so the encoder opens with this rate.
    enc->setFrameRate(fps);
    ASSERT_TRUE(enc->init(&sink, {false, 1200, 1000, false, 10}));
    int frame = 0;
    // The frame counter lives outside the lambda, so numbers and timestamps run on across calls;
    // 50 ms is one frame at 20 fps.
    auto run = [&](int count) {
        for (int i = 0; i < count; ++i, ++frame) enc->encode(picture(frame).get(), frame * 50);
    };
    // Three seconds for rate control to settle; only the last of them is measured.
    run(3 * fps);
    EXPECT_EQ(enc->setBitrate(600), 0);
    run(fps);
    // Takes the lower of 300 and the ceiling of 600, and leaves the ceiling alone. That is why the
    // later call with 5000 ends at 600.
    enc->updateSendRate(300);
    run(fps);
    // A send rate above the set bitrate lifts the encoder back to that
    // bitrate (600), not beyond.
    enc->updateSendRate(5000);
    run(fps);
    // A rate of zero is refused before anything is changed.
    EXPECT_EQ(enc->setBitrate(0), -1);
    enc->stop();
    // The byte windows below use frame indexes as time, which holds only if each picture gave
    // output: 6 x 20 = 120.
    ASSERT_EQ(sink.frames.size(), size_t(6 * fps));
    // kbit in the second before each change and in the second after it
    const double before = sink.bytes(2 * fps, 3 * fps) * 8 / 1000.0;
    // Frames 60 to 79, the first second at 600. Bytes x 8 / 1000 over one second is kbit/s
    // directly.
    const double halved = sink.bytes(3 * fps, 4 * fps) * 8 / 1000.0;
    const double quartered = sink.bytes(4 * fps, 5 * fps) * 8 / 1000.0;
    EXPECT_NEAR(before, 1200, 1200 * 0.25);
    // Compares with the measured rate before the change, not the nominal one; ratios from 0.33 to
    // 0.67 pass.
    EXPECT_NEAR(halved / before, 0.5, 0.17) << before << " -> " << halved;
    EXPECT_NEAR(quartered / halved, 0.5, 0.17) << halved << " -> " << quartered;
    const double unlifted = sink.bytes(5 * fps, 6 * fps) * 8 / 1000.0;
    // The limit is 750, well under the 1200 of the start, so an encoder that followed the 5000
    // would fail.
    EXPECT_LT(unlifted, 600 * 1.25) << quartered << " -> " << unlifted;
}

// Bytes of each encoded picture of the publisher's H.264 output shape.
struct H264Sizes : yalo::VideoEncoderCallback {
    std::vector<size_t> bytes;  // by picture, parameter sets included
    std::vector<uint32_t> timestamps;
    // One picture may arrive in several calls with the same timestamp; these are added to one
    // entry. Two successive pictures must therefore have different timestamps, or they would be
    // counted as one.
    void onEncodedVideo(const uint8_t*, int length, int, int*, uint32_t timestamp, int, int) override {
        if (timestamps.empty() || timestamps.back() != timestamp) {
            timestamps.push_back(timestamp);
            bytes.push_back(0);
        }
        bytes.back() += size_t(length);
    }
    // Divides by the nominal length of the range, so pictures missing at the end count as zero
    // bytes. Example: 20 pictures of 6250 bytes at 20 fps are 125000 bytes, or 1000 kbit/s.
    double kbps(size_t from, size_t to, int fps) const {
        size_t n = 0;
        for (size_t i = from; i < to && i < bytes.size(); ++i) n += bytes[i];
        return n * 8.0 / 1000.0 * fps / double(to - from);
    }
};

// The publisher lowers and raises the target as its estimate moves; the
// output must follow within the second after a change, not seconds later.
TEST(YaloMediaCodecH264, RateFollowsALoweredAndARaisedTarget) {
    const int w = 640, h = 360, fps = 20;
    std::mt19937 rng(11);
    std::unique_ptr<yalo::IYaloVideoEncoder> enc(getYaloMediaCodec()->createVideoEncoder(yalo::kCodecH264NalUnits));
    ASSERT_NE(enc, nullptr);
    H264Sizes sink;
    enc->setFrameRate(fps);
    ASSERT_TRUE(enc->init(&sink, {false, 1000, 2 * fps, false, 10}));
    struct Step {
        int kbps;
        int seconds;
    };
    // 3 s to settle, then each target for 2 s
    const std::vector<Step> steps = {{1000, 3}, {300, 2}, {1000, 2}, {500, 2}, {800, 2}};
    int frame = 0;
    std::vector<int> startFrame;
    for (const Step& s : steps) {
        EXPECT_EQ(enc->setBitrate(s.kbps), 0);
        // Remembers where the step begins, so the sizes can be cut into seconds after the run.
        startFrame.push_back(frame);
        for (int i = 0; i < s.seconds * fps; ++i, ++frame)
            enc->encode(noisyPatternFrame(uint32_t(frame), w, h, &rng).get(), frame * 1000 / fps);
    }
    enc->stop();
    // A dropped picture would shift the later windows against the steps, so the count must match
    // exactly.
    ASSERT_EQ(sink.bytes.size(), size_t(frame));
    // Starts at 1: the first step only settles the encoder and has no earlier target to compare
    // with.
    for (size_t i = 1; i < steps.size(); ++i) {
        const double target = steps[i].kbps, previous = steps[i - 1].kbps;
        const size_t at = size_t(startFrame[i]);
        // For the change from 1000 to 300, "at" is 60: the first second is pictures 60 to 79 and
        // the second is 80 to 99.
        const double first = sink.kbps(at, at + fps, fps), second = sink.kbps(at + fps, at + 2 * fps, fps);
        const std::string where = std::to_string(int(previous)) + " -> " + std::to_string(int(target)) +
                                  " kbit/s: first second " + std::to_string(int(first)) + ", second " +
                                  std::to_string(int(second));
        std::printf("%s\n", where.c_str());
        // In the first second only the lagging side is bounded: after 1000 -> 300 the output must
        // be below 450, after 300 -> 1000 above 750. The second after that must lie within 25
        // percent of the target either way.
        if (target < previous) {
            // what the half-second buffer still allows, and no more
            EXPECT_LT(first, target * 1.5) << where;
        } else {
            EXPECT_GT(first, target * 0.75) << where;
        }
        EXPECT_NEAR(second, target, target * 0.25) << where;
    }
}

// Pictures 0 to count - 1 of the pattern, one every msEach, through the
// H.264 encoder of whole access units (Annex-B, one per picture).
struct AccessUnits : yalo::VideoEncoderCallback {
    std::vector<std::vector<uint8_t>> units;
    void onEncodedVideoPkt(const uint8_t* d, int n, uint32_t, int, int) override { units.emplace_back(d, d + n); }
};

// Returns an empty list when the encoder cannot be made or initialised, so callers must check the
// number of units.
std::vector<std::vector<uint8_t>> encodedPattern(int w, int h, int count, int msEach, int kbps, int keyInterval) {
    // Declared before the encoder so that it is destroyed after it: the encoder is given a pointer
    // to this sink.
    AccessUnits encoded;
    std::unique_ptr<yalo::IYaloVideoEncoder> enc(getYaloMediaCodec()->createVideoEncoder(yalo::kCodecH264AccessUnit));
    if (!enc || !enc->init(&encoded, {false, kbps, keyInterval, false, 10})) return {};
    for (int i = 0; i < count; ++i) enc->encode(patternFrame(uint32_t(i), w, h).get(), i * msEach);
    enc->stop();
    return encoded.units;
}

TEST(YaloMediaCodecH264Decoder, OnePicturePerDecodeCallInCallOrder) {
    const int w = 320, h = 240;
    const std::vector<std::vector<uint8_t>> units = encodedPattern(w, h, 30, 50, 800, 10);
    ASSERT_EQ(units.size(), 30u);

    struct Pictures : yalo::VideoDecoderCallback {
        std::vector<int64_t> numbers;
        // The test sets this before each decode call. A picture delivered late, during a later
        // call, would carry the wrong index.
        int call = -1;
        std::vector<int> calls;  // which decode call each picture came from
        void OnDecoded(yalo::VideoFrame* f) override {
            numbers.push_back(ReadSyntheticPictureNumber(f->DataY(), f->StrideY(), f->width(), f->height()));
            calls.push_back(call);
        }
    } pictures;
    std::unique_ptr<yalo::IYaloVideoDecoder> dec(getYaloMediaCodec()->createVideoDecoder(yalo::kCodecH264Decoder));
    ASSERT_TRUE(dec && dec->init(&pictures));
    const uint8_t junk[] = {0, 0, 0, 1, 0x41, 0xFF, 0x13};
    for (int i = 0; i < 30; ++i) {
        pictures.call = i;
        EXPECT_EQ(dec->decode(units[size_t(i)].data(), int(units[size_t(i)].size())), 1) << i;
        if (i == 12) {
            // 100 is no index of a real unit, so a picture made from the broken bytes would stand
            // out in calls. Decoding then goes on with unit 13, which must come out unharmed.
            pictures.call = 100;  // a broken packet between two pictures hands out none
            EXPECT_LE(dec->decode(junk, int(sizeof(junk))), 0);
        }
    }
    EXPECT_EQ(dec->decode(nullptr, 10), -1);
    dec->stop();
    ASSERT_EQ(pictures.numbers.size(), 30u);
    for (int i = 0; i < 30; ++i) {
        EXPECT_EQ(pictures.numbers[size_t(i)], i);
        EXPECT_EQ(pictures.calls[size_t(i)], i);
    }
    // Neither the broken packet nor the null call is counted.
    EXPECT_EQ(dec->decodedFrames(), 30);
}

// The teacher's camera in a class (640 x 480 at 15 pictures a second) through
// the publisher's encoder at the room's default 300 kbit/s and back: no
// decoded picture over several of the pattern's wraps comes out smeared.
TEST(YaloMediaCodecH264, CameraPicturesStayCleanAtTheRoomsDefaultRate) {
    const int pictures = 140;
    // 1000 / 15 is integer division and gives 66 ms steps. With an interval of 40, the 140
    // pictures span several key frame intervals.
    const std::vector<std::vector<uint8_t>> units = encodedPattern(640, 480, pictures, 1000 / 15, 300, 40);
    ASSERT_EQ(units.size(), size_t(pictures));

    struct Quality : yalo::VideoDecoderCallback {
        std::vector<std::pair<int64_t, double>> psnr;  // picture number, dB
        void OnDecoded(yalo::VideoFrame* f) override {
            int64_t number = -1;
            const double db = SyntheticPicturePsnr(f->DataY(), f->StrideY(), f->DataU(), f->StrideU(), f->DataV(),
                                                   f->StrideV(), f->width(), f->height(), &number);
            psnr.emplace_back(number, db);
        }
    } quality;
    std::unique_ptr<yalo::IYaloVideoDecoder> dec(getYaloMediaCodec()->createVideoDecoder(yalo::kCodecH264Decoder));
    ASSERT_TRUE(dec && dec->init(&quality));
    // Results are not checked here; a unit that gave no picture shows up in the count below.
    for (const auto& unit : units) dec->decode(unit.data(), int(unit.size()));
    dec->stop();
    ASSERT_EQ(quality.psnr.size(), size_t(pictures));
    // Looks at the single worst picture, since an average would hide one smeared picture among
    // 140. The size check above also makes sure the iterator can be dereferenced.
    const auto worst = std::min_element(quality.psnr.begin(), quality.psnr.end(),
                                        [](const auto& a, const auto& b) { return a.second < b.second; });
    std::printf("worst picture %lld: %.1f dB\n", static_cast<long long>(worst->first), worst->second);
    // Clean pictures of this pattern come out above 40 dB at this rate.
    EXPECT_GT(worst->second, 32.0) << "picture " << worst->first;
}

TEST(YaloMediaCodecOpus, DtxPacketsAreComfortNoiseSpeechPacketsSpeech) {
    int err = 0;
    OpusEncoder* enc = opus_encoder_create(48000, 1, OPUS_APPLICATION_VOIP, &err);
    ASSERT_EQ(err, OPUS_OK);
    opus_encoder_ctl(enc, OPUS_SET_DTX(1));
    opus_encoder_ctl(enc, OPUS_SET_INBAND_FEC(1));
    // In-band FEC is switched on above, but libopus spends bits on it only when it expects packet
    // loss.
    opus_encoder_ctl(enc, OPUS_SET_PACKET_LOSS_PERC(20));
    opus_encoder_ctl(enc, OPUS_SET_BITRATE(32000));
    std::vector<std::vector<uint8_t>> speech, dtx;
    // 960 samples are 20 ms at 48 kHz.
    std::vector<int16_t> pcm(960);
    uint8_t out[1500];
    for (int i = 0; i < 100; ++i) {  // 1 s of a voiced tone, then 1 s of silence, 20 ms packets
        // The sample position i * 960 + s runs on across packets, so the tone has no jump at
        // packet borders. Its peak stays within 9000 + 3000 = 12000, which fits 16 bits.
        for (int s = 0; s < 960; ++s)
            pcm[size_t(s)] = i < 50 ? int16_t(9000 * std::sin(2 * M_PI * 220 * (i * 960 + s) / 48000.0) +
                                              3000 * std::sin(2 * M_PI * 660 * (i * 960 + s) / 48000.0))
                                    : 0;
        // With DTX on, libopus returns 2 bytes or fewer for a packet that need not be sent, and
        // the sorting below relies on it. Silent packets that are still coded in full before DTX
        // sets in go to the speech list.
        const int n = opus_encode(enc, pcm.data(), 960, out, sizeof(out));
        ASSERT_GT(n, 0);
        (n <= 2 ? dtx : speech).emplace_back(out, out + n);
    }
    opus_encoder_destroy(enc);
    // Without these two checks an empty list would let the loop over the cases pass without
    // testing anything.
    ASSERT_GT(dtx.size(), 10u) << "libopus made no DTX packets";
    ASSERT_GT(speech.size(), 40u);

    std::unique_ptr<yalo::IYaloAudioDecoder> dec(getYaloMediaCodec()->createAudioDecoder(yalo::kCodecOpusDecoder));
    struct Ignore : yalo::AudioDecoderCallback {
        void OnDecoded(yalo::AudioFrame*) override {}
    } ignore;
    ASSERT_TRUE(dec->init(&ignore, 48000, 1));
    std::vector<int16_t> buf(2000);
    struct Case {
        const std::vector<std::vector<uint8_t>>* packets;
        int speechType;
    };
    for (const Case& c : {Case{&speech, 1}, Case{&dtx, 2}}) {
        for (const auto& p : *c.packets) {
            int type = 0;
            // A DTX packet must fill the full 960 samples too, even though it carries hardly any
            // data.
            EXPECT_EQ(dec->decodeFec(p.data(), int(p.size()), buf.data(), 960, &type), 960);
            EXPECT_EQ(type, c.speechType) << "packet of " << p.size() << " bytes";
        }
    }
    // never more than the caller's buffer holds
    std::fill(buf.begin(), buf.end(), int16_t(7));
    int type = 0;
    // The packet holds 960 samples and the stated room is 959, one too few. The call must fail as
    // a whole, not write a shortened result.
    EXPECT_LT(dec->decodeFec(speech[0].data(), int(speech[0].size()), buf.data(), 959, &type), 0);
    // Checks the whole buffer, beyond the stated 959 as well, so that a single written sample
    // would show against the 7s.
    for (int16_t v : buf) ASSERT_EQ(v, 7);
}
