// The opus decoder NetEq uses, over the codec library: what reaches NetEq's
// buffer, FEC decoding, the pre-decode callback and the output capacity.
#include <gtest/gtest.h>
#include <opus/opus.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <vector>

#include "VideoFrameImpl.h"
#include "pullstream/YaloRtcAudioDecoder.h"
#include "rtc_base/ref_counted_object.h"
#include "rtc_base/scoped_refptr.h"

namespace yrtc {
namespace {

// Counts pre-decode notifications, so a test can tell an ordinary decode, which raises one, from
// an FEC decode, which raises none.
struct CountingCallback : YaloRtcAudioPreDecodeCallback {
    std::atomic<int> calls{0};
    void OnPreDecode() override { ++calls; }
};

// A codec decoder whose deliveries the test scripts.
struct ScriptedDecoder : yalo::IYaloAudioDecoder {
    std::vector<std::vector<int16_t>> deliveries;  // frames delivered by each decode
    bool fec = false;
    int fecSpeechType = 1;
    // -1 means that init has not run yet.
    int initRate = -1, initChannels = -1;
    // Set only by init, and decode calls through it for each delivery, so init must have run
    // before a decode that delivers anything.
    yalo::AudioDecoderCallback* cb = nullptr;

    int decodedFrames() const override { return 0; }
    int type() const override { return yalo::kCodecOpusDecoder; }
    // Ignores the payload and hands over the scripted frames before it returns. Each frame is
    // freed at the end of its loop turn, so the receiver cannot keep the pointer. The result is 0
    // whatever was delivered, so the sample count has to come from the deliveries.
    int decode(const uint8_t*, int) override {
        for (auto& d : deliveries) {
            std::unique_ptr<yalo::AudioFrameImpl> f(
                yalo::AudioFrameImpl::create(1, 48000, static_cast<int32_t>(d.size()), d.data()));
            cb->OnDecoded(f.get());
        }
        return 0;
    }
    bool init(yalo::AudioDecoderCallback* c, int rate, int channels) override {
        cb = c, initRate = rate, initChannels = channels;
        return true;
    }
    void reset() override {}
    void stop() override {}
    bool hasFec(const uint8_t*, int) override { return fec; }
    int fecDuration(const uint8_t*, int) override { return 960; }
    // Writes one 20 ms block of the constant 7, easy to recognise in the output, or refuses with
    // -1 and writes nothing when capacity, in samples, is under 960.
    int decodeFec(const uint8_t*, int, int16_t* out, int capacity, int* speechType) override {
        if (capacity < 960) return -1;
        for (int i = 0; i < 960; ++i) out[i] = 7;
        *speechType = fecSpeechType;
        return 960;
    }
};

// Opus packets from libopus of a 440 Hz tone: |frameSamples| per packet.
std::vector<std::vector<uint8_t>> EncodeTone(int packets, int frameSamples, int channels, bool fec) {
    int err = 0;
    OpusEncoder* enc = opus_encoder_create(48000, channels, OPUS_APPLICATION_VOIP, &err);
    opus_encoder_ctl(enc, OPUS_SET_BITRATE(24000));
    opus_encoder_ctl(enc, OPUS_SET_INBAND_FEC(fec ? 1 : 0));
    // libopus adds FEC data only when it also expects loss, so the in-band switch alone would not
    // be enough.
    opus_encoder_ctl(enc, OPUS_SET_PACKET_LOSS_PERC(fec ? 20 : 0));
    std::vector<std::vector<uint8_t>> out;
    std::vector<int16_t> pcm(static_cast<size_t>(frameSamples * channels));
    int64_t t = 0;
    for (int p = 0; p < packets; ++p) {
        // t counts sample instants, not stored values: every channel gets the same value at one
        // instant, and the tone stays continuous from packet to packet.
        for (int i = 0; i < frameSamples; ++i, ++t)
            for (int c = 0; c < channels; ++c)
                pcm[static_cast<size_t>(i * channels + c)] =
                    static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440.0 * static_cast<double>(t) / 48000.0));
        std::vector<uint8_t> buf(4000);
        int n = opus_encode(enc, pcm.data(), frameSamples, buf.data(), static_cast<opus_int32>(buf.size()));
        // An encoder error becomes an empty packet, so the result still has one entry per
        // requested packet.
        buf.resize(static_cast<size_t>(std::max(n, 0)));
        out.push_back(buf);
    }
    opus_encoder_destroy(enc);
    return out;
}

TEST(YaloRtcAudioDecoderTest, DeliveriesOfOneDecodeReachTheOutputInOrder) {
    struct Case {
        const char* name;
        std::vector<std::vector<int16_t>> deliveries;
        int expected;
    } cases[] = {
        {"two 480-sample frames", {std::vector<int16_t>(480, 1), std::vector<int16_t>(480, 2)}, 960},
        {"nothing delivered", {}, 0},
        {"one empty frame", {std::vector<int16_t>()}, 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        CountingCallback cb;
        // The raw pointer is kept so the test can script the fake after creating it.
        auto* codec = new ScriptedDecoder;
        codec->deliveries = c.deliveries;
        YaloRtcAudioDecoder dec(&cb, codec);
        dec.setFormat(webrtc::SdpAudioFormat("opus", 48000, 1));
        dec.Reset();
        // No delivery contains -5, so any sample written past the expected count shows up below.
        std::vector<int16_t> out(2000, -5);
        const uint8_t payload[3] = {1, 2, 3};
        webrtc::AudioDecoder::SpeechType type;
        // The capacity argument is in bytes, hence the factor 2 for 16-bit samples, while the
        // result is in samples: 4000 bytes of room, 960 samples returned in the first case.
        EXPECT_EQ(c.expected, dec.Decode(payload, 3, 48000, out.size() * 2, out.data(), &type));
        for (int i = 0; i < c.expected; ++i) ASSERT_EQ(i < 480 ? 1 : 2, out[static_cast<size_t>(i)]) << i;
        for (size_t i = static_cast<size_t>(c.expected); i < out.size(); ++i) ASSERT_EQ(-5, out[i]) << i;
        // One notification per Decode call, not per delivered frame: two frames and no frames both
        // give 1.
        EXPECT_EQ(1, cb.calls.load());
        // A second decode starts from an empty accumulator.
        EXPECT_EQ(c.expected, dec.Decode(payload, 3, 48000, out.size() * 2, out.data(), &type));
    }
}

// A packet whose audio does not fit the buffer is refused, nothing written
// past the capacity; with room it decodes whole.
TEST(YaloRtcAudioDecoderTest, LongPacketNeverOverrunsTheBuffer) {
    auto packet = EncodeTone(1, 5760, 1, false)[0];  // 120 ms
    ASSERT_FALSE(packet.empty());
    CountingCallback cb;
    rtc::scoped_refptr<YaloRtcAudioDecoderFactory> factory(new rtc::RefCountedObject<YaloRtcAudioDecoderFactory>(&cb));
    auto dec = factory->MakeAudioDecoder(webrtc::SdpAudioFormat("opus", 48000, 1));
    // The 64 extra samples are a guard zone behind the largest packet, filled with a pattern to
    // expose an overrun.
    std::vector<int16_t> out(5760 + 64, 0x5A5A);
    webrtc::AudioDecoder::SpeechType type;
    // Room for 480 samples against the 5760 needed. The whole buffer must keep its pattern, so a
    // partial write fails as well.
    EXPECT_EQ(-1, dec->Decode(packet.data(), packet.size(), 48000, 480 * 2, out.data(), &type));
    for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(0x5A5A, out[i]) << i;
    // The same decoder takes the packet again after the refusal. An exact fit is accepted, and a
    // count of 5760 shows that nothing was left over from the refused call.
    EXPECT_EQ(5760, dec->Decode(packet.data(), packet.size(), 48000, 5760 * 2, out.data(), &type));
    for (size_t i = 5760; i < out.size(); ++i) ASSERT_EQ(0x5A5A, out[i]) << i;
    // FEC decode of a scripted FEC packet into a short buffer: refused too.
    auto* codec = new ScriptedDecoder;
    codec->fec = true;
    YaloRtcAudioDecoder fecDec(&cb, codec);
    // The successful decode above overwrote the pattern, so it is put back before the next refusal
    // is checked.
    std::fill(out.begin(), out.end(), 0x5A5A);
    EXPECT_EQ(-1, fecDec.DecodeRedundant(packet.data(), packet.size(), 48000, 480 * 2, out.data(), &type));
    EXPECT_EQ(0x5A5A, out[0]);
}

// The format asks for two channels with stereo=1, yet the decoder must report and produce one.
TEST(YaloRtcAudioDecoderTest, FactoryMakesOneChannelOpusDecoders) {
    CountingCallback cb;
    rtc::scoped_refptr<YaloRtcAudioDecoderFactory> factory(new rtc::RefCountedObject<YaloRtcAudioDecoderFactory>(&cb));
    auto formats = factory->GetSupportedFormats();
    ASSERT_EQ(1u, formats.size());
    EXPECT_EQ(webrtc::SdpAudioFormat("opus", 48000, 1), formats[0]);

    auto dec = factory->MakeAudioDecoder(webrtc::SdpAudioFormat("opus", 48000, 2, {{"stereo", "1"}}));
    EXPECT_EQ(1u, dec->Channels());
    EXPECT_EQ(48000, dec->SampleRateHz());
    EXPECT_FALSE(dec->HasDecodePlc());
    EXPECT_EQ(0, dec->ErrorCode());
    EXPECT_EQ(webrtc::AudioDecoder::kNotImplemented, dec->PacketDuration(nullptr, 0));
    // A stereo packet comes out as one channel: the codec was set up for one.
    auto stereo = EncodeTone(1, 960, 2, false)[0];
    std::vector<int16_t> out(5760);
    webrtc::AudioDecoder::SpeechType type;
    // The count would be 1920 if both channels were written interleaved.
    EXPECT_EQ(960, dec->Decode(stereo.data(), stereo.size(), 48000, out.size() * 2, out.data(), &type));

    // The same through a scripted codec: init sees the clock rate and 1 channel.
    auto* codec = new ScriptedDecoder;
    YaloRtcAudioDecoder scripted(&cb, codec);
    scripted.setFormat(webrtc::SdpAudioFormat("opus", 48000, 2));
    // Overrides the 2 channels of the format; it comes before Reset so that init is seen with 1.
    scripted.setChannels(1);
    scripted.Reset();
    EXPECT_EQ(48000, codec->initRate);
    EXPECT_EQ(1, codec->initChannels);
}

// DecodeRedundant has two paths, chosen by whether the packet carries FEC: without it the packet
// goes through ordinary decoding and raises the callback, with it only the FEC data is decoded.
// The callback count is carried through the first two parts to tell them apart.
TEST(YaloRtcAudioDecoderTest, RedundantDecoding) {
    CountingCallback cb;
    rtc::scoped_refptr<YaloRtcAudioDecoderFactory> factory(new rtc::RefCountedObject<YaloRtcAudioDecoderFactory>(&cb));
    auto dec = factory->MakeAudioDecoder(webrtc::SdpAudioFormat("opus", 48000, 1));
    std::vector<int16_t> out(5760);
    webrtc::AudioDecoder::SpeechType type;

    // Without FEC: decoded normally, counted once; duration -2.
    auto plain = EncodeTone(3, 960, 1, false);
    EXPECT_FALSE(dec->PacketHasFec(plain[2].data(), plain[2].size()));
    // -2 is the value of AudioDecoder::kNotImplemented.
    EXPECT_EQ(-2, dec->PacketDurationRedundant(plain[2].data(), plain[2].size()));
    EXPECT_EQ(960, dec->DecodeRedundant(plain[2].data(), plain[2].size(), 48000, out.size() * 2, out.data(), &type));
    EXPECT_EQ(1, cb.calls.load());

    // With FEC: the FEC data decodes without the callback.
    auto withFec = EncodeTone(20, 960, 1, true);
    // Not every packet carries FEC, the first having no predecessor to protect, so the test
    // searches for one that does.
    size_t i = 0;
    while (i < withFec.size() && !dec->PacketHasFec(withFec[i].data(), withFec[i].size())) ++i;
    ASSERT_LT(i, withFec.size()) << "libopus made no FEC data";
    EXPECT_EQ(960, dec->PacketDurationRedundant(withFec[i].data(), withFec[i].size()));
    EXPECT_EQ(960, dec->DecodeRedundant(withFec[i].data(), withFec[i].size(), 48000, out.size() * 2, out.data(), &type));
    EXPECT_EQ(webrtc::AudioDecoder::kSpeech, type);
    // Still the 1 from the plain packet: the FEC decode added nothing.
    EXPECT_EQ(1, cb.calls.load());

    // Comfort noise as the codec reports it.
    auto* codec = new ScriptedDecoder;
    codec->fec = true;
    codec->fecSpeechType = 2;
    YaloRtcAudioDecoder scripted(&cb, codec);
    // The fake ignores these bytes; its fec flag picks the path and fecSpeechType the reported
    // type. No Reset is needed, as decodeFec does not use the stored callback.
    const uint8_t dtx[2] = {0x08, 0};
    EXPECT_EQ(960, scripted.DecodeRedundant(dtx, 2, 48000, out.size() * 2, out.data(), &type));
    EXPECT_EQ(webrtc::AudioDecoder::kComfortNoise, type);
    // The last of the 960 samples, so the block arrived to its end.
    EXPECT_EQ(7, out[959]);
}

}  // namespace
}  // namespace yrtc
