// A 20 s 640x360 clip of the synthetic pattern, encoded by ffmpeg (libx264)
// and packetized by GStreamer, replayed in real time into the video
// receiver with seeded loss, reordering and RTX answers to its NACKs, while
// a 30 ms process thread runs the receiver's processing and decode step as
// the subscribers do. The pictures are drawn into an offscreen window; the
// receiver's RTCP is checked with tshark and aiortc.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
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
#include "videojitter/tests/openh264_ltr_stream.h"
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
            timestamps.push_back(frame.timestamp());
            drawnMs.push_back(rtc::TimeMillis());
            const bool sourceSize = b.width() == kWidth && b.height() == kHeight;
            if (sourceSize && number >= 0 && number % 97 == 13 && psnrs.size() < 4)
                psnrs[number] = psnr(b, sourcePicture(static_cast<uint32_t>(number)));
        }
        return yrtc::YaloReceiveCallback::FrameToRender(frame);
    }
    std::mutex mutex;
    std::vector<int64_t> numbers;
    std::vector<uint32_t> timestamps;
    std::vector<int64_t> drawnMs;  // when each was drawn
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

// GStreamer's RTP packets of a Matroska H.264 clip (|payloader| adds
// properties of rtph264pay).
std::vector<Bytes> packetize(const ytesting::TempDir& dir, const std::string& clip,
                             const std::vector<std::string>& payloader = {}) {
    const std::string rtp = dir.file("clip.rtp");
    std::vector<std::string> args = {"filesrc", "location=" + clip, "!", "matroskademux", "!", "h264parse", "!",
                                     "rtph264pay", "mtu=1200", "config-interval=-1", "pt=96"};
    args.insert(args.end(), payloader.begin(), payloader.end());
    args.insert(args.end(), {"!", "rtpstreampay", "!", "filesink", "location=" + rtp});
    const ytesting::ToolResult gst = ytesting::runGstLaunch(args);
    EXPECT_EQ(0, gst.status) << gst.output;
    return readFramed(readFile(rtp));
}

struct Outcome {
    uint32_t videoSsrc = 0;
    int lost = 0;
    uint32_t senderReports = 0;
    int rtxSent = 0;
    bool nacksFromProcessingOnly = false;
    int rttMs = 0;
    bool rendered = false;
    std::vector<int64_t> numbers;     // synthetic picture numbers drawn
    std::vector<uint32_t> timestamps;  // RTP timestamps drawn
    int64_t longestGapMs = 0;          // between two drawn pictures
    std::map<int64_t, double> psnrs;
    std::vector<Bytes> clientRtcp;
    std::string pcap;
};

// Replays |packets| in real time with 5 % seeded loss and reordering into a
// video receiver driven as the subscribers drive it, answering its NACKs
// with RTX, its RRTR blocks with DLRR, and sending a sender report a second.
// With |dropOnly| exactly those sequence numbers are lost (once) and nothing
// is reordered.
Outcome replay(const ytesting::TempDir& dir, const std::vector<Bytes>& packets, int64_t durationMs,
               const std::set<uint16_t>* dropOnly = nullptr) {
    Outcome outcome;
    outcome.videoSsrc = parseHeader(packets[0]).ssrc;
    const uint32_t videoSsrc = outcome.videoSsrc;
    std::map<uint16_t, Bytes> bySeq;
    for (const Bytes& p : packets) bySeq[parseHeader(p).sequenceNumber] = p;

    std::mt19937 rng(28);
    std::uniform_real_distribution<double> dice(0, 1);
    std::vector<Bytes> schedule;
    for (const Bytes& p : packets) {
        if (dropOnly) {
            if (dropOnly->count(parseHeader(p).sequenceNumber))
                ++outcome.lost;
            else
                schedule.push_back(p);
            continue;
        }
        // The first packet always arrives: nothing before it can be missed.
        if (dice(rng) < 0.05 && &p != &packets.front()) {
            ++outcome.lost;
            continue;
        }
        schedule.push_back(p);
        if (schedule.size() >= 2 && dice(rng) < 0.05)
            std::swap(schedule[schedule.size() - 1], schedule[schedule.size() - 2]);
    }

    outcome.pcap = dir.file("rtcp.pcap");
    ytesting::PcapWriter pcap;
    pcap.open(outcome.pcap);
    Server server(bySeq, &pcap);
    struct OwnedWindow {
        platform_os::WindowHandle handle = platform_os::createOffscreenWindow(kWidth / 2, kHeight / 2);
        ~OwnedWindow() { platform_os::destroyOffscreenWindow(handle); }
    } window;
    {
        yrtc::RemoteVideoTrack track("replay");
        track.setSsrcs(videoSsrc, kRtxSsrc);
        yrtc::RemoteVideoRtpRtcp video(&track, videoSsrc, kRtxSsrc, &server, true, nullptr, 96);
        yrtc::YaloVideoDecoder decoder("replay", 250);
        CheckingDisplay display(platform_os::windowHandleToPointer(window.handle));
        video.registerStatisticsCallback(&track);
        video.registerDecoder(&decoder, 96);
        video.registerReceiveCallback(&display);
        video.setMaxPlayoutDelay(1000);

        PullModule module(&video);
        std::unique_ptr<webrtc::ProcessThread> thread = webrtc::ProcessThread::Create("yrtc_pull_thread");
        thread->RegisterModule(&module);
        thread->Start();

        const uint32_t ts0 = parseHeader(packets[0]).timestamp;
        const uint32_t lastTimestamp = parseHeader(packets.back()).timestamp;
        std::vector<int64_t> dueMs;
        for (const Bytes& p : schedule) dueMs.push_back(static_cast<int64_t>((parseHeader(p).timestamp - ts0) / 90));
        const int64_t start = rtc::TimeMillis();
        size_t next = 0;
        // The first sender report soon after the first packets, so that the
        // RTT is measured early; then one a second.
        int64_t nextSr = start + 200;
        while (true) {
            const int64_t now = rtc::TimeMillis();
            while (next < schedule.size() && start + dueMs[next] <= now) {
                Bytes& p = schedule[next];
                webrtc::RTPHeader h = parseHeader(p);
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
                ++outcome.senderReports;
                nextSr += 1000;
            }
            // Done once the last frame is drawn, or 3 s after the clip's end.
            if (next >= schedule.size()) {
                if (now > start + durationMs + 3000) break;
                std::lock_guard<std::mutex> lock(display.mutex);
                if (!display.timestamps.empty() && display.timestamps.back() == lastTimestamp) break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        thread->Stop();
        thread->DeRegisterModule(&module);

        outcome.rtxSent = server.rtxSent;
        outcome.nacksFromProcessingOnly = server.nackThreads == std::set<std::thread::id>{module.thread.load()};
        outcome.rttMs = video.rttMs();
        outcome.rendered = display.display().rendererOf(platform_os::windowHandleToPointer(window.handle)) != nullptr;
        std::lock_guard<std::mutex> lock(display.mutex);
        outcome.numbers = display.numbers;
        outcome.timestamps = display.timestamps;
        for (size_t i = 1; i < display.drawnMs.size(); ++i)
            outcome.longestGapMs = std::max(outcome.longestGapMs, display.drawnMs[i] - display.drawnMs[i - 1]);
        outcome.psnrs = display.psnrs;
    }
    pcap.close();
    std::lock_guard<std::mutex> lock(server.mutex_);
    outcome.clientRtcp = server.datagrams;
    return outcome;
}

// What every replay must show: repair took place, NACKs left only from the
// processing pass, the RTT came from the DLRR answers, and at least 95 % of
// the frames were drawn in order.
void expectRepairedAndDrawn(const Outcome& o, size_t frames) {
    EXPECT_GT(o.lost, 0);
    EXPECT_GT(o.rtxSent, 0);
    EXPECT_TRUE(o.nacksFromProcessingOnly);
    EXPECT_LT(o.rttMs, 300);
    EXPECT_TRUE(o.rendered);
    std::set<uint32_t> unique(o.timestamps.begin(), o.timestamps.end());
    EXPECT_GE(unique.size(), frames * 95 / 100) << "drawn " << unique.size() << " of " << frames;
    for (size_t i = 1; i < o.timestamps.size(); ++i)
        ASSERT_TRUE(webrtc::IsNewerTimestamp(o.timestamps[i], o.timestamps[i - 1])) << "at " << i;
}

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
    const std::vector<Bytes> packets = packetize(dir, clip);
    ASSERT_GT(packets.size(), static_cast<size_t>(kFrames));

    const Outcome o = replay(dir, packets, kFrames * 1000 / kFps);
    expectRepairedAndDrawn(o, kFrames);
    EXPECT_GE(o.senderReports, 15u);
    std::set<int64_t> unique(o.numbers.begin(), o.numbers.end());
    EXPECT_GE(unique.size(), static_cast<size_t>(kFrames * 95 / 100));
    for (size_t i = 1; i < o.numbers.size(); ++i) ASSERT_GT(o.numbers[i], o.numbers[i - 1]) << "at " << i;
    ASSERT_FALSE(o.psnrs.empty());
    for (const auto& entry : o.psnrs) EXPECT_GT(entry.second, 30.0) << "picture " << entry.first;

    // aiortc reads the receiver's RTCP (in the background, beside tshark).
    const std::string records = dir.file("client.rtcp");
    {
        std::ofstream f(records, std::ios::binary);
        for (const Bytes& d : o.clientRtcp) {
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
    const auto rows =
        ytesting::tsharkFields(o.pcap, "rtcp", {"ip.src", "rtcp.pt", "rtcp.xr.bt"}, {"-d", "udp.port==5000,rtcp"});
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

    // RRs from SSRC 1 about the stream, one per SR; NACKs from SSRC 2.
    const ytesting::ToolResult py = aiortc.get();
    ASSERT_EQ(0, py.status) << py.output;
    const std::string rrLine =
        "{\"type\": \"RR\", \"ssrc\": 1, \"reports\": [{\"ssrc\": " + std::to_string(o.videoSsrc);
    const std::string nackLine =
        "{\"type\": \"RTPFB\", \"fmt\": 1, \"ssrc\": 2, \"media_ssrc\": " + std::to_string(o.videoSsrc);
    size_t rr = 0, nack = 0;
    for (size_t pos = 0; (pos = py.output.find(rrLine, pos)) != std::string::npos; ++pos) ++rr;
    for (size_t pos = 0; (pos = py.output.find(nackLine, pos)) != std::string::npos; ++pos) ++nack;
    EXPECT_EQ(rr, static_cast<size_t>(srs));
    EXPECT_GT(nack, 0u);
}

// A Matroska clip of |frames| numbered synthetic pictures, x264 with access
// unit delimiters and a key picture every |gop|; empty when ffmpeg fails.
std::string delimitedClip(const ytesting::TempDir& dir, int frames, int gop) {
    const std::string raw = dir.file("src.yuv");
    {
        const size_t frameBytes = kWidth * kHeight * 3 / 2;
        Bytes all(frameBytes * frames);
        for (int i = 0; i < frames; ++i) {
            uint8_t* y = all.data() + frameBytes * i;
            drawSyntheticPicture(i, kWidth, kHeight, y, y + kWidth * kHeight, y + kWidth * kHeight * 5 / 4);
        }
        std::ofstream out(raw, std::ios::binary);
        out.write(reinterpret_cast<const char*>(all.data()), all.size());
    }
    const std::string clip = dir.file("clip.mkv");
    std::string out;
    const int rc = ytesting::runFfmpeg({"-loglevel", "error", "-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", "640x360",
                                        "-r", "20", "-i", raw, "-c:v", "libx264", "-preset", "veryfast", "-threads",
                                        "1", "-g", std::to_string(gop), "-keyint_min", std::to_string(gop),
                                        "-sc_threshold", "0", "-bf", "0", "-crf", "20", "-x264-params", "aud=1", clip},
                                       &out);
    EXPECT_EQ(rc, 0) << out;
    return rc == 0 ? clip : std::string();
}

// A key picture sent as AUD, SPS, PPS and slices in packets of their own
// (x264 with access unit delimiters, GStreamer's payloader sending the
// parameter sets with every IDR, no aggregation): the SPS packet of the
// second key picture is lost once. It is requested, comes back over RTX and
// the key picture is drawn: every picture of the clip is drawn, none held
// back until the next key picture, and the picture never freezes for 500 ms.
TEST(PullReplayTest, LostSpsOfADelimitedKeyPictureIsRequestedAndDrawn) {
    ytesting::TempDir dir("pullreplaysps");
    constexpr int kSpsFrames = 4 * kFps;
    const std::string clip = delimitedClip(dir, kSpsFrames, 40);
    ASSERT_FALSE(clip.empty());
    const std::vector<Bytes> packets = packetize(dir, clip);
    ASSERT_GT(packets.size(), static_cast<size_t>(kSpsFrames));

    // The second key picture's packets: an SPS packet of their own, with
    // the PPS in the next one.
    uint16_t spsSeq = 0;
    int keyPictures = 0;
    bool delimited = false;
    for (size_t i = 1; i + 1 < packets.size(); ++i) {
        const webrtc::RTPHeader h = parseHeader(packets[i]);
        const uint8_t type = packets[i][h.headerLength] & 0x1F;
        if (type != 7) continue;
        if (++keyPictures < 2) continue;
        const webrtc::RTPHeader next = parseHeader(packets[i + 1]);
        EXPECT_EQ(packets[i + 1][next.headerLength] & 0x1F, 8);
        const webrtc::RTPHeader before = parseHeader(packets[i - 1]);
        delimited = (packets[i - 1][before.headerLength] & 0x1F) == 9 && before.timestamp == h.timestamp;
        spsSeq = h.sequenceNumber;
        break;
    }
    ASSERT_EQ(keyPictures, 2) << "no second key picture with an SPS packet of its own";
    // GStreamer's payloader may leave the delimiter out; the lost SPS must
    // be requested either way.
    std::printf("second key picture: SPS in packet %u, %s\n", spsSeq,
                delimited ? "after a delimiter packet" : "without a delimiter packet");

    const std::set<uint16_t> drop = {spsSeq};
    const Outcome o = replay(dir, packets, kSpsFrames * 1000 / kFps, &drop);
    EXPECT_EQ(o.lost, 1);
    EXPECT_GE(o.rtxSent, 1);
    std::set<int64_t> unique(o.numbers.begin(), o.numbers.end());
    for (int n = 0; n < kSpsFrames; ++n) EXPECT_TRUE(unique.count(n)) << "picture " << n << " not drawn";
    std::printf("longest gap between drawn pictures: %lld ms\n", static_cast<long long>(o.longestGapMs));
    EXPECT_LT(o.longestGapMs, 500);
    for (size_t i = 1; i < o.numbers.size(); ++i) ASSERT_GT(o.numbers[i], o.numbers[i - 1]) << "at " << i;
    // The NACK that asked for it.
    bool asked = false;
    for (const Bytes& d : o.clientRtcp)
        for (const auto& nack : parseRtcp(d).nack)
            for (uint16_t seq : nack.packet_ids()) asked = asked || seq == spsSeq;
    EXPECT_TRUE(asked);
}

// x264 with access unit delimiters, aggregated by GStreamer's payloader in
// zero-latency mode: every key picture opens with STAP-A[AUD, SPS, PPS] and
// its IDR slice follows in FU-A fragments. Under the replay's 5 % loss nearly
// every picture is drawn, in order.
TEST(PullReplayTest, DelimitedClipAggregatedByGStreamerIsDrawnUnderLoss) {
    ytesting::TempDir dir("pullreplayaud");
    constexpr int kAudFrames = 5 * kFps;
    const std::string clip = delimitedClip(dir, kAudFrames, 20);
    ASSERT_FALSE(clip.empty());
    const std::vector<Bytes> packets = packetize(dir, clip, {"aggregate-mode=zero-latency"});
    int stapLedKeys = 0;
    for (const Bytes& p : packets) {
        const webrtc::RTPHeader h = parseHeader(p);
        const uint8_t* b = p.data() + h.headerLength;
        const size_t n = p.size() - h.headerLength;
        if (n < 6 || (b[0] & 0x1F) != 24 || (b[3] & 0x1F) != 9) continue;
        const size_t second = 3 + ((static_cast<size_t>(b[1]) << 8) | b[2]);
        stapLedKeys += second + 2 < n && (b[second + 2] & 0x1F) == 7;
    }
    ASSERT_GE(stapLedKeys, 4) << "no key picture opened by STAP-A[AUD, SPS, ...]";

    const Outcome o = replay(dir, packets, kAudFrames * 1000 / kFps);
    std::set<int64_t> unique(o.numbers.begin(), o.numbers.end());
    std::printf("drawn %zu of %d pictures, %d packets lost, %d retransmitted\n", unique.size(), kAudFrames, o.lost,
                o.rtxSent);
    EXPECT_GT(o.lost, 0);
    EXPECT_GE(unique.size() * 100, static_cast<size_t>(kAudFrames) * 95);
    for (size_t i = 1; i < o.numbers.size(); ++i) ASSERT_GT(o.numbers[i], o.numbers[i - 1]) << "at " << i;
}

// The jitter buffer's openh264 stream with long-term references (one IDR,
// then recovery frames referring to long-term pictures), 6 s of it.
TEST(PullReplayTest, LongTermReferenceStreamIsDrawnWithRtxRepair) {
    ytesting::TempDir dir("pullreplayltr");
    constexpr int kLtrFrames = 6 * kFps;
    const std::vector<Bytes> units = h264test::OpenH264LtrStream(kLtrFrames, 320, 240);
    const std::string raw = dir.file("ltr.h264");
    {
        std::ofstream f(raw, std::ios::binary);
        for (const Bytes& au : units) f.write(reinterpret_cast<const char*>(au.data()), au.size());
    }
    const std::string clip = dir.file("ltr.mkv");
    std::string out;
    ASSERT_EQ(0, ytesting::runFfmpeg({"-loglevel", "error", "-r", "20", "-f", "h264", "-i", raw, "-c", "copy", clip},
                                     &out))
        << out;
    const std::vector<Bytes> packets = packetize(dir, clip);
    ASSERT_GT(packets.size(), units.size());
    std::set<uint32_t> frames;
    for (const Bytes& p : packets) frames.insert(parseHeader(p).timestamp);
    const Outcome o = replay(dir, packets, static_cast<int64_t>(frames.size()) * 1000 / kFps);
    expectRepairedAndDrawn(o, frames.size());
}

}  // namespace
