// A 20 s 640x360 clip of the synthetic pattern, encoded by ffmpeg (libx264)
// and packetized by GStreamer, replayed in real time into the video
// receiver with seeded loss, reordering and RTX answers to its NACKs, while
// a 30 ms process thread runs the receiver's processing and decode step as
// the subscribers do. The pictures are drawn into an offscreen window; the
// receiver's RTCP is checked with tshark and aiortc.
#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <fstream>
#include <future>
#include <map>
#include <random>
#include <set>

#include "modules/utility/include/process_thread.h"
#include "platform_os/offscreen_window.h"
#include "pullstream/RemoteVideoRtpRtcp.h"
#include "pullstream/tests/pull_test_support.h"
#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"
#include "ytesting/pcap.h"
#include "ytesting/peers.h"
#include "ytesting/temp_dir.h"
#include "ytesting/tools.h"

namespace pulltest {
void drawSyntheticPicture(uint32_t number, int width, int height, uint8_t* y, uint8_t* u, uint8_t* v);
int64_t readSyntheticPicture(const uint8_t* y, int strideY, int width, int height);
}  // namespace pulltest

namespace {

using namespace pulltest;

constexpr int kWidth = 640;
constexpr int kHeight = 360;
constexpr int kFps = 20;
constexpr int kFrames = 20 * kFps;
constexpr uint32_t kRtxSsrc = 0x5151;
const char kServerIp[] = "10.0.0.1";
const char kClientIp[] = "10.0.0.2";
constexpr uint16_t kServerPort = 5000;
constexpr uint16_t kClientPort = 6000;

Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<Bytes> readFramed(const Bytes& data) {
    std::vector<Bytes> out;
    for (size_t pos = 0; pos + 2 <= data.size();) {
        const size_t n = (data[pos] << 8) | data[pos + 1];
        if (pos + 2 + n > data.size()) break;
        out.emplace_back(data.begin() + pos + 2, data.begin() + pos + 2 + n);
        pos += 2 + n;
    }
    return out;
}

struct Picture {
    Bytes y, u, v;
};

Picture sourcePicture(uint32_t number) {
    Picture p{Bytes(kWidth * kHeight), Bytes(kWidth * kHeight / 4), Bytes(kWidth * kHeight / 4)};
    drawSyntheticPicture(number, kWidth, kHeight, p.y.data(), p.u.data(), p.v.data());
    return p;
}

double psnr(const webrtc::VideoFrameBuffer& decoded, const Picture& source) {
    double sse = 0;
    size_t count = 0;
    auto plane = [&](const uint8_t* d, int stride, const Bytes& s, int w, int h) {
        for (int row = 0; row < h; ++row)
            for (int col = 0; col < w; ++col) {
                const double diff = double(d[row * stride + col]) - double(s[row * w + col]);
                sse += diff * diff;
                ++count;
            }
    };
    plane(decoded.DataY(), decoded.StrideY(), source.y, kWidth, kHeight);
    plane(decoded.DataU(), decoded.StrideU(), source.u, kWidth / 2, kHeight / 2);
    plane(decoded.DataV(), decoded.StrideV(), source.v, kWidth / 2, kHeight / 2);
    const double mse = sse / count;
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// Records what is drawn: picture numbers, and the PSNR of sampled ones.
class CheckingDisplay : public yrtc::YaloReceiveCallback {
public:
    explicit CheckingDisplay(void* window) : yrtc::YaloReceiveCallback("replay", window) {}
    int32_t FrameToRender(webrtc::VideoFrame& frame) override {
        const webrtc::VideoFrameBuffer& b = *frame.video_frame_buffer();
        const int64_t number = readSyntheticPicture(b.DataY(), b.StrideY(), b.width(), b.height());
        {
            std::lock_guard<std::mutex> lock(mutex);
            numbers.push_back(number);
            if (number >= 0 && (number % 97 == 13) && psnrs.size() < 4) psnrs[number] = psnr(b, sourcePicture(number));
        }
        return yrtc::YaloReceiveCallback::FrameToRender(frame);
    }
    std::mutex mutex;
    std::vector<int64_t> numbers;
    std::map<int64_t, double> psnrs;
};

// The media server's side: keeps the receiver's RTCP, answers NACKs with RTX
// and RRTR blocks with DLRR, through a queue the replay loop delivers.
class Server : public yrtc::RtpRtcpEvent {
public:
    Server(const std::map<uint16_t, Bytes>& sent, ytesting::PcapWriter* pcap) : sent_(sent), pcap_(pcap) {}

    void sendRtcp(const uint8_t* data, size_t size) override {
        const int64_t now = rtc::TimeMillis();
        std::lock_guard<std::mutex> lock(mutex_);
        pcap_->writeUdp(kClientIp, kClientPort, kServerIp, kServerPort, data, size, rtc::TimeMicros());
        datagrams.emplace_back(data, data + size);
        const Rtcp rtcp = parseRtcp(datagrams.back());
        if (!rtcp.nack.empty()) nackThreads.insert(std::this_thread::get_id());
        for (const auto& nack : rtcp.nack) {
            for (uint16_t seq : nack.packet_ids()) {
                ++nacked;
                auto it = sent_.find(seq);
                const bool drop = it == sent_.end() || loss_(rng_) < 0.05;
                if (drop) continue;
                // RFC 4588: OSN, then the original payload.
                const Bytes& original = it->second;
                const webrtc::RTPHeader h = parseHeader(original);
                Bytes payload = {static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq)};
                payload.insert(payload.end(), original.begin() + h.headerLength, original.end());
                queue_.push_back({now + 15, rtpPacket(rtxSeq_++, h.timestamp, kRtxSsrc, h.markerBit, payload, 97)});
                ++rtxSent;
            }
        }
        for (const auto& xr : rtcp.xr) {
            if (!xr.has_rrtr()) continue;
            const webrtc::NtpTime ntp = xr.rrtr().ntp();
            xrAnswers_.push_back({now + 10, yrtc::RemoteRtpRtcp::compactNtp(ntp.seconds(), ntp.fractions())});
        }
    }

    // Due RTX packets and DLRR answers.
    void takeDue(int64_t now, std::vector<Bytes>* rtx, std::vector<std::pair<uint32_t, int64_t>>* dlrr) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = queue_.begin(); it != queue_.end();) {
            if (it->first <= now) {
                rtx->push_back(it->second);
                it = queue_.erase(it);
            } else {
                ++it;
            }
        }
        for (auto it = xrAnswers_.begin(); it != xrAnswers_.end();) {
            if (it->first <= now) {
                dlrr->push_back({it->second, it->first});
                it = xrAnswers_.erase(it);
            } else {
                ++it;
            }
        }
    }

    void logServer(const Bytes& datagram) {
        std::lock_guard<std::mutex> lock(mutex_);
        pcap_->writeUdp(kServerIp, kServerPort, kClientIp, kClientPort, datagram.data(), datagram.size(),
                        rtc::TimeMicros());
    }

    std::mutex mutex_;
    std::vector<Bytes> datagrams;
    std::set<std::thread::id> nackThreads;
    int nacked = 0;
    int rtxSent = 0;

private:
    const std::map<uint16_t, Bytes>& sent_;
    ytesting::PcapWriter* pcap_;
    std::mt19937 rng_{2828};
    std::uniform_real_distribution<double> loss_{0, 1};
    std::vector<std::pair<int64_t, Bytes>> queue_;
    std::vector<std::pair<int64_t, uint32_t>> xrAnswers_;
    uint16_t rtxSeq_ = 1000;
};

class PullModule : public webrtc::Module {
public:
    explicit PullModule(yrtc::RemoteVideoRtpRtcp* video) : video_(video) {}
    int64_t TimeUntilNextProcess() override { return last_ + 30 - rtc::TimeMillis(); }
    void Process() override {
        last_ = rtc::TimeMillis();
        thread = std::this_thread::get_id();
        video_->process();
        video_->decode(50);
    }
    std::atomic<std::thread::id> thread{};

private:
    yrtc::RemoteVideoRtpRtcp* video_;
    int64_t last_ = 0;
};

TEST(PullReplayTest, LossyClipIsDrawnWithRtxRepairAndAnsweredReports) {
    ytesting::TempDir dir("pullreplay");
    // The clip: the synthetic pattern, numbered pictures.
    const std::string raw = dir.file("src.yuv");
    {
        // Drawn by two threads into one block, written at once.
        const size_t frameBytes = kWidth * kHeight * 3 / 2;
        Bytes all(frameBytes * kFrames);
        auto draw = [&](int first) {
            for (int i = first; i < kFrames; i += 2) {
                uint8_t* y = all.data() + frameBytes * i;
                drawSyntheticPicture(i, kWidth, kHeight, y, y + kWidth * kHeight, y + kWidth * kHeight * 5 / 4);
            }
        };
        std::thread other(draw, 1);
        draw(0);
        other.join();
        std::ofstream out(raw, std::ios::binary);
        out.write(reinterpret_cast<const char*>(all.data()), all.size());
    }
    const std::string clip = dir.file("clip.mkv");
    std::string out;
    ASSERT_EQ(0, ytesting::runFfmpeg({"-loglevel", "error", "-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", "640x360",
                                      "-r", "20", "-i", raw, "-c:v", "libx264", "-preset", "veryfast", "-threads", "1",
                                      "-g", "40", "-bf", "0", "-crf", "20", clip},
                                     &out))
        << out;
    const std::string rtp = dir.file("clip.rtp");
    const ytesting::ToolResult gst = ytesting::runGstLaunch(
        {"filesrc", "location=" + clip, "!", "matroskademux", "!", "h264parse", "!", "rtph264pay", "mtu=1200",
         "config-interval=-1", "pt=96", "!", "rtpstreampay", "!", "filesink", "location=" + rtp});
    ASSERT_EQ(0, gst.status) << gst.output;
    const std::vector<Bytes> packets = readFramed(readFile(rtp));
    ASSERT_GT(packets.size(), static_cast<size_t>(kFrames));
    const uint32_t videoSsrc = parseHeader(packets[0]).ssrc;
    std::map<uint16_t, Bytes> bySeq;
    for (const Bytes& p : packets) bySeq[parseHeader(p).sequenceNumber] = p;

    // Seeded loss and reordering of the first transmission.
    std::mt19937 rng(28);
    std::uniform_real_distribution<double> dice(0, 1);
    std::vector<Bytes> schedule;
    int lost = 0;
    for (const Bytes& p : packets) {
        if (dice(rng) < 0.05) {
            ++lost;
            continue;
        }
        schedule.push_back(p);
        if (schedule.size() >= 2 && dice(rng) < 0.05) std::swap(schedule[schedule.size() - 1], schedule[schedule.size() - 2]);
    }

    ytesting::PcapWriter pcap;
    pcap.open(dir.file("rtcp.pcap"));
    Server server(bySeq, &pcap);
    struct OwnedWindow {
        platform_os::WindowHandle handle = platform_os::createOffscreenWindow(kWidth, kHeight);
        ~OwnedWindow() { platform_os::destroyOffscreenWindow(handle); }
    } owned;
    const platform_os::WindowHandle window = owned.handle;
    {
        yrtc::RemoteVideoTrack track("replay");
        track.setSsrcs(videoSsrc, kRtxSsrc);
        yrtc::RemoteVideoRtpRtcp video(&track, videoSsrc, kRtxSsrc, &server, true, nullptr, 96);
        yrtc::YaloVideoDecoder decoder("replay", 250);
        CheckingDisplay display(platform_os::windowHandleToPointer(window));
        video.registerStatisticsCallback(&track);
        video.registerDecoder(&decoder, 96);
        video.registerReceiveCallback(&display);
        video.setMaxPlayoutDelay(1000);

        PullModule module(&video);
        std::unique_ptr<webrtc::ProcessThread> thread = webrtc::ProcessThread::Create("yrtc_pull_thread");
        thread->RegisterModule(&module);
        thread->Start();

        const uint32_t ts0 = parseHeader(packets[0]).timestamp;
        const int64_t start = rtc::TimeMillis();
        size_t next = 0;
        int64_t nextSr = start + 1000;
        uint32_t srCount = 0;
        while (true) {
            const int64_t now = rtc::TimeMillis();
            while (next < schedule.size()) {
                Bytes& p = schedule[next];
                webrtc::RTPHeader h = parseHeader(p);
                if (start + static_cast<int64_t>((h.timestamp - ts0) / 90) > now) break;
                video.onRtpPacket(p.data(), p.size(), h, false);
                ++next;
            }
            std::vector<Bytes> rtx;
            std::vector<std::pair<uint32_t, int64_t>> dlrr;
            server.takeDue(now, &rtx, &dlrr);
            for (Bytes& p : rtx) {
                webrtc::RTPHeader h = parseHeader(p);
                video.onRtpPacket(p.data(), p.size(), h, false);
            }
            for (const auto& answer : dlrr) {
                webrtc::rtcp::ExtendedReports xr;
                xr.SetSenderSsrc(videoSsrc);
                xr.AddDlrrItem(webrtc::rtcp::ReceiveTimeInfo(1, answer.first, 10 * 65536 / 1000));
                const rtc::Buffer b = xr.Build();
                server.logServer(Bytes(b.data(), b.data() + b.size()));
                video.handleExtendedReport(xr);
            }
            if (now >= nextSr && next < schedule.size()) {
                webrtc::rtcp::SenderReport sr;
                sr.SetSenderSsrc(videoSsrc);
                sr.SetNtp(webrtc::Clock::GetRealTimeClock()->CurrentNtpTime());
                sr.SetRtpTimestamp(ts0 + static_cast<uint32_t>((now - start) * 90));
                sr.SetPacketCount(static_cast<uint32_t>(next));
                const rtc::Buffer b = sr.Build();
                server.logServer(Bytes(b.data(), b.data() + b.size()));
                video.handleSenderReport(sr);
                ++srCount;
                nextSr += 1000;
            }
            if (next >= schedule.size() && now > start + static_cast<int64_t>((kFrames * 1000) / kFps) + 1000) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        thread->Stop();
        thread->DeRegisterModule(&module);

        EXPECT_GT(lost, 0);
        EXPECT_GE(srCount, 15u);
        EXPECT_GT(server.rtxSent, 0);
        // NACKs left only from the processing pass.
        EXPECT_EQ(server.nackThreads, (std::set<std::thread::id>{module.thread.load()}));
        EXPECT_LT(video.rttMs(), 300);  // measured from the DLRR answers

        std::lock_guard<std::mutex> lock(display.mutex);
        std::set<int64_t> unique(display.numbers.begin(), display.numbers.end());
        EXPECT_GE(unique.size(), static_cast<size_t>(kFrames * 95 / 100)) << "drawn " << unique.size();
        for (size_t i = 1; i < display.numbers.size(); ++i)
            ASSERT_GT(display.numbers[i], display.numbers[i - 1]) << "at " << i;
        ASSERT_FALSE(display.psnrs.empty());
        for (const auto& entry : display.psnrs) EXPECT_GT(entry.second, 30.0) << "picture " << entry.first;
        EXPECT_NE(display.display().rendererOf(platform_os::windowHandleToPointer(window)), nullptr);
    }
    pcap.close();

    // aiortc reads the receiver's RTCP: RRs from SSRC 1 about the stream,
    // NACKs from SSRC 2.
    const std::string records = dir.file("client.rtcp");
    {
        std::ofstream f(records, std::ios::binary);
        for (const Bytes& d : server.datagrams) {
            const uint32_t n = static_cast<uint32_t>(d.size());
            const char head[5] = {char(n >> 24), char(n >> 16), char(n >> 8), char(n), 'C'};
            f.write(head, 5);
            f.write(reinterpret_cast<const char*>(d.data()), d.size());
        }
    }
    std::future<ytesting::ToolResult> aiortc = std::async(std::launch::async, [&records] {
        return ytesting::runPython(std::string(YALO_PULL_AIORTC_SCRIPT), {"read", records},
                                   {{"aiortc", "python3-aiortc"}});
    });
    // tshark: every SR is followed by the receiver's RR with an XR RRTR.
    const auto rows = ytesting::tsharkFields(dir.file("rtcp.pcap"), "rtcp", {"ip.src", "rtcp.pt", "rtcp.xr.bt"},
                                             {"-d", "udp.port==5000,rtcp"});
    int srs = 0, answered = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        if (rows[i][0] != kServerIp || rows[i][1].find("200") == std::string::npos) continue;
        ++srs;
        for (size_t j = i + 1; j < rows.size(); ++j) {
            if (rows[j][0] != kClientIp || rows[j][1].find("201") == std::string::npos) continue;
            if (rows[j][1] == "201,207" && rows[j][2] == "4") ++answered;
            break;
        }
    }
    EXPECT_GE(srs, 15);
    EXPECT_EQ(answered, srs);

    const ytesting::ToolResult py = aiortc.get();
    ASSERT_EQ(0, py.status) << py.output;
    const std::string rrLine = "{\"type\": \"RR\", \"ssrc\": 1, \"reports\": [{\"ssrc\": " + std::to_string(videoSsrc);
    const std::string nackLine = "{\"type\": \"RTPFB\", \"fmt\": 1, \"ssrc\": 2, \"media_ssrc\": " +
                                 std::to_string(videoSsrc);
    size_t rr = 0, nack = 0;
    for (size_t pos = 0; (pos = py.output.find(rrLine, pos)) != std::string::npos; ++pos) ++rr;
    for (size_t pos = 0; (pos = py.output.find(nackLine, pos)) != std::string::npos; ++pos) ++nack;
    EXPECT_EQ(rr, static_cast<size_t>(srs));
    EXPECT_GT(nack, 0u);
}

}  // namespace
