// Demuxing of FLV AVC and AAC tag bodies.
#include <gtest/gtest.h>

#include <string>

#include "srs_kernel_codec.h"
#include "srs_librtmp.h"

namespace {

// Most significant byte first, as AVC length fields are stored: be32(3) gives 00 00 00 03.
std::string be32(uint32_t v) {
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

// Builds a whole FLV tag body: 0x17 for key frame plus AVC, packet type 0, three bytes of
// composition time, then a configuration record with one SPS and one PPS. The low two bits of the
// 0xFC byte hold the NAL length size less one, so the default 3 announces the 4-byte lengths that
// be32 writes.
std::string avcConfig(const std::string& sps, const std::string& pps, uint8_t lengthSizeMinusOne = 3) {
    std::string c = {0x17, 0x00, 0, 0, 0, 0x01, sps.size() > 1 ? sps[1] : char(0), 0, 0x1E,
                     char(0xFC | lengthSizeMinusOne), char(0xE1)};
    c += char(sps.size() >> 8);
    c += char(sps.size());
    c += sps;
    c += char(1);
    c += char(pps.size() >> 8);
    c += char(pps.size());
    c += pps;
    return c;
}

}  // namespace

TEST(SrsCodec, AvcSequenceHeaderAndUnits) {
    SrsAvcAacCodec codec;
    SrsCodecSample sample;
    const std::string sps = "\x67\x42\xC0\x1E\xAA", pps = "\x68\xCE\x3C";
    std::string cfg = avcConfig(sps, pps);
    ASSERT_EQ(codec.video_avc_demux(cfg.data(), int(cfg.size()), &sample), 0);
    EXPECT_EQ(sample.frame_type, SrsCodecVideoAVCFrameKeyFrame);
    EXPECT_EQ(sample.avc_packet_type, SrsCodecVideoAVCTypeSequenceHeader);
    EXPECT_EQ(codec.video_codec_id, SrsCodecVideoAVC);
    ASSERT_EQ(codec.sequenceParameterSetLength, sps.size());
    EXPECT_EQ(std::string(codec.sequenceParameterSetNALUnit, sps.size()), sps);
    ASSERT_EQ(codec.pictureParameterSetLength, pps.size());
    EXPECT_EQ(std::string(codec.pictureParameterSetNALUnit, pps.size()), pps);
    // The parameter sets go to the codec, not the sample, so a sequence header yields no units.
    EXPECT_EQ(sample.nb_sample_units, 0);

    std::string sei = "\x06\x05\x10", idr = std::string(10, '\x65'), tail = std::string(20, '\x41');
    // The literal needs its explicit length, or it would end at the first zero byte. Its last
    // three bytes are the composition time: 00 00 28 is 40.
    std::string tag = std::string("\x17\x01\x00\x00\x28", 5) + be32(3) + sei + be32(10) + idr + be32(20) + tail;
    sample.clear();
    ASSERT_EQ(codec.video_avc_demux(tag.data(), int(tag.size()), &sample), 0);
    ASSERT_EQ(sample.nb_sample_units, 3);
    EXPECT_EQ(sample.cts, 40);
    EXPECT_TRUE(sample.has_idr);
    EXPECT_EQ(sample.first_nalu_type, SrsAvcNaluTypeSEI);
    EXPECT_EQ(std::string(sample.sample_units[1].bytes, 10), idr);
    EXPECT_EQ(sample.sample_units[2].size, 20);

    // 2-byte lengths from a second configuration record
    cfg = avcConfig(sps, pps, 1);
    sample.clear();
    ASSERT_EQ(codec.video_avc_demux(cfg.data(), int(cfg.size()), &sample), 0);
    // With 2-byte lengths, 00 04 covers the four bytes after it. Read as a 4-byte length, 00 04 41
    // 01 would run far past the tag.
    tag = std::string("\x27\x01\x00\x00\x00\x00\x04\x41\x01\x02\x03", 11);
    sample.clear();
    ASSERT_EQ(codec.video_avc_demux(tag.data(), int(tag.size()), &sample), 0);
    ASSERT_EQ(sample.nb_sample_units, 1);
    EXPECT_EQ(sample.sample_units[0].size, 4);
    EXPECT_FALSE(sample.has_idr);
}

TEST(SrsCodec, RefusesTagsThatOverrunTheirData) {
    const std::string sps = "\x67\x42\xC0\x1E", pps = "\x68\xCE";
    std::string good = avcConfig(sps, pps);
    std::string many;
    for (int i = 0; i < SRS_MAX_CODEC_SAMPLE + 1; ++i) many += be32(1) + "\x41";
    struct Case {
        const char* what;
        std::string tag;
    } cases[] = {
        {"unit length beyond the tag", std::string("\x27\x01\x00\x00\x00", 5) + be32(100) + "\x41\x02"},
        {"cut length field", std::string("\x27\x01\x00\x00\x00\x00\x00", 7)},
        {"pps length beyond the record", good.substr(0, good.size() - 4) + std::string("\x00\xFF", 2)},
        {"pps missing", good.substr(0, 11 + 2 + sps.size())},
        {"header too short", std::string("\x17\x01\x00", 3)},
        {"more units than a sample holds", std::string("\x27\x01\x00\x00\x00", 5) + many},
    };
    for (auto& c : cases) {
        SrsAvcAacCodec codec;
        SrsCodecSample sample;
        EXPECT_NE(codec.video_avc_demux(c.tag.data(), int(c.tag.size()), &sample), 0) << c.what;
        // The unit count has to stay within the array even when the demux fails.
        EXPECT_LE(sample.nb_sample_units, SRS_MAX_CODEC_SAMPLE);
    }
}

TEST(SrsCodec, AacConfigurationRawFramesAndMp3) {
    SrsAvcAacCodec codec;
    SrsCodecSample sample;
    // 11 90 is 00010 0011 0010 000 in bits: object type 2 (AAC LC), sample rate index 3 (48000
    // Hz), 2 channels. The codec reports the index, not the rate.
    std::string cfg("\xAF\x00\x11\x90", 4);
    ASSERT_EQ(codec.audio_aac_demux(cfg.data(), int(cfg.size()), &sample), 0);
    EXPECT_EQ(sample.aac_packet_type, SrsCodecAudioTypeSequenceHeader);
    EXPECT_EQ(codec.aac_object, SrsAacObjectTypeAacLC);
    EXPECT_EQ(codec.aac_sample_rate, 3);
    EXPECT_EQ(codec.aac_channels, 2);

    std::string raw = std::string("\xAF\x01", 2) + std::string(100, '\x5A');
    sample.clear();
    ASSERT_EQ(codec.audio_aac_demux(raw.data(), int(raw.size()), &sample), 0);
    ASSERT_EQ(sample.nb_sample_units, 1);
    EXPECT_EQ(sample.sample_units[0].size, 100);
    EXPECT_EQ(sample.acodec, SrsCodecAudioAAC);

    std::string mp3 = "\x2F\xFF\xFB\x90";
    sample.clear();
    // The AAC demuxer refuses MP3 but still sets acodec, which lets a caller pass the same bytes
    // on to audio_mp3_demux.
    EXPECT_NE(codec.audio_aac_demux(mp3.data(), int(mp3.size()), &sample), 0);
    EXPECT_EQ(sample.acodec, SrsCodecAudioMP3);
    EXPECT_EQ(codec.audio_mp3_demux(mp3.data(), int(mp3.size()), &sample), 0);
    EXPECT_EQ(sample.nb_sample_units, 1);

    std::string shortCfg("\xAF\x00\x11", 3);
    // A new codec is needed here: the first one already holds AAC LC from the valid record, so it
    // could not show that a cut record sets nothing.
    SrsAvcAacCodec fresh;
    sample.clear();
    EXPECT_NE(fresh.audio_aac_demux(shortCfg.data(), int(shortCfg.size()), &sample), 0);
    EXPECT_EQ(fresh.aac_object, SrsAacObjectTypeReserved);
}
