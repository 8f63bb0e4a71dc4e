// NetEq with the opus decoder over the codec library, fed opus RTP that
// ffmpeg makes (a tone, a spoken clip from espeak-ng), replayed on a
// simulated clock with seeded loss, jitter, reordering and duplicates, and
// compared with libopus decoding the same packets in order.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <opus/opus.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <map>
#include <thread>

#include "modules/audio_coding/neteq/include/neteq.h"
#include "modules/audio_coding/neteq/tests/neteq_replay.h"
#include "pullstream/YaloRtcAudioDecoder.h"
#include "rtc_base/ref_counted_object.h"
#include "ytesting/net.h"
#include "ytesting/temp_dir.h"
#include "ytesting/tools.h"

namespace yrtc {
namespace {

using neteq_test::Impairments;
using neteq_test::ReplayPacket;

// ffmpeg sends opus RTP to a UDP port of ours; every datagram is kept.
std::vector<ReplayPacket> FfmpegOpusRtp(const std::vector<std::string>& input, int frameMs, bool fec) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    int big = 8 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof(big));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    EXPECT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)));
    socklen_t len = sizeof(addr);
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    const int port = ntohs(addr.sin_port);

    std::vector<std::vector<uint8_t>> datagrams;
    std::atomic<bool> stop{false};
    std::thread rx([&] {
        uint8_t buf[2048];
        while (true) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 300) <= 0) {
                if (stop) break;
                continue;
            }
            ssize_t n = recv(fd, buf, sizeof(buf), 0);
            if (n > 0) datagrams.emplace_back(buf, buf + n);
        }
    });
    std::vector<std::string> args = {"-hide_banner", "-loglevel", "error", "-nostdin"};
    args.insert(args.end(), input.begin(), input.end());
    std::vector<std::string> enc = {"-ac", "1", "-ar", "48000", "-c:a", "libopus", "-frame_duration",
                                    std::to_string(frameMs)};
    if (fec) {
        for (const char* a : {"-b:a", "24k", "-application", "voip", "-fec:a", "1", "-packet_loss", "10"})
            enc.push_back(a);
    } else {
        for (const char* a : {"-b:a", "48k"}) enc.push_back(a);
    }
    args.insert(args.end(), enc.begin(), enc.end());
    args.insert(args.end(), {"-f", "rtp", "rtp://127.0.0.1:" + std::to_string(port) + "?pkt_size=1400"});
    auto r = ytesting::runTool("ffmpeg", args);
    stop = true;
    rx.join();
    close(fd);
    EXPECT_EQ(0, r.status) << r.output;

    std::vector<ReplayPacket> out;
    for (auto& d : datagrams) {
        if (d.size() < 12 || (d[0] >> 6) != 2) continue;
        size_t h = 12 + 4 * (d[0] & 0x0F);
        if ((d[0] & 0x10) && d.size() >= h + 4) h += 4 + 4 * ((d[h + 2] << 8) | d[h + 3]);
        size_t end = d.size();
        if ((d[0] & 0x20) && end > h) end -= d[end - 1];
        if (h >= end) continue;
        ReplayPacket p;
        p.pt = d[1] & 0x7F;
        p.seq = static_cast<uint16_t>(d[2] << 8 | d[3]);
        p.ts = static_cast<uint32_t>(d[4]) << 24 | d[5] << 16 | d[6] << 8 | d[7];
        p.payload.assign(d.begin() + static_cast<long>(h), d.begin() + static_cast<long>(end));
        out.push_back(std::move(p));
    }
    return out;
}

std::vector<std::string> ToneInput(int seconds) {
    return {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=" + std::to_string(seconds)};
}

// libopus decoding every packet in order; lost ones (|lost|) through its PLC.
std::vector<int16_t> LibopusDecode(const std::vector<ReplayPacket>& packets, const std::set<size_t>& lost = {}) {
    int err = 0;
    OpusDecoder* dec = opus_decoder_create(48000, 1, &err);
    std::vector<int16_t> out;
    std::vector<int16_t> buf(5760);
    for (size_t i = 0; i < packets.size(); ++i) {
        const bool gone = lost.count(i) > 0;
        int n = opus_decode(dec, gone ? nullptr : packets[i].payload.data(),
                            gone ? 0 : static_cast<opus_int32>(packets[i].payload.size()), buf.data(),
                            gone ? opus_packet_get_samples_per_frame(packets[i].payload.data(), 48000) : 5760, 0);
        if (n > 0) out.insert(out.end(), buf.begin(), buf.begin() + n);
    }
    opus_decoder_destroy(dec);
    return out;
}

struct NoPreDecode : YaloRtcAudioPreDecodeCallback {
    std::atomic<int> calls{0};
    void OnPreDecode() override { ++calls; }
};

// The decoder as NetEq would see it if the packets carried no FEC.
class FecBlindDecoder : public YaloRtcAudioDecoder {
public:
    using YaloRtcAudioDecoder::YaloRtcAudioDecoder;
    bool PacketHasFec(const uint8_t*, size_t) const override { return false; }
};
class FecBlindFactory : public YaloRtcAudioDecoderFactory {
public:
    using YaloRtcAudioDecoderFactory::YaloRtcAudioDecoderFactory;
    std::unique_ptr<webrtc::AudioDecoder> MakeAudioDecoder(const webrtc::SdpAudioFormat& f) override {
        std::unique_ptr<FecBlindDecoder> d(new FecBlindDecoder(nullptr));
        d->setFormat(f);
        d->Reset();
        return d;
    }
};

struct Player {
    NoPreDecode callback;
    webrtc::SimulatedClock clock{1000 * 1000};
    std::unique_ptr<webrtc::NetEq> neteq;
    explicit Player(bool fecBlind = false, uint8_t pt = 97) {
        webrtc::NetEq::Config config;
        config.sample_rate_hz = 48000;
        config.enable_audio_classifier = false;
        config.enable_post_decode_vad = true;
        config.max_packets_in_buffer = 10000;
        config.max_delay_ms = 1000;
        config.background_noise_mode = webrtc::NetEq::kBgnOn;
        config.playout_mode = webrtc::NetEq::kPlayoutOn;
        config.clock = &clock;
        rtc::scoped_refptr<webrtc::AudioDecoderFactory> factory =
            fecBlind ? static_cast<webrtc::AudioDecoderFactory*>(new rtc::RefCountedObject<FecBlindFactory>(&callback))
                     : new rtc::RefCountedObject<YaloRtcAudioDecoderFactory>(&callback);
        neteq.reset(webrtc::NetEq::Create(config, factory));
        EXPECT_TRUE(neteq->RegisterPayloadType(pt, webrtc::SdpAudioFormat("opus", 48000, 2)));
        neteq->EnableVad();
    }
};

// Output frames mapped onto the reference by their RTP timestamps.
struct Capture {
    std::vector<int16_t> out;
    std::vector<uint32_t> ts;
    std::vector<bool> vad;
    void add(const webrtc::AudioFrame& f) {
        out.insert(out.end(), f.data_, f.data_ + 480);
        ts.push_back(f.timestamp_);
        vad.push_back(f.vad_activity_ == webrtc::AudioFrame::kVadActive);
    }
    // SNR over frames [from, to) against ref, aligned by the frame timestamps.
    double snr(const std::vector<int16_t>& ref, uint32_t ts0, int from, int to) const {
        double s = 0, e = 0;
        for (int f = from; f < to; ++f) {
            const int64_t at = static_cast<int32_t>(ts[static_cast<size_t>(f)] - ts0);
            for (int i = 0; i < 480; ++i) {
                const int64_t k = at + i;
                const double r = (k >= 0 && k < static_cast<int64_t>(ref.size())) ? ref[static_cast<size_t>(k)] : 0;
                const double d = r - out[static_cast<size_t>(f) * 480 + static_cast<size_t>(i)];
                s += r * r;
                e += d * d;
            }
        }
        return 10 * std::log10((s + 1) / (e + 1));
    }
};

class NetEqOpusTest : public ::testing::Test {
protected:
    // A spoken clip with pauses between sentences, as opus RTP.
    static const std::vector<ReplayPacket>& Speech(bool fec) {
        static std::map<bool, std::vector<ReplayPacket>> m;
        auto& v = m[fec];
        if (v.empty()) {
            ytesting::TempDir dir("neteq_speech");
            const std::string wav = dir.file("speech.wav");
            auto r = ytesting::runTool("espeak-ng", {"-g", "40", "-w", wav,
                                                     "Good morning class. Today we read. Open your books. Page ten."});
            EXPECT_EQ(0, r.status) << r.output;
            v = FfmpegOpusRtp({"-i", wav}, 20, fec);
        }
        return v;
    }
    static std::map<std::pair<int, bool>, std::vector<ReplayPacket>>& tones() {
        static std::map<std::pair<int, bool>, std::vector<ReplayPacket>> m;
        return m;
    }
    static const std::vector<ReplayPacket>& Tone(int frameMs, bool fec) {
        auto& v = tones()[{frameMs, fec}];
        if (v.empty()) v = FfmpegOpusRtp(ToneInput(10), frameMs, fec);
        return v;
    }
};

// Clean playout matches libopus; under loss and jitter every pull still gives
// 10 ms and the tone never falls silent.
TEST_F(NetEqOpusTest, ToneCleanAndImpaired) {
    for (int frameMs : {10, 20}) {
        for (bool fec : {false, true}) {
            SCOPED_TRACE("frame " + std::to_string(frameMs) + (fec ? " fec" : ""));
            const auto& packets = Tone(frameMs, fec);
            ASSERT_NEAR(10000 / frameMs, static_cast<int>(packets.size()), 2);
            const auto ref = LibopusDecode(packets);

            Player clean;
            Capture cap;
            neteq_test::Run(clean.neteq.get(), &clean.clock, packets, neteq_test::Schedule(packets, {}), 1000,
                            [&](int, const webrtc::AudioFrame& f, int rc) {
                                ASSERT_EQ(0, rc);
                                ASSERT_EQ(480u, f.samples_per_channel_);
                                cap.add(f);
                            });
            EXPECT_GT(cap.snr(ref, packets[0].ts, 200, 950), 30.0);
            EXPECT_EQ(static_cast<int>(clean.neteq->GetStats().packets_decoded), clean.callback.calls.load());

            Player lossy;
            Impairments imp;
            imp.loss = 0.05;
            imp.jitter_ms = 40;
            imp.duplicate = 0.02;
            imp.seed = static_cast<uint32_t>(frameMs + fec);
            int silent = 0, started = -1;
            const double toneRms = neteq_test::Rms(ref.data() + 48000, 48000);
            neteq_test::Run(lossy.neteq.get(), &lossy.clock, packets, neteq_test::Schedule(packets, imp), 1000,
                            [&](int f, const webrtc::AudioFrame& fr, int rc) {
                                ASSERT_EQ(0, rc);
                                ASSERT_EQ(480u, fr.samples_per_channel_);
                                const double rms = neteq_test::Rms(fr.data_, 480);
                                if (started < 0 && rms > 0.5 * toneRms) started = f;
                                if (started >= 0 && f < 980 && rms < 0.05 * toneRms) ++silent;
                            });
            EXPECT_GE(started, 0);
            EXPECT_EQ(0, silent);
            const auto st = lossy.neteq->GetStats();
            EXPECT_GT(st.concealed_samples + st.fec_recovered, 0u);
            EXPECT_LE(lossy.neteq->CurrentDelayMs(), 1000);
        }
    }
}

// Single losses of speech restored from the next packet's FEC come closer
// to the original than concealment alone.
TEST_F(NetEqOpusTest, FecRestoresSingleLosses) {
    const auto& packets = Speech(true);
    ASSERT_GT(packets.size(), 100u);
    const auto ref = LibopusDecode(packets);
    Impairments imp;
    for (size_t i = 10; i + 5 < packets.size(); i += 7) imp.drop.insert(i);
    double snr[2];
    uint64_t restored = 0;
    const int frames = static_cast<int>(packets.size()) * 2 + 20;
    for (int blind = 0; blind < 2; ++blind) {
        Player p(blind == 1);
        Capture cap;
        neteq_test::Run(p.neteq.get(), &p.clock, packets, neteq_test::Schedule(packets, imp), frames,
                        [&](int, const webrtc::AudioFrame& f, int) { cap.add(f); });
        // Error over the media time of the lost packets only.
        double sig = 0, err = 0;
        for (size_t f = 0; f < cap.ts.size(); ++f) {
            const int64_t at = static_cast<int32_t>(cap.ts[f] - packets[0].ts);
            for (int64_t i = 0; i < 480; ++i) {
                const int64_t k = at + i;
                if (k < 0 || k >= static_cast<int64_t>(ref.size()) || !imp.drop.count(static_cast<size_t>(k / 960)))
                    continue;
                const double r = ref[static_cast<size_t>(k)], d = r - cap.out[f * 480 + static_cast<size_t>(i)];
                sig += r * r;
                err += d * d;
            }
        }
        snr[blind] = 10 * std::log10((sig + 1) / (err + 1));
        if (!blind) restored = p.neteq->GetStats().fec_recovered;
        EXPECT_EQ(blind ? 0u : restored, p.neteq->GetStats().fec_recovered);
    }
    // Every loss whose next packet carries FEC data is restored from it.
    rtc::scoped_refptr<YaloRtcAudioDecoderFactory> probe(new rtc::RefCountedObject<YaloRtcAudioDecoderFactory>(nullptr));
    auto dec = probe->MakeAudioDecoder(webrtc::SdpAudioFormat("opus", 48000, 1));
    uint64_t withFec = 0;
    for (size_t i : imp.drop) withFec += dec->PacketHasFec(packets[i + 1].payload.data(), packets[i + 1].payload.size());
    EXPECT_GT(withFec, 10u);
    EXPECT_EQ(withFec, restored);
    EXPECT_GT(snr[0], snr[1] + 3.0) << snr[0] << " vs " << snr[1];
}

// The post-decode VAD flag follows the words and pauses of a spoken clip.
TEST_F(NetEqOpusTest, VadFollowsSpeechAndSilence) {
    const auto& packets = Speech(false);
    ASSERT_GT(packets.size(), 100u);
    const auto ref = LibopusDecode(packets);
    Player p;
    Capture cap;
    const int frames = static_cast<int>(packets.size()) * 2 + 20;
    neteq_test::Run(p.neteq.get(), &p.clock, packets, neteq_test::Schedule(packets, {}), frames,
                    [&](int, const webrtc::AudioFrame& f, int) { cap.add(f); });
    int agree = 0, total = 0, speech = 0;
    for (size_t f = 0; f < cap.ts.size(); ++f) {
        const int64_t at = static_cast<int32_t>(cap.ts[f] - packets[0].ts);
        if (at < 0 || at + 480 > static_cast<int64_t>(ref.size())) continue;
        const bool loud = neteq_test::Rms(ref.data() + at, 480) > 300;
        ++total;
        speech += loud;
        agree += loud == cap.vad[f];
    }
    ASSERT_GT(total, 100);
    EXPECT_GT(speech, total / 5);
    EXPECT_LT(speech, total * 9 / 10);
    EXPECT_GT(agree, total * 8 / 10) << agree << "/" << total;
}

}  // namespace
}  // namespace yrtc
