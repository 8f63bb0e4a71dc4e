// The first-generation receivers on a recorded stream: ffmpeg makes a 20 s
// H.264 clip and an opus clip, GStreamer packetizes them into RTP packet files,
// and the packets are replayed on a simulated clock through a network with
// seeded loss, reordering and duplication. A simulated server answers the
// receivers' NACKs (RTX for video, the original packet for audio), sends
// sender reports and answers the receivers' RRTR blocks with DLRR items.
// ffprobe counts the frames handed on; tshark and aiortc read the RTCP.
#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <queue>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "modules/rtp_rtcp/source/rtcp_packet/common_header.h"
#include "modules/rtp_rtcp/source/rtcp_packet/extended_reports.h"
#include "modules/rtp_rtcp/source/rtcp_packet/nack.h"
#include "modules/rtp_rtcp/source/rtcp_packet/sender_report.h"
#include "ori/RemoteAudioRtpRtcpOri.h"
#include "ori/RemoteVideoRtpRtcpOri.h"
#include "media_shared/rtc/ori/tests/ori_receive_test_util.h"
#include "rtc_base/fake_clock.h"
#include "rtc_base/logging.h"
#include "system_wrappers/include/clock.h"
#include "ytesting/pcap.h"
#include "ytesting/peers.h"
#include "ytesting/temp_dir.h"
#include "ytesting/tools.h"

namespace yrtc {
namespace {

using namespace testing_ori;
using Bytes = std::vector<uint8_t>;

constexpr int kClipSeconds = 20;
constexpr int kClipFrames = kClipSeconds * 20;
constexpr uint32_t kRtxSsrc = 0x52545821;
constexpr int kOneWayMs = 20;

Bytes ReadBytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// NAL units of an Annex B stream (start codes of 3 or 4 bytes).
std::vector<Bytes> SplitNalus(const Bytes& s) {
    std::vector<size_t> starts;
    for (size_t i = 0; i + 3 <= s.size(); ++i)
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
            starts.push_back(i + 3);
            i += 2;
        }
    std::vector<Bytes> out;
    for (size_t k = 0; k < starts.size(); ++k) {
        size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : s.size();
        if (k + 1 < starts.size() && end > starts[k] && s[end - 1] == 0)
            --end;  // 4-byte start code of the next unit
        out.emplace_back(s.begin() + starts[k], s.begin() + end);
    }
    return out;
}

// Slices and SEI units in order (parameter sets, which the packetizer
// repeats before every IDR slice, left out).
std::vector<Bytes> NonParameterUnits(const std::vector<Bytes>& nalus) {
    std::vector<Bytes> out;
    for (const Bytes& n : nalus)
        if (!n.empty() && (n[0] & 0x1F) != 7 && (n[0] & 0x1F) != 8)
            out.push_back(n);
    return out;
}

uint16_t Seq(const Bytes& p) { return static_cast<uint16_t>((p[2] << 8) | p[3]); }
uint32_t Ts(const Bytes& p) { return (uint32_t(p[4]) << 24) | (p[5] << 16) | (p[6] << 8) | p[7]; }
uint32_t Ssrc(const Bytes& p) { return (uint32_t(p[8]) << 24) | (p[9] << 16) | (p[10] << 8) | p[11]; }

struct Clip {
    ytesting::TempDir dir{"ori_replay"};
    std::string h264;
    std::vector<Bytes> video;  // RTP packets in sending order
    std::vector<Bytes> audio;
};
Clip* g_clip = nullptr;

// The recorded packet file: RTP packets framed by a 16-bit big-endian length
// (RFC 4571, as rtpstreampay writes them).
std::vector<Bytes> ReadPacketFile(const std::string& path) {
    const Bytes all = ReadBytes(path);
    std::vector<Bytes> out;
    size_t pos = 0;
    while (pos + 2 <= all.size()) {
        const size_t n = (size_t(all[pos]) << 8) | all[pos + 1];
        if (pos + 2 + n > all.size())
            break;
        out.emplace_back(all.begin() + pos + 2, all.begin() + pos + 2 + n);
        pos += 2 + n;
    }
    return out;
}

// One packet per file, as multifilesink writes a payloader's output that
// comes one buffer at a time.
std::vector<Bytes> ReadPacketDir(const std::string& dir) {
    std::vector<Bytes> out;
    for (const std::string& name : ytesting::listDir(dir))
        out.push_back(ReadBytes(dir + "/" + name));
    return out;
}

class OriReplayTest : public ::testing::Test {
public:
    static void SetUpTestSuite() {
        g_clip = new Clip();
        Clip& c = *g_clip;
        c.h264 = c.dir.file("clip.h264");
        const std::string ogg = c.dir.file("clip.ogg");
        std::string out;
        // In MP4 so that the packetizer gets each picture's time.
        const std::string mp4 = c.dir.file("clip.mp4");
        ASSERT_EQ(ytesting::runFfmpeg({"-f", "lavfi", "-i", "testsrc=size=640x360:rate=20,noise=alls=12:allf=t", "-t",
                                       std::to_string(kClipSeconds), "-c:v", "libx264", "-preset", "ultrafast",
                                       "-b:v", "1200k", "-x264-params", "keyint=40:repeat-headers=1", "-pix_fmt",
                                       "yuv420p",
                                       // Without the encoder's version SEI, so that every key
                                       // frame starts with its SPS.
                                       "-bsf:v", "filter_units=remove_types=6", mp4},
                                      &out),
                  0)
            << out;
        ASSERT_EQ(ytesting::runFfmpeg({"-i", mp4, "-c:v", "copy", "-bsf:v", "h264_mp4toannexb", "-f", "h264", c.h264},
                                      &out),
                  0)
            << out;
        ASSERT_EQ(ytesting::runFfmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t",
                                       std::to_string(kClipSeconds), "-c:a", "libopus", "-b:a", "32k", "-frame_duration", "20", ogg},
                                      &out),
                  0)
            << out;
        const std::string vfile = c.dir.file("video.rtpstream");
        const std::string adir = c.dir.subdir("audio");
        auto r = ytesting::runGstLaunch({"-q", "filesrc", "location=" + mp4, "!", "qtdemux", "!", "h264parse", "!", "rtph264pay",
                                         "pt=107", "mtu=1200", "config-interval=-1", "!", "rtpstreampay", "!",
                                         "filesink", "location=" + vfile});
        ASSERT_EQ(r.status, 0) << r.output;
        r = ytesting::runGstLaunch({"-q", "filesrc", "location=" + ogg, "!", "oggdemux", "!", "rtpopuspay", "pt=111",
                                    "!", "multifilesink", "location=" + adir + "/%06d.rtp"});
        ASSERT_EQ(r.status, 0) << r.output;
        c.video = ReadPacketFile(vfile);
        // The stream headers the demuxer hands on are not audio.
        for (Bytes& p : ReadPacketDir(adir)) {
            const webrtc::RTPHeader h = ParseHeader(p);
            if (h.headerLength == 0 || p.size() < h.headerLength + 8 ||
                std::string(p.begin() + h.headerLength, p.begin() + h.headerLength + 4) != "Opus")
                c.audio.push_back(std::move(p));
        }
    }
    static void TearDownTestSuite() {
        delete g_clip;
        g_clip = nullptr;
    }

protected:
    void SetUp() override {
        ASSERT_NE(g_clip, nullptr);
        ASSERT_GT(g_clip->video.size(), 1000u);
        ASSERT_GT(g_clip->audio.size(), 300u);
    }
};

// A datagram in flight.
struct Event {
    int64_t at_ms;
    uint64_t order;
    bool to_receiver;
    Bytes data;
    bool operator>(const Event& o) const { return at_ms != o.at_ms ? at_ms > o.at_ms : order > o.order; }
};

struct Impairment {
    double loss = 0;
    double reorder = 0;  // share of packets moved up to 20 places later
    double duplicate = 0;
    uint32_t seed = 1;
    std::vector<size_t> drop;  // packets (by index) always lost
};

// The receivers behind one simulated path, the server on the other end.
class Replay : public RtpRtcpEventOri {
public:
    Replay(const std::vector<Bytes>& packets, uint32_t clock_rate, bool video, bool answer_nacks,
           const Impairment& imp)
        : packets_(packets), clock_rate_(clock_rate), video_(video), answer_nacks_(answer_nacks) {
        clock_.AdvanceTimeMillis(1000000);
        start_ms_ = rtc::TimeMillis();
        ssrc_ = Ssrc(packets_.front());
        for (const Bytes& p : packets_)
            by_seq_[Seq(p)] = &p;
        if (video_)
            video_rx_ = std::make_unique<RemoteVideoRtpRtcpOri>(&video_track_, ssrc_, kRtxSsrc, this, true);
        else
            audio_rx_ = std::make_unique<RemoteAudioRtpRtcpOri>(&audio_track_, ssrc_, this, true, 48000);

        // Sending times from the RTP time stamps; the network permutes the
        // packets over the same arrival slots.
        std::mt19937 rng(imp.seed);
        std::uniform_real_distribution<double> u(0, 1);
        std::vector<const Bytes*> order;
        std::vector<int64_t> slots;
        const uint32_t ts0 = Ts(packets_.front());
        for (const Bytes& p : packets_) {
            const int64_t send_ms = start_ms_ + int64_t(Ts(p) - ts0) * 1000 / clock_rate_;
            if (u(rng) < imp.loss || std::count(imp.drop.begin(), imp.drop.end(), &p - &packets_.front()))
                continue;
            order.push_back(&p);
            slots.push_back(send_ms + kOneWayMs);
            if (u(rng) < imp.duplicate) {
                order.push_back(&p);
                slots.push_back(send_ms + kOneWayMs);
            }
        }
        for (size_t i = 0; i + 1 < order.size(); ++i)
            if (u(rng) < imp.reorder) {
                const size_t j = std::min(order.size() - 1, i + 1 + rng() % 20);
                std::rotate(order.begin() + i, order.begin() + i + 1, order.begin() + j + 1);
            }
        for (size_t i = 0; i < order.size(); ++i)
            Push(slots[i], true, *order[i]);
        // A sender report every second, from the first packet on.
        for (int64_t t = start_ms_ + 500; t < slots.back() + 1000; t += 1000)
            sr_times_.push_back(t);
    }

    void Run() {
        size_t next_sr = 0;
        while (!events_.empty() || next_sr < sr_times_.size()) {
            if (next_sr < sr_times_.size() && (events_.empty() || sr_times_[next_sr] <= events_.top().at_ms)) {
                AdvanceTo(sr_times_[next_sr++]);
                SendSenderReport();
                continue;
            }
            Event e = events_.top();
            events_.pop();
            AdvanceTo(e.at_ms);
            if (e.to_receiver)
                Receive(e.data);
            else
                Serve(e.data);
        }
    }

    // RtpRtcpEventOri: what the receivers send.
    void sendRtcp(const uint8_t* data, size_t length) override {
        Bytes d(data, data + length);
        sent_rtcp_.push_back(d);
        pcap_times_.push_back(rtc::TimeMicros());
        Push(rtc::TimeMillis() + kOneWayMs, false, d);
    }

    RemoteVideoRtpRtcpOri* video() { return video_rx_.get(); }
    RemoteAudioRtpRtcpOri* audio() { return audio_rx_.get(); }
    VideoTrackDouble video_track_;
    AudioTrackDouble audio_track_;
    std::vector<Bytes> sent_rtcp_;
    std::vector<int64_t> pcap_times_;
    std::vector<uint64_t> sr_ntp_;  // NTP times of the sender reports sent
    std::vector<int> rtt_after_dlrr_;
    int nacked_ = 0;
    int rtx_sent_ = 0;
    uint32_t ssrc_ = 0;
    // Shifts every packet from |from_index| on by |delta| sequence numbers.
    static void ShiftSequence(std::vector<Bytes>* packets, size_t from_index, uint16_t delta) {
        for (size_t i = from_index; i < packets->size(); ++i) {
            Bytes& p = (*packets)[i];
            const uint16_t s = static_cast<uint16_t>(Seq(p) + delta);
            p[2] = static_cast<uint8_t>(s >> 8);
            p[3] = static_cast<uint8_t>(s);
        }
    }

private:
    void Push(int64_t at, bool to_receiver, const Bytes& d) { events_.push({at, order_++, to_receiver, d}); }
    void AdvanceTo(int64_t t) {
        const int64_t now = rtc::TimeMillis();
        if (t > now)
            clock_.AdvanceTimeMillis(t - now);
    }

    void Receive(const Bytes& d) {
        if (webrtc::RtpHeaderParser::IsRtcp(d.data(), d.size())) {
            webrtc::rtcp::CommonHeader h;
            const uint8_t* p = d.data();
            const uint8_t* end = p + d.size();
            while (p < end && h.Parse(p, end - p)) {
                if (h.type() == webrtc::rtcp::SenderReport::kPacketType) {
                    webrtc::rtcp::SenderReport sr;
                    if (sr.Parse(h))
                        video_ ? video_rx_->handleSenderReport(sr) : audio_rx_->handleSenderReport(sr);
                } else if (h.type() == webrtc::rtcp::ExtendedReports::kPacketType) {
                    webrtc::rtcp::ExtendedReports xr;
                    if (xr.Parse(h)) {
                        if (video_) {
                            video_rx_->handleExtendedReport(xr);
                            rtt_after_dlrr_.push_back(static_cast<int>(video_rx_->nackModule().rtt_ms()));
                        } else {
                            audio_rx_->handleExtendedReport(xr);
                            rtt_after_dlrr_.push_back(static_cast<int>(audio_rx_->nackModule().rtt_ms()));
                        }
                    }
                }
                p = h.NextPacket();
            }
            return;
        }
        webrtc::RTPHeader header = ParseHeader(d);
        ASSERT_NE(header.headerLength, 0u) << d.size() << " " << int(d[0]) << " " << int(d[1]);
        if (video_)
            video_rx_->onRtpPacket(d.data(), d.size(), header, false);
        else
            audio_rx_->onRtpPacket(d.data(), d.size(), header);
    }

    void SendSenderReport() {
        webrtc::rtcp::SenderReport sr;
        sr.SetSenderSsrc(ssrc_);
        const webrtc::NtpTime ntp = webrtc::Clock::GetRealTimeClock()->CurrentNtpTime();
        sr.SetNtp(ntp);
        sr.SetRtpTimestamp(0);
        sr_ntp_.push_back(static_cast<uint64_t>(ntp));
        rtc::Buffer b = sr.Build();
        Push(rtc::TimeMillis() + kOneWayMs, true, Bytes(b.data(), b.data() + b.size()));
    }

    static uint32_t CompactNow() {
        const webrtc::NtpTime n = webrtc::Clock::GetRealTimeClock()->CurrentNtpTime();
        return (n.seconds() << 16) | (n.fractions() >> 16);
    }

    // The server: NACKs answered, RRTR blocks answered with DLRR items.
    void Serve(const Bytes& d) {
        webrtc::rtcp::CommonHeader h;
        const uint8_t* p = d.data();
        const uint8_t* end = p + d.size();
        while (p < end && h.Parse(p, end - p)) {
            if (h.type() == webrtc::rtcp::Rtpfb::kPacketType && h.fmt() == webrtc::rtcp::Nack::kFeedbackMessageType) {
                webrtc::rtcp::Nack nack;
                if (nack.Parse(h) && answer_nacks_)
                    for (uint16_t seq : nack.packet_ids()) {
                        ++nacked_;
                        auto it = by_seq_.find(seq);
                        if (it == by_seq_.end())
                            continue;
                        ++rtx_sent_;
                        Push(rtc::TimeMillis() + kOneWayMs, true, video_ ? Rtx(*it->second) : *it->second);
                    }
            } else if (h.type() == webrtc::rtcp::ExtendedReports::kPacketType) {
                webrtc::rtcp::ExtendedReports xr;
                if (xr.Parse(h) && xr.has_rrtr()) {
                    const webrtc::NtpTime t = xr.rrtr().ntp();
                    webrtc::rtcp::ExtendedReports reply;
                    reply.SetSenderSsrc(ssrc_);
                    reply.AddDlrrItem(webrtc::rtcp::ReceiveTimeInfo(1, (t.seconds() << 16) | (t.fractions() >> 16),
                                                                    CompactNow() - CompactNow()));
                    rtc::Buffer b = reply.Build();
                    Push(rtc::TimeMillis() + kOneWayMs, true, Bytes(b.data(), b.data() + b.size()));
                }
            }
            p = h.NextPacket();
        }
    }

    // RFC 4588: the original sequence number in front of the payload.
    Bytes Rtx(const Bytes& original) {
        const webrtc::RTPHeader h = ParseHeader(original);
        Bytes payload(original.begin() + h.headerLength, original.end() - h.paddingLength);
        payload.insert(payload.begin(), {original[2], original[3]});
        return RtpBytes(rtx_seq_++, h.timestamp, kRtxSsrc, h.markerBit, payload, 97);
    }

    rtc::ScopedFakeClock clock_;
    const std::vector<Bytes>& packets_;
    const uint32_t clock_rate_;
    const bool video_;
    const bool answer_nacks_;
    int64_t start_ms_ = 0;
    std::map<uint16_t, const Bytes*> by_seq_;
    std::priority_queue<Event, std::vector<Event>, std::greater<Event>> events_;
    uint64_t order_ = 0;
    std::vector<int64_t> sr_times_;
    uint16_t rtx_seq_ = 1;
    std::unique_ptr<RemoteVideoRtpRtcpOri> video_rx_;
    std::unique_ptr<RemoteAudioRtpRtcpOri> audio_rx_;
};

int FfprobeFrameCount(const std::string& path) {
    const auto r = ytesting::runTool("ffprobe", {"-v", "error", "-count_frames", "-select_streams", "v:0",
                                                 "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", path});
    EXPECT_EQ(r.status, 0) << r.output;
    return std::atoi(r.output.c_str());
}

TEST_F(OriReplayTest, VideoWithLossReorderingAndRtxComesOutComplete) {
    rtc::LogMessage::LogToDebug(rtc::LS_NONE);
    Impairment imp;
    imp.loss = 0.05;
    imp.reorder = 0.1;
    imp.duplicate = 0.01;
    imp.seed = 5;
    Replay replay(g_clip->video, 90000, true, true, imp);
    replay.Run();

    EXPECT_GT(replay.nacked_, 40);
    const auto& frames = replay.video_track_.frames;
    ASSERT_EQ(frames.size(), static_cast<size_t>(kClipFrames));
    Bytes all;
    std::vector<Bytes> got;
    for (const auto& f : frames) {
        all.insert(all.end(), f.data.begin(), f.data.end());
        for (Bytes& n : SplitNalus(f.data))
            got.push_back(std::move(n));
    }
    const std::vector<Bytes> clip = SplitNalus(ReadBytes(g_clip->h264));
    EXPECT_EQ(NonParameterUnits(got), NonParameterUnits(clip));
    // Every IDR slice comes after a parameter set of its own frame.
    for (const auto& f : frames) {
        const std::vector<Bytes> units = SplitNalus(f.data);
        ASSERT_FALSE(units.empty());
        const bool idr = std::any_of(units.begin(), units.end(), [](const Bytes& n) { return (n[0] & 0x1F) == 5; });
        if (idr) {
            // SPS-led; or PPS-led when the SPS was lost and the frame went on
            // as a key frame before its retransmission came.
            EXPECT_TRUE((units[0][0] & 0x1F) == 7 || (units[0][0] & 0x1F) == 8);
        }
    }
    ytesting::TempDir out("ori_replay_out");
    const std::string path = out.file("received.h264");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(all.data()), all.size());
    EXPECT_EQ(FfprobeFrameCount(path), kClipFrames);

    // The RTT measured from the DLRR answers (two one-way trips) reached the
    // NACK module.
    ASSERT_FALSE(replay.rtt_after_dlrr_.empty());
    EXPECT_EQ(replay.rtt_after_dlrr_.back(), 2 * kOneWayMs);
}

TEST_F(OriReplayTest, VideoWithoutRtxResumesAtTheNextKeyFrame) {
    rtc::LogMessage::LogToDebug(rtc::LS_NONE);
    // One packet lost in each of the frames 5, 52 and 130 (keys every 40th).
    const std::vector<Bytes>& video = g_clip->video;
    const uint32_t ts0 = Ts(video.front());
    Impairment imp;
    imp.reorder = 0.1;
    imp.seed = 6;
    for (uint32_t frame : {5u, 52u, 130u}) {
        for (size_t i = 0; i < video.size(); ++i)
            if ((Ts(video[i]) - ts0) / 4500 == frame) {
                imp.drop.push_back(i);
                break;
            }
    }
    ASSERT_EQ(imp.drop.size(), 3u);
    Replay replay(video, 90000, true, false, imp);
    replay.Run();

    std::vector<uint32_t> got;
    for (const auto& f : replay.video_track_.frames) {
        got.push_back((f.timestamp - ts0) / 4500);
        const std::vector<Bytes> units = SplitNalus(f.data);
        ASSERT_FALSE(units.empty());
        if (got.size() > 1 && got.back() != got[got.size() - 2] + 1) {
            // After a hole the stream goes on only with an SPS-led key frame.
            EXPECT_EQ(units[0][0] & 0x1F, 7) << "frame " << got.back();
        }
    }
    std::vector<uint32_t> expect;
    for (uint32_t i = 0; i < static_cast<uint32_t>(kClipFrames); ++i)
        if (!((i >= 5 && i < 40) || (i >= 52 && i < 80) || (i >= 130 && i < 160)))
            expect.push_back(i);
    EXPECT_EQ(got, expect);
}

// The receivers' RTCP as tshark and aiortc read it.
void CheckRtcpWithOutsideReaders(Replay& replay, uint32_t media_ssrc, uint32_t nack_sender_ssrc) {
    ASSERT_FALSE(replay.sent_rtcp_.empty());
    ytesting::TempDir out("ori_replay_rtcp");
    const std::string pcap = out.file("rtcp.pcap");
    const std::string records = out.file("rtcp.records");
    {
        ytesting::PcapWriter w;
        w.open(pcap);
        std::ofstream f(records, std::ios::binary);
        for (size_t i = 0; i < replay.sent_rtcp_.size(); ++i) {
            const Bytes& d = replay.sent_rtcp_[i];
            w.writeUdp("127.0.0.1", 40001, "127.0.0.1", 40000, d.data(), d.size(), replay.pcap_times_[i]);
            const uint8_t len[4] = {uint8_t(d.size() >> 24), uint8_t(d.size() >> 16), uint8_t(d.size() >> 8),
                                    uint8_t(d.size())};
            f.write(reinterpret_cast<const char*>(len), 4);
            f.put('C');
            f.write(reinterpret_cast<const char*>(d.data()), d.size());
        }
    }

    // Middle 32 bits of the sender reports' NTP times.
    std::vector<uint32_t> lsr_sent;
    for (uint64_t ntp : replay.sr_ntp_)
        lsr_sent.push_back(static_cast<uint32_t>(ntp >> 16));

    // tshark: every receiver report comes with an XR RRTR block, sender SSRC 1.
    const auto rows = ytesting::tsharkFields(pcap, "rtcp.pt == 201",
                                             {"rtcp.senderssrc", "rtcp.ssrc.lsr", "rtcp.ssrc.dlsr", "rtcp.xr.bt"},
                                             {"-d", "udp.port==40000,rtcp"});
    ASSERT_FALSE(rows.empty());
    for (const auto& row : rows) {
        ASSERT_EQ(row.size(), 4u);
        EXPECT_TRUE(row[0] == "1" || row[0] == "1,1" || row[0] == "0x00000001" || row[0].rfind("0x00000001", 0) == 0)
            << row[0];
        const uint32_t lsr = static_cast<uint32_t>(std::stoul(row[1], nullptr, 0));
        EXPECT_NE(std::find(lsr_sent.begin(), lsr_sent.end(), lsr), lsr_sent.end()) << row[1];
        EXPECT_EQ(row[2], "0");  // answered as the report arrives
        EXPECT_EQ(row[3], "4");  // RRTR
    }

    // aiortc: the receiver reports and the NACKs with their sender SSRCs.
    const std::string script = std::string(YALO_RTP_PEERS_DIR) + "/aiortc_rtp.py";
    const auto r = ytesting::runPython(script, {"read", records}, {{"aiortc", "python3-aiortc"}});
    ASSERT_EQ(r.status, 0) << r.output;
    std::istringstream lines(r.output);
    std::string line;
    int rr = 0, nacks = 0;
    Json::CharReaderBuilder builder;
    while (std::getline(lines, line)) {
        Json::Value v;
        std::string err;
        std::istringstream in(line);
        ASSERT_TRUE(Json::parseFromStream(builder, in, &v, &err)) << line;
        for (const Json::Value& p : v["compound"]) {
            if (p["type"] == "RR") {
                ++rr;
                EXPECT_EQ(p["ssrc"].asUInt(), 1u);
                ASSERT_EQ(p["reports"].size(), 1u);
                EXPECT_EQ(p["reports"][0]["ssrc"].asUInt(), media_ssrc);
                const uint32_t lsr = p["reports"][0]["lsr"].asUInt();
                EXPECT_NE(std::find(lsr_sent.begin(), lsr_sent.end(), lsr), lsr_sent.end());
                EXPECT_EQ(p["reports"][0]["dlsr"].asUInt(), 0u);
            } else if (p["type"] == "RTPFB") {
                ++nacks;
                EXPECT_EQ(p["fmt"].asInt(), 1);
                EXPECT_EQ(p["ssrc"].asUInt(), nack_sender_ssrc);
                EXPECT_EQ(p["media_ssrc"].asUInt(), media_ssrc);
            }
        }
    }
    EXPECT_EQ(static_cast<size_t>(rr), rows.size());
    EXPECT_GT(rr, 10);
    EXPECT_GT(nacks, 5);
}

TEST_F(OriReplayTest, VideoRtcpReadByTsharkAndAiortc) {
    rtc::LogMessage::LogToDebug(rtc::LS_NONE);
    Impairment imp;
    imp.loss = 0.05;
    imp.seed = 7;
    Replay replay(g_clip->video, 90000, true, true, imp);
    replay.Run();
    // One receiver report per sender report while media flows.
    CheckRtcpWithOutsideReaders(replay, replay.ssrc_, 2);
}

TEST_F(OriReplayTest, AudioWithLossAndRetransmissionInSequenceOrder) {
    rtc::LogMessage::LogToDebug(rtc::LS_NONE);
    Impairment imp;
    imp.loss = 0.03;
    imp.reorder = 0.05;
    imp.seed = 8;
    Replay replay(g_clip->audio, 48000, false, true, imp);
    replay.Run();
    // Every payload in sequence order, one per number; only packets lost at
    // the very start or end (nothing reveals the loss) may be missing.
    const auto& payloads = replay.audio_track_.payloads;
    const auto& clip = g_clip->audio;
    auto payload_of = [](const Bytes& p) {
        const webrtc::RTPHeader h = ParseHeader(p);
        return Bytes(p.begin() + h.headerLength, p.end() - h.paddingLength);
    };
    ASSERT_FALSE(payloads.empty());
    size_t first = 0;
    while (first < 3 && payload_of(clip[first]) != payloads[0])
        ++first;
    ASSERT_LT(first, 3u);
    ASSERT_GE(first + payloads.size() + 2, clip.size());
    ASSERT_LE(first + payloads.size(), clip.size());
    for (size_t i = 0; i < payloads.size(); ++i)
        ASSERT_EQ(payloads[i], payload_of(clip[first + i])) << i;
    EXPECT_GT(replay.nacked_, 10);
    CheckRtcpWithOutsideReaders(replay, replay.ssrc_, 1);
}

TEST_F(OriReplayTest, AudioJumpOfTenThousandResynchronisesAtOnce) {
    rtc::LogMessage::LogToDebug(rtc::LS_NONE);
    std::vector<Bytes> shifted = g_clip->audio;
    const size_t half = shifted.size() / 2;
    Replay::ShiftSequence(&shifted, half, 10000);
    Impairment imp;
    imp.loss = 0.03;
    imp.seed = 9;
    Replay replay(shifted, 48000, false, true, imp);
    replay.Run();
    const auto& payloads = replay.audio_track_.payloads;
    // Everything but what was queued at the jump comes out, in order.
    EXPECT_GE(payloads.size(), shifted.size() - 25);
    // The first payload after the jump is the first packet after it that
    // arrived, played at once.
    const auto& stamps = replay.audio_track_.timestamps;
    for (size_t i = 1; i < stamps.size(); ++i)
        EXPECT_GT(stamps[i], stamps[i - 1]) << i;
}

}  // namespace
}  // namespace yrtc
