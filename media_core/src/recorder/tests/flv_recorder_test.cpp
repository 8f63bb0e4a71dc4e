/*
 * Drives an FlvRecorder through start_record, writes and close_file, then reads the file back and
 * checks it tag by tag, or with ffprobe and ffmpeg where the streams are real. The fixture gives
 * the FlvRecorderTest cases a temporary directory and one recorder; hand-made ADTS frames and
 * parameter sets keep the expected bytes computable. Timestamps in the file are relative to the
 * first frame written after start_record, so inputs such as 5000 or 100000 come back as 0. In the
 * last case CodecToFlv passes encoder callbacks to the recorder.
 */
#include "FlvRecorder.h"
#include "aac_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <thread>

#include "VideoFrameImpl.h"
#include "YaloMediaCodec.h"

#include "ytesting/elementary.h"
#include "ytesting/temp_dir.h"

using ytesting::Bytes;

namespace {

using Tag = ytesting::FlvTag;

// Reads an FLV file back; fails the test on a damaged tag chain.
std::vector<Tag> readTags(const std::string& path, Bytes* header = nullptr) {
    std::string error;
    std::vector<Tag> tags = ytesting::readFlvTags(path, &error, header);
    // ASSERT macros cannot be used in a function that returns a value, so a damaged chain is
    // recorded as a failure and the tags read so far are still returned.
    if (!error.empty()) ADD_FAILURE() << error;
    return tags;
}

// Builds a 7-byte ADTS header (AAC LC, 48000 Hz, stereo, no CRC) followed by filler. The 13-bit
// length counts the header too and is spread over bytes 3 to 5: 371 gives 0x80, 0x2E, 0x7F. The
// length must be at least 7, or the header writes run past the buffer.
Bytes adtsFrame(size_t length) {
    Bytes f(length, 0x5A);
    f[0] = 0xFF;
    f[1] = 0xF1;
    f[2] = 0x4C;
    f[3] = uint8_t(0x80 | ((length >> 11) & 3));
    f[4] = uint8_t(length >> 3);
    f[5] = uint8_t(((length & 7) << 5) | 0x1F);
    f[6] = 0xFC;
    return f;
}

// An 8-byte SPS (NAL type 7) and a 4-byte PPS (NAL type 8). Several tests also pass kPps to
// writeVideo as a small picture payload, because the frame kind written to the tag follows the key
// flag and not the NAL type.
const Bytes kSps = {0x67, 0x42, 0xC0, 0x1F, 0xDA, 0x01, 0x40, 0x16};
const Bytes kPps = {0x68, 0xCE, 0x3C, 0x80};

const char* c(const Bytes& b) { return reinterpret_cast<const char*>(b.data()); }

class FlvRecorderTest : public ::testing::Test {
protected:
    // Members are destroyed in reverse order, so the recorder goes before the directory its files
    // are in.
    ytesting::TempDir dir{"flvrec"};
    FlvRecorder rec;
};

TEST_F(FlvRecorderTest, HeaderSequenceHeadersAndFrameLayout) {
    const std::string path = dir.file("a.flv");
    ASSERT_TRUE(rec.start_record(path.c_str(), 2, 48000, 25, 320, 240));
    ASSERT_TRUE(rec.writeSequenceHeaders(c(kSps), int(kSps.size()), c(kPps), int(kPps.size())));
    // The arguments differ from the first call on purpose: had they been written, the count of
    // five tags below (two headers, one audio, two video) would be wrong.
    EXPECT_TRUE(rec.writeSequenceHeaders(c(kSps), 4, c(kPps), 1)) << "second call is a no-op";
    const Bytes adts = adtsFrame(371);
    ASSERT_TRUE(rec.writeAudio(c(adts), int(adts.size()), 5000));
    // An SEI unit whose payload holds a start code goes into the file whole.
    const Bytes sei = {0x06, 0x05, 0x08, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x80};
    ASSERT_TRUE(rec.writeVideo(c(sei), int(sei.size()), 5040, false));
    // The offset from the base needs more than 24 bits, so this tag exercises the extended
    // timestamp byte.
    ASSERT_TRUE(rec.writeVideo(c(kPps), int(kPps.size()), 5000 + 0x01234567, true));
    rec.close_file();

    Bytes header;
    const auto tags = readTags(path, &header);
    // "FLV", version 1, flags 0x05 for audio and video, a header length of 9, then the zero size
    // that stands before the first tag.
    EXPECT_EQ(header, (Bytes{0x46, 0x4C, 0x56, 0x01, 0x05, 0, 0, 0, 9, 0, 0, 0, 0}));
    ASSERT_EQ(tags.size(), 5u);

    EXPECT_EQ(tags[0].type, 9);
    EXPECT_EQ(tags[0].ts, 0u);
    // The 16 extra bytes are 5 of video tag header, 6 of AVC configuration up to the SPS count, 2
    // of SPS length, 1 of PPS count and 2 of PPS length. Profile, compatibility and level are SPS
    // bytes 1 to 3.
    ASSERT_EQ(tags[0].body.size(), kSps.size() + kPps.size() + 16);
    Bytes avc = {0x17, 0, 0, 0, 0, 1, 0x42, 0xC0, 0x1F, 0xFF, 0xE1, 0, uint8_t(kSps.size())};
    avc.insert(avc.end(), kSps.begin(), kSps.end());
    avc.insert(avc.end(), {1, 0, uint8_t(kPps.size())});
    avc.insert(avc.end(), kPps.begin(), kPps.end());
    EXPECT_EQ(tags[0].body, avc);

    EXPECT_EQ(tags[1].type, 8);
    EXPECT_EQ(tags[1].ts, 0u);
    // 0xAF marks AAC and 0x00 a configuration. 0x11 0x90 packs object type 2 in 5 bits, sampling
    // index 3 in 4 bits and 2 channels in 4 bits.
    EXPECT_EQ(tags[1].body, (Bytes{0xAF, 0x00, 0x11, 0x90}));

    EXPECT_EQ(tags[2].type, 8);
    EXPECT_EQ(tags[2].ts, 0u) << "the first frame sets the base";
    // The 7 ADTS bytes are stripped and 2 tag bytes put in front: 371 - 7 + 2 = 366.
    ASSERT_EQ(tags[2].body.size(), 366u);
    EXPECT_EQ(Bytes(tags[2].body.begin(), tags[2].body.begin() + 2), (Bytes{0xAF, 0x01}));
    EXPECT_EQ(Bytes(tags[2].body.begin() + 2, tags[2].body.end()), Bytes(adts.begin() + 7, adts.end()));

    EXPECT_EQ(tags[3].ts, 40u);
    // An inter frame (0x27) holding one NAL unit behind a 4-byte big-endian length, here 11. The
    // start code inside the SEI must not split it into two units.
    Bytes frame = {0x27, 1, 0, 0, 0, 0, 0, 0, uint8_t(sei.size())};
    frame.insert(frame.end(), sei.begin(), sei.end());
    EXPECT_EQ(tags[3].body, frame);

    EXPECT_EQ(tags[4].body[0], 0x17);
    EXPECT_EQ(tags[4].ts, 0x01234567u);
    const std::string raw = ytesting::readFile(path);
    // Steps back from the end of the file over the last tag: 11 header bytes, the body and the
    // 4-byte size after it. Bytes 4 to 7 of the tag header hold the low 24 bits of the time first
    // and its top byte last, hence 23 45 67 01.
    const size_t last = raw.size() - (11 + tags[4].body.size() + 4);
    EXPECT_EQ(Bytes(raw.begin() + long(last) + 4, raw.begin() + long(last) + 8), (Bytes{0x23, 0x45, 0x67, 0x01}));
}

TEST(FlvAudioConfig, SamplingIndexAndChannels) {
    // Each pair is 5 bits of object type, 4 of sampling index and 4 of channels, padded with
    // zeros. For 16000 Hz mono that is 00010 1000 0001 000, or 0x14 0x08.
    const struct {
        int rate, channels;
        uint8_t b0, b1;
    } cases[] = {{48000, 2, 0x11, 0x90}, {44100, 2, 0x12, 0x10}, {16000, 1, 0x14, 0x08},
                 {8000, 1, 0x15, 0x88},  {96000, 2, 0x12, 0x10}, {22050, 1, 0x13, 0x88}};
    for (const auto& t : cases) {
        uint8_t asc[2];
        aacAudioSpecificConfig(t.rate, t.channels, asc);
        EXPECT_EQ(asc[0], t.b0) << t.rate << "/" << t.channels;
        EXPECT_EQ(asc[1], t.b1) << t.rate << "/" << t.channels;
    }
}

TEST_F(FlvRecorderTest, RefusesMalformedInputAndLeavesTheFileUnchanged) {
    const std::string path = dir.file("b.flv");
    ASSERT_TRUE(rec.start_record(path.c_str(), 1, 16000, 15, 160, 120));
    const Bytes big(FlvRecorder::kMaxParameterSetSize + 1, 0x67);
    EXPECT_FALSE(rec.writeSequenceHeaders(c(big), int(big.size()), c(kPps), int(kPps.size())));
    EXPECT_FALSE(rec.writeSequenceHeaders(c(kSps), int(kSps.size()), c(big), int(big.size())));
    // Three bytes are one too few: the AVC configuration takes its profile and level from SPS
    // bytes 1 to 3, so four is the least that can work.
    EXPECT_FALSE(rec.writeSequenceHeaders(c(kSps), 3, c(kPps), int(kPps.size())));
    EXPECT_FALSE(rec.headersWritten());
    // A table holds the SPS start, the PPS start and the end within a 12-byte buffer; {0, 8, 12}
    // would be right. These give an empty SPS, an end before the PPS start, an end past the buffer
    // and a negative start.
    const int badOffsets[][3] = {{0, 0, 4}, {0, 8, 7}, {0, 8, 99}, {-1, 8, 12}};
    Bytes both = kSps;
    both.insert(both.end(), kPps.begin(), kPps.end());
    for (const auto& o : badOffsets)
        EXPECT_FALSE(rec.writeSequenceHeadersFromFrame(c(both), int(both.size()), 0, o)) << o[1] << "," << o[2];

    Bytes shortFrame = adtsFrame(7);
    Bytes mismatch = adtsFrame(100);
    mismatch.resize(60);  // length field says 100
    Bytes notAdts = adtsFrame(20);
    // 0xF9 keeps the sync bits but sets the MPEG-2 ID bit; the recorder refuses that variant as
    // well.
    notAdts[1] = 0xF9;
    const Bytes tooShort(6, 0xFF);
    EXPECT_FALSE(rec.writeAudio(c(tooShort), int(tooShort.size()), 0));
    EXPECT_FALSE(rec.writeAudio(c(mismatch), int(mismatch.size()), 0));
    EXPECT_FALSE(rec.writeAudio(c(notAdts), int(notAdts.size()), 0));
    EXPECT_FALSE(rec.writeAudio(nullptr, 10, 0));
    EXPECT_FALSE(rec.writeVideo(c(kPps), 0, 0, true));
    // Just the 9-byte header and the 4-byte zero size. The recording is still open, so this also
    // needs start_record to have put the header on disk already.
    EXPECT_EQ(ytesting::readFile(path).size(), 13u);

    // A header-only ADTS frame is whole and gives an empty AAC frame; the
    // headers from the encoder's offset table work after the refusals.
    const int offsets[3] = {0, int(kSps.size()), int(both.size())};
    EXPECT_TRUE(rec.writeSequenceHeadersFromFrame(c(both), int(both.size()), 0, offsets));
    EXPECT_TRUE(rec.writeAudio(c(shortFrame), 7, 0));
    rec.close_file();
    const auto tags = readTags(path);
    ASSERT_EQ(tags.size(), 3u);
    EXPECT_EQ(tags[0].body.size(), both.size() + 16);
    // 16000 Hz mono as given to start_record, although the ADTS header of the frame says 48000 Hz
    // stereo: the configuration does not come from the frames.
    EXPECT_EQ(tags[1].body, (Bytes{0xAF, 0x00, 0x14, 0x08}));
    EXPECT_EQ(tags[2].body, (Bytes{0xAF, 0x01}));
}

TEST_F(FlvRecorderTest, TimestampsClampReuseAndMissingFile) {
    const Bytes adts = adtsFrame(20);
    const std::string path = dir.file("c.flv");
    ASSERT_TRUE(rec.start_record(path.c_str(), 2, 48000, 25, 320, 240));
    ASSERT_TRUE(rec.writeVideo(c(kPps), 4, 1000, true));
    ASSERT_TRUE(rec.writeAudio(c(adts), 20, 980));  // earlier than the base
    ASSERT_TRUE(rec.writeAudio(c(adts), 20, 1021));

    // A new recording with the same recorder starts at 0 again.
    const std::string second = dir.file("d.flv");
    // There is no close_file before this call, so start_record itself has to finish c.flv, whose
    // three tags are checked below.
    ASSERT_TRUE(rec.start_record(second.c_str(), 2, 48000, 25, 320, 240));
    ASSERT_TRUE(rec.writeAudio(c(adts), 20, 90000));
    ASSERT_TRUE(rec.writeVideo(c(kPps), 4, 90033, false));

    // A file that cannot be created: false, and nothing is written anywhere.
    EXPECT_FALSE(rec.start_record(dir.file("missing/e.flv").c_str(), 2, 48000, 25, 320, 240));
    // The failed start has also ended the recording to d.flv. Writes with no file open return true
    // and do nothing, which the two tags found in d.flv confirm.
    EXPECT_FALSE(rec.isOpen());
    EXPECT_TRUE(rec.writeVideo(c(kPps), 4, 90066, false));
    EXPECT_TRUE(rec.writeAudio(c(adts), 20, 90066));
    rec.close_file();

    auto tags = readTags(path);
    ASSERT_EQ(tags.size(), 3u);
    EXPECT_EQ(tags[0].ts, 0u);
    EXPECT_EQ(tags[1].ts, 0u) << "no wrap to 2^32 - 20";
    EXPECT_EQ(tags[2].ts, 21u);
    tags = readTags(second);
    ASSERT_EQ(tags.size(), 2u);
    EXPECT_EQ(tags[0].ts, 0u);
    EXPECT_EQ(tags[1].ts, 33u);
    EXPECT_EQ(ytesting::listDir(dir.path()), (std::vector<std::string>{"c.flv", "d.flv"}));
}

TEST_F(FlvRecorderTest, ConcurrentWritersKeepTheTagChainIntact) {
    const std::string path = dir.file("t.flv");
    ASSERT_TRUE(rec.start_record(path.c_str(), 2, 48000, 25, 320, 240));
    const Bytes adts = adtsFrame(300);
    const Bytes video(1500, 0x41);
    constexpr int kFrames = 500;
    // The write results are not checked in the threads; a lost or torn tag shows up in the chain
    // and the counts after the joins.
    std::thread audio([&] {
        for (int i = 0; i < kFrames; ++i) rec.writeAudio(c(adts), int(adts.size()), 21 * i);
    });
    std::thread vid([&] {
        for (int i = 0; i < kFrames; ++i) rec.writeVideo(c(video), int(video.size()), 40 * i, i % 50 == 0);
    });
    std::thread closer([&] { rec.writeSequenceHeaders(c(kSps), int(kSps.size()), c(kPps), int(kPps.size())); });
    audio.join();
    vid.join();
    closer.join();
    rec.close_file();
    const auto tags = readTags(path);
    size_t a = 0, v = 0;
    for (const Tag& t : tags) (t.type == 8 ? a : v) += 1;
    // The sequence headers add one audio and one video tag to the 500 frames of each kind,
    // whichever thread gets in first.
    EXPECT_EQ(a, kFrames + 1u);
    EXPECT_EQ(v, kFrames + 1u);
}

// Real encoded media through the recorder, read back by ffprobe and ffmpeg.
TEST_F(FlvRecorderTest, FfmpegReadsARecordingOfRealStreams) {
    const auto video = ytesting::makeH264(dir.path(), 4, 25, 320, 240, 50);
    const auto audio = ytesting::makeAdts(dir.path(), 4, 44100, 1);
    const std::string path = dir.file("real.flv");
    ASSERT_TRUE(rec.start_record(path.c_str(), 1, 44100, 25, 320, 240));
    ASSERT_TRUE(video[0].idr);
    ASSERT_TRUE(rec.writeSequenceHeaders(c(video[0].nals[0]), int(video[0].nals[0].size()), c(video[0].nals[1]),
                                         int(video[0].nals[1].size())));
    size_t ai = 0;
    for (size_t i = 0; i < video.size(); ++i) {
        const auto& au = video[i];
        const int64_t ts = 100000 + int64_t(i) * 40;
        // Writes the audio that starts no later than this picture, so the tags are interleaved by
        // time. Frame 1 starts at 23 ms and goes before the picture at 40 ms; frame 2, at 46 ms,
        // waits for the next one. Deriving the time from the frame index keeps rounding from
        // adding up.
        for (; ai < audio.size() && int64_t(ai * 1024 * 1000 / 44100) <= int64_t(i) * 40; ++ai)
            ASSERT_TRUE(rec.writeAudio(c(audio[ai]), int(audio[ai].size()), 100000 + int64_t(ai * 1024 * 1000 / 44100)));
        for (const Bytes& nal : au.nals) {
            const int type = nal[0] & 0x1F;
            if (type != 1 && type != 5) continue;  // one tag per picture: slices only
            ASSERT_TRUE(rec.writeVideo(c(nal), int(nal.size()), ts, au.idr));
        }
    }
    // The last picture is at 3960 ms, so audio that starts later is still to be written.
    for (; ai < audio.size(); ++ai)
        ASSERT_TRUE(rec.writeAudio(c(audio[ai]), int(audio[ai].size()), 100000 + int64_t(ai * 1024 * 1000 / 44100)));
    rec.close_file();

    const auto v = ytesting::probeStream(path, "v:0");
    EXPECT_EQ(v.codec, "h264");
    EXPECT_EQ(v.frames, 100);
    const auto a = ytesting::probeStream(path, "a:0");
    EXPECT_EQ(a.codec, "aac");
    EXPECT_EQ(a.sampleRate, 44100);
    EXPECT_EQ(a.channels, 1);
    EXPECT_EQ(a.frames, long(audio.size()));
    EXPECT_EQ(ytesting::decodeErrors(path), "");
}

// The codec library's H.264 (NAL units) and AAC output written as the
// publisher writes it: parameter sets once, then each picture unit alone.
class CodecToFlv : public yalo::VideoEncoderCallback, public yalo::AudioEncoderCallback {
public:
    explicit CodecToFlv(FlvRecorder& rec) : rec_(rec) {}
    void onEncodedVideo(const uint8_t* data, int length, int count, int* offsets, uint32_t ts, int key,
                        int) override {
        // Two units are taken to be the SPS and PPS, so a picture must not arrive as exactly two
        // units. The callback gives unit starts alone; the total length is added as the closing
        // offset the recorder's table needs.
        if (count == 2) {
            const int table[3] = {offsets[0], offsets[1], length};
            EXPECT_TRUE(rec_.writeSequenceHeadersFromFrame(reinterpret_cast<const char*>(data), length, ts, table));
            return;
        }
        for (int i = 0; i < count; ++i) {
            // A unit ends where the next one starts, and the last ends with the buffer.
            const int end = i + 1 < count ? offsets[i + 1] : length;
            EXPECT_TRUE(rec_.writeVideo(reinterpret_cast<const char*>(data + offsets[i]), end - offsets[i], ts, key));
        }
        ++pictures;
    }
    void onEncodedAudio(const uint8_t* data, int length, uint32_t ts) override {
        EXPECT_TRUE(rec_.writeAudio(reinterpret_cast<const char*>(data), length, ts));
        ++audioFrames;
    }
    int pictures = 0, audioFrames = 0;

private:
    FlvRecorder& rec_;
};

TEST_F(FlvRecorderTest, TenSecondsThroughTheCodecLibrary) {
    const std::string path = dir.file("codec.flv");
    ASSERT_TRUE(rec.start_record(path.c_str(), 2, 48000, 20, 320, 240));
    // Declared before the encoders, so it outlives them and their callbacks.
    CodecToFlv sink(rec);
    yalo::IYaloMediaCodec* codec = getYaloMediaCodec();
    ASSERT_NE(codec, nullptr);
    std::unique_ptr<yalo::IYaloVideoEncoder> video(codec->createVideoEncoder(0));
    std::unique_ptr<yalo::IYaloAudioEncoder> audio(codec->createAudioEncoder(4));
    ASSERT_TRUE(video && audio);
    yalo::VideoEncoderParam param;
    param.bitrate = 400;
    param.keyFrameInterval = 40;
    video->setFrameRate(20);
    ASSERT_TRUE(video->init(&sink, param));
    ASSERT_TRUE(audio->init(&sink, 64));

    std::unique_ptr<yalo::VideoFrameImpl> frame(yalo::VideoFrameImpl::createWithSize(320, 240));
    std::vector<int16_t> pcm(480 * 2);
    long n = 0;
    for (int ms = 0; ms < 10000; ms += 10) {
        // The sample counter runs on from block to block, so the tone has no jump every 10 ms.
        for (size_t i = 0; i < pcm.size(); i += 2)
            pcm[i] = pcm[i + 1] = int16_t(8000 * std::sin(2 * M_PI * 440 * double(n++) / 48000));
        std::unique_ptr<yalo::AudioFrameImpl> block(yalo::AudioFrameImpl::create(2, 48000, int(pcm.size()), pcm.data()));
        audio->encode(block.get(), ms);
        if (ms % 50 == 0) {
            const int f = ms / 50;
            uint8_t* y = frame->MutableDataY();
            // A 40-pixel square moves 2 pixels a picture over a gradient. The modulo 280 keeps it
            // inside the 320 columns: picture 139 starts it at 278, picture 140 at 0 again.
            for (int r = 0; r < 240; ++r)
                for (int c = 0; c < 320; ++c)
                    y[r * frame->StrideY() + c] = (r >= 100 && r < 140 && c >= (f * 2) % 280 && c < (f * 2) % 280 + 40)
                                                      ? 230
                                                      : uint8_t(c / 2 + r / 4);
            memset(frame->MutableDataU(), 110, size_t(frame->StrideU() * 120));
            memset(frame->MutableDataV(), 150, size_t(frame->StrideV() * 120));
            video->encode(frame.get(), ms);
        }
    }
    // Stop the encoders before closing the file: a frame delivered later would be dropped while
    // writeVideo or writeAudio still returned true.
    video->stop();
    audio->stop();
    rec.close_file();
    ASSERT_EQ(sink.pictures, 200);

    const auto v = ytesting::probeStream(path, "v:0");
    EXPECT_EQ(v.codec, "h264");
    EXPECT_EQ(v.frames, 200);
    const auto a = ytesting::probeStream(path, "a:0");
    EXPECT_EQ(a.codec, "aac");
    EXPECT_EQ(a.sampleRate, 48000);
    EXPECT_EQ(a.channels, 2);
    EXPECT_EQ(a.frames, sink.audioFrames);
    EXPECT_GE(sink.audioFrames, 465);  // 10 s is 468.75 frames of 1024 samples
    EXPECT_EQ(ytesting::decodeErrors(path), "");
}

}  // namespace
