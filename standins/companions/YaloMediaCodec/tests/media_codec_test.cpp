// Encoders and decoders of the codec library, checked with ffprobe and by
// decoding the output again.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "VideoFrameImpl.h"
#include "YaloMediaCodec.h"
#include "ytesting/process.h"
#include "ytesting/temp_dir.h"

namespace {

// Feeds painted pictures and sine tones to the codec library and checks what comes back. The sink
// types collect what the encoder and decoder callbacks deliver, and the tests read those lists
// right after the calls, with no lock or wait, so delivery must be over when encode, decode or
// stop returns. H.264 and AAC packets are also joined into a stream file for ffprobe, while Opus
// is only decoded again. Because the codecs are lossy, results are judged by packet structure,
// counts, mean error and zero crossings within tolerances.
std::string probe(const std::vector<std::string>& args) {
    ytesting::ChildProcess p;
    p.start(ytesting::requireProgram("ffprobe", "ffmpeg"), args);
    // EXPECT is used because gtest's ASSERT macros need a void function. A failed run is recorded
    // and the output is still returned, so the callers' find checks run as well.
    auto status = p.waitForExit(std::chrono::seconds(30));
    EXPECT_TRUE(status && *status == 0) << p.describe();
    return p.output();
}

void writeFile(const std::string& path, const std::vector<uint8_t>& data) {
    FILE* f = std::fopen(path.c_str(), "wb");
    // ASSERT leaves only this helper, not the calling test; ffprobe then runs on a missing file
    // and reports that too.
    ASSERT_NE(f, nullptr);
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
}

// A moving gradient with a bright square.
void paint(yalo::VideoFrame* f, int index) {
    for (int y = 0; y < f->height(); ++y) {
        uint8_t* row = f->MutableDataY() + y * f->StrideY();
        for (int x = 0; x < f->width(); ++x) {
            // The square moves 3 pixels right per index: at index 124 it covers x 412 to 491,
            // still inside a 640 wide picture. Its luma of 235 stands out from the gradient, which
            // stays within 16 to 215.
            bool square = x >= 40 + index * 3 && x < 120 + index * 3 && y >= 100 && y < 180;
            row[x] = square ? 235 : static_cast<uint8_t>(16 + ((x + y + index * 2) % 200));
        }
    }
    // The chroma planes have half the size rounded up, so an odd width or height still gets its
    // last column or row.
    for (int y = 0; y < (f->height() + 1) / 2; ++y) {
        for (int x = 0; x < (f->width() + 1) / 2; ++x) {
            f->MutableDataU()[y * f->StrideU() + x] = static_cast<uint8_t>(128 + (x % 32));
            f->MutableDataV()[y * f->StrideV() + x] = static_cast<uint8_t>(128 - (y % 32));
        }
    }
}

// Both callbacks append to the same lists, so a test need not care which one its encoder type
// uses. Only the second one fills nalCounts, which therefore stays empty for encoders that deliver
// through onEncodedVideoPkt. The bytes are copied because the tests look at them after the
// callback has returned.
struct VideoSink : yalo::VideoEncoderCallback {
    std::vector<std::vector<uint8_t>> packets;
    std::vector<uint32_t> timestamps;
    std::vector<int> nalCounts;
    void onEncodedVideoPkt(const uint8_t* d, int n, uint32_t ts, int, int) override {
        packets.emplace_back(d, d + n);
        timestamps.push_back(ts);
    }
    void onEncodedVideo(const uint8_t* d, int n, int count, int* offsets, uint32_t ts, int, int) override {
        packets.emplace_back(d, d + n);
        timestamps.push_back(ts);
        nalCounts.push_back(count);
        // Offsets count from the start of the packet, so each must lie below its length.
        for (int i = 0; i < count; ++i) EXPECT_LT(offsets[i], n);
    }
};

struct PictureSink : yalo::VideoDecoderCallback {
    int pictures = 0;
    int width = 0, height = 0;
    double lumaError = 0;
    // While null, pictures are only counted and measured. The picture set here must be at least as
    // large as the decoded ones, since it is read at the same coordinates.
    const yalo::VideoFrame* reference = nullptr;
    void OnDecoded(yalo::VideoFrame* f) override {
        ++pictures;
        width = f->width();
        height = f->height();
        if (reference) {
            // Mean absolute luma difference per pixel. Each plane is indexed with its own stride,
            // as the two frames may pad their rows differently.
            double sum = 0;
            for (int y = 0; y < f->height(); ++y)
                for (int x = 0; x < f->width(); ++x)
                    sum += std::abs(int(f->DataY()[y * f->StrideY() + x]) -
                                    int(reference->DataY()[y * reference->StrideY() + x]));
            lumaError = sum / (f->width() * f->height());
        }
    }
};

// Lists the NAL unit types of an Annex B packet in order: 7 and 8 are the parameter sets, 5 a key
// picture slice, 1 another slice, 6 SEI. A four-byte start code matches once, at its last three
// bytes, and the low five bits of the next byte are the type, so 0x65 gives 5.
std::vector<int> nalTypes(const std::vector<uint8_t>& p) {
    std::vector<int> t;
    // Written as i + 4 < size because size - 4 would wrap around for packets shorter than four
    // bytes.
    for (size_t i = 0; i + 4 < p.size(); ++i)
        if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1) t.push_back(p[i + 3] & 0x1F);
    return t;
}

struct AudioSink : yalo::AudioEncoderCallback {
    std::vector<std::vector<uint8_t>> packets;
    std::vector<uint32_t> timestamps;
    void onEncodedAudio(const uint8_t* d, int n, uint32_t ts) override {
        packets.emplace_back(d, d + n);
        timestamps.push_back(ts);
    }
};

struct PcmSink : yalo::AudioDecoderCallback {
    std::vector<int16_t> pcm;
    int channels = 0, rate = 0;
    void OnDecoded(yalo::AudioFrame* f) override {
        channels = f->channels();
        rate = f->sample_rate();
        // samples() counts values over all channels, not per channel; the AAC size check of
        // packets * 1024 * 2 relies on this.
        pcm.insert(pcm.end(), f->data(), f->data() + f->samples());
    }
};

std::vector<int16_t> sine(int rate, int channels, int ms, double freq) {
    // The division comes first, so the length is exact only for rates that are whole thousands:
    // 48000 / 1000 * 2000 * 2 gives 192000 values for two seconds of stereo.
    std::vector<int16_t> s(static_cast<size_t>(rate / 1000 * ms * channels));
    for (size_t i = 0; i < s.size() / channels; ++i)
        for (int c = 0; c < channels; ++c)
            s[i * channels + c] = static_cast<int16_t>(12000 * std::sin(2 * M_PI * freq * i / rate));
    return s;
}

// Zero crossings of the first channel (with hysteresis against coding noise),
// a rough frequency measure.
int crossings(const std::vector<int16_t>& pcm, int channels, size_t from) {
    int n = 0, state = 0;
    // Steps over whole interleaved groups, so from must be a multiple of channels to stay on the
    // first channel.
    for (size_t i = from; i < pcm.size(); i += channels) {
        int s = pcm[i] > 2000 ? 1 : pcm[i] < -2000 ? -1 : 0;
        if (s != 0 && s != state) {
            // The first loud sample only sets the state. After that each change of sign counts
            // once, two per period, so 300 Hz gives about 600 a second. Values within ±2000 leave
            // the state alone.
            if (state != 0) ++n;
            state = s;
        }
    }
    return n;
}

}  // namespace

TEST(YaloMediaCodec, H264FiveSecondsAnnexBCountedByFfprobeAndDecodedBack) {
    yalo::IYaloMediaCodec* codec = getYaloMediaCodec();
    ASSERT_NE(codec, nullptr);
    std::unique_ptr<yalo::IYaloVideoEncoder> enc(codec->createVideoEncoder(yalo::kCodecH264AccessUnit));
    ASSERT_NE(enc, nullptr);
    VideoSink sink;
    enc->setFrameRate(25);
    ASSERT_TRUE(enc->init(&sink, {false, 800, 50, false, 10}));
    std::unique_ptr<yalo::VideoFrameImpl> frame(yalo::VideoFrameImpl::createWithSize(640, 360));
    const int kFrames = 125;
    for (int i = 0; i < kFrames; ++i) {
        paint(frame.get(), i);
        // Timestamps are in milliseconds: 40 apart matches the 25 frames a second set above, and
        // 125 frames make five seconds.
        enc->encode(frame.get(), i * 40);
    }
    enc->stop();
    // Exactly one packet per picture. The check on i * 40 below also demands that packets leave in
    // input order, so an encoder that reorders pictures would fail.
    ASSERT_EQ(sink.packets.size(), size_t(kFrames));
    std::vector<uint8_t> es;
    int keys = 0;
    for (size_t i = 0; i < sink.packets.size(); ++i) {
        const auto& p = sink.packets[i];
        ASSERT_GE(p.size(), 5u);
        EXPECT_EQ(std::vector<uint8_t>(p.begin(), p.begin() + 4), (std::vector<uint8_t>{0, 0, 0, 1}));
        auto types = nalTypes(p);
        for (int t : types) EXPECT_NE(t, 6) << "encoder SEI must not reach the stream";
        if (types.front() == 7) {
            ++keys;
            // A key packet is both parameter sets and a single slice, so decoding can start at any
            // of them.
            EXPECT_EQ(types, (std::vector<int>{7, 8, 5}));
        }
        EXPECT_EQ(sink.timestamps[i], uint32_t(i * 40));
        // Each packet brings its own start codes, so plain joining yields a readable stream.
        es.insert(es.end(), p.begin(), p.end());
    }
    EXPECT_EQ(nalTypes(sink.packets[0]).front(), 7);
    // Keys fall on pictures 0, 50 and 100; extra ones are allowed.
    EXPECT_GE(keys, 3);  // every 50 frames

    ytesting::TempDir dir("codec");
    writeFile(dir.file("v.h264"), es);
    // With -count_frames ffprobe decodes the whole stream, so nb_read_frames counts pictures that
    // really decode, not packets.
    std::string out = probe({"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                             "stream=codec_name,width,height,nb_read_frames", "-of", "default=nw=1",
                             dir.file("v.h264")});
    EXPECT_NE(out.find("codec_name=h264"), std::string::npos) << out;
    EXPECT_NE(out.find("width=640"), std::string::npos) << out;
    EXPECT_NE(out.find("height=360"), std::string::npos) << out;
    EXPECT_NE(out.find("nb_read_frames=" + std::to_string(kFrames)), std::string::npos) << out;

    std::unique_ptr<yalo::IYaloVideoDecoder> dec(codec->createVideoDecoder(yalo::kCodecH264Decoder));
    ASSERT_NE(dec, nullptr);
    PictureSink pictures;
    ASSERT_TRUE(dec->init(&pictures));
    for (const auto& p : sink.packets) dec->decode(p.data(), int(p.size()));
    // Checked before stop, so the decoder may not hold pictures back.
    EXPECT_EQ(pictures.pictures, kFrames);
    EXPECT_EQ(pictures.width, 640);
    EXPECT_EQ(pictures.height, 360);
    // the last picture decodes close to what was painted
    pictures.reference = frame.get();
    // The frame still holds the painting of index 124, so sending the last packet once more gives
    // the sink a matching picture to measure. The picture count was checked before this extra
    // decode.
    dec->decode(sink.packets.back().data(), int(sink.packets.back().size()));
    EXPECT_LT(pictures.lumaError, 12.0);
    dec->stop();
}

TEST(YaloMediaCodec, H264OutputShapesPerEncoderType) {
    std::unique_ptr<yalo::VideoFrameImpl> frame(yalo::VideoFrameImpl::createWithSize(320, 240));
    paint(frame.get(), 0);
    // per NAL unit with start codes
    {
        std::unique_ptr<yalo::IYaloVideoEncoder> enc(getYaloMediaCodec()->createVideoEncoder(yalo::kCodecH264AnnexBNal));
        VideoSink sink;
        ASSERT_TRUE(enc->init(&sink, {false, 300, 40, false, 10}));
        enc->encode(frame.get(), 7);
        // One key picture arrives as three callbacks, one NAL unit each, all with the picture's
        // timestamp.
        ASSERT_EQ(sink.packets.size(), 3u);
        int want[] = {7, 8, 5};
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(nalTypes(sink.packets[i]), std::vector<int>{want[i]});
            EXPECT_EQ(sink.timestamps[i], 7u);
        }
    }
    // without start codes: parameter sets alone, then the picture
    {
        std::unique_ptr<yalo::IYaloVideoEncoder> enc(getYaloMediaCodec()->createVideoEncoder(yalo::kCodecH264NalUnits));
        VideoSink sink;
        ASSERT_TRUE(enc->init(&sink, {false, 300, 40, false, 10}));
        enc->encode(frame.get(), 0);
        paint(frame.get(), 1);
        enc->encode(frame.get(), 50);
        // The two parameter sets share one callback, then the key slice and the second picture's
        // slice follow alone.
        ASSERT_EQ(sink.nalCounts, (std::vector<int>{2, 1, 1}));
        // Without start codes the first byte is already the NAL header, so nalTypes would find
        // nothing here.
        EXPECT_EQ(sink.packets[0][0] & 0x1F, 7);
        EXPECT_EQ(sink.packets[1][0], 0x65);
        EXPECT_EQ(sink.packets[2][0] & 0x1F, 1);
        EXPECT_EQ(sink.timestamps[2], 50u);
    }
    // a key picture on request
    {
        std::unique_ptr<yalo::IYaloVideoEncoder> enc(getYaloMediaCodec()->createVideoEncoder(yalo::kCodecH264Qsv));
        VideoSink sink;
        // The third value is the key interval, 50 in the five-second test. At 400 no periodic key
        // can fall within four pictures, so the one at index 3 must come from the request.
        ASSERT_TRUE(enc->init(&sink, {false, 300, 400, false, 10}));
        for (int i = 0; i < 3; ++i) enc->encode(frame.get(), i * 50);
        enc->requestKeyFrame();
        enc->encode(frame.get(), 150);
        ASSERT_EQ(sink.packets.size(), 4u);
        EXPECT_EQ(nalTypes(sink.packets[1]).front(), 1);
        EXPECT_EQ(nalTypes(sink.packets[3]).front(), 7);
        EXPECT_EQ(enc->setBitrate(500), 0);
    }
    EXPECT_EQ(getYaloMediaCodec()->createVideoEncoder(99), nullptr);
    EXPECT_EQ(getYaloMediaCodec()->createVideoDecoder(99), nullptr);
}

TEST(YaloMediaCodec, AacFromTenMsFramesReadByFfprobeAndDecodedBack) {
    std::unique_ptr<yalo::IYaloAudioEncoder> enc(getYaloMediaCodec()->createAudioEncoder(yalo::kCodecAacEncoder));
    ASSERT_NE(enc, nullptr);
    AudioSink sink;
    ASSERT_TRUE(enc->init(&sink, 64));
    auto pcm = sine(48000, 2, 2000, 440);
    // 480 samples per channel are 10 ms at 48 kHz; two channels make 960 values, so the tone
    // splits into 200 blocks. An AAC packet covers 1024 samples per channel, so the encoder has to
    // gather input across blocks.
    const int block = 480 * 2;
    for (size_t off = 0, i = 0; off + block <= pcm.size(); off += block, ++i) {
        std::unique_ptr<yalo::AudioFrameImpl> f(yalo::AudioFrameImpl::create(2, 48000, block, pcm.data() + off));
        enc->encode(f.get(), int(1000 + i * 10));
    }
    enc->stop();
    ASSERT_GE(sink.packets.size(), 90u);  // 2 s / 21.3 ms, less the encoder delay
    std::vector<uint8_t> adts;
    for (size_t i = 0; i < sink.packets.size(); ++i) {
        const auto& p = sink.packets[i];
        ASSERT_GE(p.size(), 8u);
        // The ADTS header starts with twelve set bits; 0xF1 completes them and marks MPEG-4
        // without a checksum.
        EXPECT_EQ(p[0], 0xFF);
        EXPECT_EQ(p[1], 0xF1);
        // The 13-bit ADTS frame length, header included, is spread over three bytes. With low bits
        // 0, then 0x20 and 0x5F, it is 256 + 2 = 258.
        size_t len = (size_t(p[3] & 3) << 11) | (size_t(p[4]) << 3) | (p[5] >> 5);
        EXPECT_EQ(len, p.size());
        if (i > 0) {
            EXPECT_GE(sink.timestamps[i], sink.timestamps[i - 1]);
        }
        adts.insert(adts.end(), p.begin(), p.end());
    }
    EXPECT_EQ(sink.timestamps.front(), 1000u);
    // A packet lasts 1024 / 48000 s, or 21.33 ms. For 94 packets the expected last timestamp is
    // 1000 + 92 * 21.33, about 2962, give or take 30.
    EXPECT_NEAR(double(sink.timestamps.back()), 1000 + (sink.packets.size() - 2) * 21.33, 30);

    ytesting::TempDir dir("codec");
    writeFile(dir.file("a.aac"), adts);
    std::string out = probe({"-v", "error", "-show_entries", "stream=codec_name,sample_rate,channels", "-of",
                             "default=nw=1", dir.file("a.aac")});
    EXPECT_NE(out.find("codec_name=aac"), std::string::npos) << out;
    EXPECT_NE(out.find("sample_rate=48000"), std::string::npos) << out;
    EXPECT_NE(out.find("channels=2"), std::string::npos) << out;

    std::unique_ptr<yalo::IYaloAudioDecoder> dec(getYaloMediaCodec()->createAudioDecoder(yalo::kCodecAacDecoder));
    ASSERT_NE(dec, nullptr);
    PcmSink back;
    // Rate and channel count are passed as 0, so the values checked below do not come from the
    // caller.
    ASSERT_TRUE(dec->init(&back, 0, 0));
    for (const auto& p : sink.packets) dec->decode(p.data(), int(p.size()));
    EXPECT_EQ(back.channels, 2);
    EXPECT_EQ(back.rate, 48000);
    EXPECT_EQ(back.pcm.size(), sink.packets.size() * 1024 * 2);
    // 440 Hz over the decoded time: about 880 crossings a second
    double seconds = double(back.pcm.size() / 2 - 2048) / 48000;
    // The first 2048 samples per channel are left out of both the count and the time, so the
    // codec's start-up does not disturb the measure. The index is doubled because the samples are
    // interleaved.
    EXPECT_NEAR(crossings(back.pcm, 2, 2048 * 2) / seconds, 880, 40);
}

TEST(YaloMediaCodec, OpusRoundTripWithInBandFec) {
    std::unique_ptr<yalo::IYaloAudioEncoder> enc(getYaloMediaCodec()->createAudioEncoder(yalo::kCodecOpusEncoder));
    ASSERT_NE(enc, nullptr);
    AudioSink sink;
    ASSERT_TRUE(enc->init(&sink, 32));
    enc->enableFec(true);
    // The expected loss goes with the switch: an Opus encoder weighs it when deciding whether to
    // spend bits on a copy of the previous packet.
    enc->setPacketLossPercent(20);
    auto pcm = sine(48000, 1, 1000, 300);
    for (size_t off = 0, i = 0; off + 480 <= pcm.size(); off += 480, ++i) {
        std::unique_ptr<yalo::AudioFrameImpl> f(yalo::AudioFrameImpl::create(1, 48000, 480, pcm.data() + off));
        enc->encode(f.get(), int(i * 10));
    }
    // 48000 samples in blocks of 480 give 100 packets. stop is not called, so each encode must
    // deliver its packet by itself.
    ASSERT_EQ(sink.packets.size(), 100u);
    EXPECT_EQ(sink.timestamps[99], 990u);
    std::unique_ptr<yalo::IYaloAudioDecoder> dec(getYaloMediaCodec()->createAudioDecoder(yalo::kCodecOpusDecoder));
    PcmSink back;
    ASSERT_TRUE(dec->init(&back, 48000, 1));
    // a second decoder stands in for a receiver that lost the packet before each
    std::unique_ptr<yalo::IYaloAudioDecoder> fec(getYaloMediaCodec()->createAudioDecoder(yalo::kCodecOpusDecoder));
    PcmSink unused;
    ASSERT_TRUE(fec->init(&unused, 48000, 1));
    int withFec = 0;
    for (const auto& p : sink.packets) {
        EXPECT_EQ(dec->decode(p.data(), int(p.size())), 480);
        if (fec->hasFec(p.data(), int(p.size()))) {
            ++withFec;
            EXPECT_EQ(fec->fecDuration(p.data(), int(p.size())), 480);
            int16_t out[960];
            int speech = 0;
            // The buffer has room for 960 samples, but the recovered packet is 10 ms long, so 480
            // come back.
            EXPECT_EQ(fec->decodeFec(p.data(), int(p.size()), out, 960, &speech), 480);
            EXPECT_EQ(speech, 1);
        }
    }
    EXPECT_EQ(back.pcm.size(), 48000u);
    // The encoder chooses packet by packet whether to add the copy, so only more than half is
    // demanded.
    EXPECT_GT(withFec, 50);
    // Skips the first 4800 samples, 0.1 s, which leaves 0.9 s to divide by.
    EXPECT_NEAR(crossings(back.pcm, 1, 4800) / 0.9, 600, 40);
}
