// The RTMP stack against real peers: publishing a synthetic camera and
// microphone to nginx-rtmp (recording checked with ffprobe) while playing it
// back with side information, HTTP-FLV from an ffmpeg server, and failing
// subscribes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "IYRtmp.h"
#include "RtmpTransport.h"
#include "SideInfoSei.h"
#include "VideoFrameImpl.h"
#include "YRtmpImpl.h"
#include "YaloMediaCodec.h"
#include "YaloAudioDevice.h"
#include "rtc_base/logging.h"
#include "rtmp_globals.h"
#include "ytesting/net.h"
#include "ytesting/peers.h"

namespace {

using Clock = std::chrono::steady_clock;

int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

template <class F>
bool waitFor(F cond, int ms) {
    auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return cond();
}

// Waits for cond as long as progress() keeps moving: gives up after stallMs
// without progress or maxMs in all. Playback paces what it hands out (side
// information rides with the picture it was sent with), so on a loaded
// machine results come late but steadily.
template <typename F, typename P>
bool waitWhileProgressing(F cond, P progress, int stallMs, int maxMs) {
    auto end = Clock::now() + std::chrono::milliseconds(maxMs);
    auto stallEnd = Clock::now() + std::chrono::milliseconds(stallMs);
    auto last = progress();
    while (Clock::now() < end && Clock::now() < stallEnd) {
        if (cond()) return true;
        auto now = progress();
        if (now != last) {
            last = now;
            stallEnd = Clock::now() + std::chrono::milliseconds(stallMs);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return cond();
}

// A 640x360 moving pattern at 20 fps and a 48 kHz mono tone in 10 ms blocks,
// both at real-time pace; the tone is twice as loud for its first 2 s.
struct Sources : yrtmp::ExtVideoSource, yrtmp::ExtAudioSource {
    int64_t start = nowNs();
    int frames = 0;
    int64_t audioBlocks = 0;
    void getVideoFrame(int* w, int* h, uint8_t* y, int* sy, uint8_t* u, int* su, uint8_t* v, int* sv, bool* has,
                       int64_t* ts, int) override {
        int64_t due = start + int64_t(frames) * 50000000;
        if (nowNs() < due) return;
        *w = 640;
        *h = 360;
        *sy = 640;
        *su = *sv = 320;
        for (int r = 0; r < 360; ++r)
            for (int c = 0; c < 640; ++c) y[r * 640 + c] = uint8_t((r + c + frames * 4) & 0xFF);
        std::memset(u, 128, 320 * 180);
        std::memset(v, 128, 320 * 180);
        *has = true;
        *ts = due;
        ++frames;
    }
    int getAudioData(int16_t* buf, int capacityBytes, int64_t* ts, int) override {
        int64_t due = start + audioBlocks * 10000000;
        if (nowNs() < due || capacityBytes < 960) return 0;
        const double amplitude = audioBlocks < 200 ? 16000 : 8000;
        for (int i = 0; i < 480; ++i)
            buf[i] = int16_t(amplitude * std::sin(2 * M_PI * 440 * double(audioBlocks * 480 + i) / 48000));
        *ts = due;
        ++audioBlocks;
        return 480;
    }
};

// True once something listens on the TCP port (read from /proc, without
// connecting: an ffmpeg "-listen 1" server takes one client only).
bool listening(uint16_t port) {
    FILE* f = std::fopen("/proc/net/tcp", "r");
    if (!f) return false;
    char line[512];
    bool found = false;
    char want[16];
    std::snprintf(want, sizeof(want), ":%04X ", port);
    while (std::fgets(line, sizeof(line), f)) {
        const char* p = std::strstr(line, want);
        // local address is the second column; state 0A is LISTEN
        if (p && p < line + 30 && std::strstr(line, " 0A ")) found = true;
    }
    std::fclose(f);
    return found;
}

struct Events : yrtmp::IRtmpTransportEvent {
    std::atomic<int> connected{0}, failed{0}, disconnected{0};
    void onRtmpConnected(int, std::string) override { ++connected; }
    void onRtmpConnectFail(int, std::string) override { ++failed; }
    void onRtmpDisConnected(int, int, std::string) override { ++disconnected; }
};

struct Results {
    std::mutex mu;
    std::map<std::string, std::vector<std::pair<int, std::string>>> byId;
    yrtmp::StreamResultCallback callback() {
        return [this](int code, std::string msg, std::string id) {
            std::lock_guard<std::mutex> l(mu);
            byId[id].push_back({code, msg});
        };
    }
    std::vector<std::pair<int, std::string>> of(const std::string& id) {
        std::lock_guard<std::mutex> l(mu);
        return byId[id];
    }
};

struct Pictures {
    std::mutex mu;
    std::map<std::string, int> count;
    std::map<std::string, std::pair<int, int>> size;
    yrtmp::VideoFrameCallback callback() {
        return [this](const unsigned char**, int*, std::string id, int w, int h, int*, yrtmp::VideoPixelFormat) {
            std::lock_guard<std::mutex> l(mu);
            ++count[id];
            size[id] = {w, h};
        };
    }
    int of(const std::string& id) {
        std::lock_guard<std::mutex> l(mu);
        return count[id];
    }
};

class YRtmpE2E : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("YRTMP_TEST_LOG")) {  // the stack's log lines on stderr, for diagnosis
            rtc::LogMessage::LogToDebug(rtc::LS_INFO);
            rtc::LogMessage::SetLogToStderr(true);
        }
        rtmp = static_cast<yrtmp::YRtmpImpl*>(yrtmp::getYRtmpImpl());
        config = std::make_shared<yrtmp::RoomConfig>();
        config->extVideoSource = &sources;
        config->extAudioSource = &sources;
        config->eventSink = &events;
        config->videoFrameCallback = pictures.callback();
        config->renderVideoFormat = 1;
        config->videoBitrate = 600;
        config->audioBitrate = 64;
        ASSERT_TRUE(rtmp->init(config, nullptr, 1, 1));
    }
    void TearDown() override {
        rtmp->unPublish();
        rtmp->release();
        rtmp->setMediaSideInfoListener(nullptr);
        rtmp->setStreamDisconnectListener(nullptr);
        rtmp->setPublishQualityCallback(nullptr, 5000);
        rtmp->setPlayQualityCallback(nullptr, 5000);
    }
    yrtmp::YRtmpImpl* rtmp = nullptr;
    std::shared_ptr<yrtmp::RoomConfig> config;
    Sources sources;
    Events events;
    Pictures pictures;
    Results results;
};

}  // namespace

TEST_F(YRtmpE2E, PublishesToNginxAndPlaysBackWithSideInformation) {
    ytesting::NginxRtmp nginx;
    nginx.start();
    const std::string url = nginx.rtmpUrl("cam");
    std::mutex sideMu;
    std::vector<std::string> side;
    rtmp->setMediaSideInfoListener([&](std::string id, const unsigned char* d, int n) {
        std::lock_guard<std::mutex> l(sideMu);
        side.push_back(id + "|" + std::string(reinterpret_cast<const char*>(d), size_t(n)));
    });
    std::atomic<int> reports{0};
    std::atomic<int> lastFps{0};
    std::atomic<int> lastVideoRate{0};
    std::atomic<int> lastAudioRate{0};
    std::atomic<float> lastLevel{0};
    rtmp->setPublishQualityCallback(
        [&](std::string, yrtmp::StreamStatistics s) {
            ++reports;
            lastFps = s.fps;
            lastVideoRate = s.videoBitRate;
            lastAudioRate = s.audioBitRate;
            lastLevel = s.audioLevel;
        },
        3000);

    yrtmp::PushStreamConfig push;
    push.width = 640;
    push.height = 360;
    push.frameRate = 20;
    std::strncpy(push.url, url.c_str(), sizeof(push.url) - 1);
    std::strncpy(push.streamName, "cam", sizeof(push.streamName) - 1);
    const auto publishStart = Clock::now();
    rtmp->publishMulti({push});
    ASSERT_TRUE(waitFor([&] { return events.connected > 0; }, 10000)) << nginx.process().describe();

    rtmp->subscribeStream("cam", url, results.callback());
    ASSERT_TRUE(waitFor([&] { return !results.of("cam").empty(); }, 10000));
    EXPECT_EQ(results.of("cam")[0], std::make_pair(0, std::string("success")));

    // nginx hands a new player the stream from its next key picture on (up to
    // four seconds away): the blocks go out once the player shows pictures.
    ASSERT_TRUE(waitFor([&] { return pictures.of("cam") >= 1; }, 10000));
    // Ten blocks, some with bytes that look like start codes, one a
    // big-endian millisecond time record (1.7e12 begins 00 00 01 8B), arrive
    // whole and in order.
    std::vector<std::string> blocks = {std::string("\x00\x00\x01\x65 one", 8), std::string(300, '\0') + "two",
                                       "three"};
    {
        const uint64_t ms = 1700000000123ull;
        std::string time(8, '\0');
        for (int i = 0; i < 8; ++i) time[size_t(i)] = char((ms >> (56 - 8 * i)) & 0xFF);
        blocks.push_back(time);
    }
    blocks.push_back(std::string("\x00\x00\x00\x01", 4) + "four-byte start code");
    while (blocks.size() < 10) blocks.push_back("block " + std::to_string(blocks.size()));
    for (const auto& b : blocks) {
        EXPECT_TRUE(rtmp->sendMediaSideInfo(reinterpret_cast<const unsigned char*>(b.data()), int(b.size()), true,
                                            true));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    ASSERT_TRUE(waitFor([&] { return pictures.of("cam") >= 20; }, 10000));
    // Each block is handed out when the picture it was sent with plays: the
    // player releases them in step with its pictures, so they are waited for
    // while pictures keep coming, not for a fixed time.
    ASSERT_TRUE(waitWhileProgressing(
        [&] {
            std::lock_guard<std::mutex> l(sideMu);
            return side.size() >= blocks.size();
        },
        [&] { return pictures.of("cam"); }, 5000, 40000))
        << side.size() << " blocks after " << pictures.of("cam") << " pictures";
    {
        std::lock_guard<std::mutex> l(sideMu);
        ASSERT_EQ(side.size(), blocks.size());
        for (size_t i = 0; i < blocks.size(); ++i) EXPECT_EQ(side[i], "cam|" + blocks[i]) << "block " << i;
    }
    // Ten seconds of publishing in all, with a statistics report every 3 s.
    std::this_thread::sleep_for(std::chrono::milliseconds(10000) -
                                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - publishStart));
    EXPECT_TRUE(waitFor([&] { return reports >= 3; }, 5000)) << reports.load() << " reports";
    // one report every 3 s of publishing (a late side block makes the run longer)
    const auto publishedMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - publishStart).count();
    EXPECT_LE(reports.load(), publishedMs / 3000 + 1) << publishedMs << " ms";
    EXPECT_GT(lastFps.load(), 5);
    EXPECT_GT(lastVideoRate.load(), 0);
    // the tone's peak over the last interval, not the louder start
    EXPECT_NEAR(lastLevel.load(), 8000 * 100.0 / 32767, 1.0);
    // about the configured 64 kbit/s: exactly the samples read are encoded
    EXPECT_GT(lastAudioRate.load(), 0);
    EXPECT_LT(lastAudioRate.load(), 96);
    {
        std::lock_guard<std::mutex> l(pictures.mu);
        EXPECT_EQ(pictures.size["cam"], std::make_pair(640, 360));
    }
    // a second subscribe of a playing stream keeps it and answers at once
    Results again;
    rtmp->subscribeStream("cam", url, again.callback());
    EXPECT_EQ(again.of("cam"), (std::vector<std::pair<int, std::string>>{{0, "success"}}));
    rtmp->unSubscribeStream("cam");
    EXPECT_TRUE(rtmp->unPublish() == false);  // only multi push streams existed
    EXPECT_EQ(rtmp->pushStreamCount(), 0u);
    EXPECT_EQ(events.failed, 0);

    nginx.stop();
    std::string probe = ytesting::ffprobe(nginx.recordingOf("cam"));
    size_t v = probe.find("codec_name=h264"), a = probe.find("codec_name=aac");
    ASSERT_NE(v, std::string::npos) << probe;
    ASSERT_NE(a, std::string::npos) << probe;
    EXPECT_NE(probe.find("width=640"), std::string::npos);
    EXPECT_NE(probe.find("height=360"), std::string::npos);
    EXPECT_NE(probe.find("sample_rate=48000"), std::string::npos);

    // The recording holds one SEI unit per block: the H.264 bitstream parser
    // sees each block as its own unit, none cut by the start-code scan.
    std::string trace;
    ASSERT_EQ(0, ytesting::runFfmpeg({"-i", nginx.recordingOf("cam"), "-map", "0:v", "-c", "copy",
                                      "-bsf:v", "trace_headers", "-f", "null", "-"},
                                     &trace))
        << trace;
    size_t seiUnits = 0;
    for (size_t at = trace.find("Supplemental Enhancement Information"); at != std::string::npos;
         at = trace.find("Supplemental Enhancement Information", at + 1))
        ++seiUnits;
    EXPECT_EQ(seiUnits, blocks.size()) << trace.substr(0, 4000);
}

TEST_F(YRtmpE2E, PlaysHttpFlvFromAnFfmpegServer) {
    uint16_t port = ytesting::freeTcpPort();
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/live.flv";
    ytesting::ChildProcess server;
    server.start(ytesting::requireProgram("ffmpeg", "ffmpeg"),
                 {"-hide_banner", "-nostdin", "-re", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-f",
                  "lavfi", "-i", "sine=sample_rate=44100", "-t", "20", "-c:v", "libx264", "-g", "25", "-c:a", "aac",
                  "-f", "flv", "-listen", "1", url});
    ASSERT_TRUE(waitFor([&] { return listening(port); }, 10000)) << server.describe();
    ytesting::TempDir dir("yrtmp-wav");
    const std::string wav = dir.file("out.wav");
    ASSERT_TRUE(getYaloAudioDevice()->setPlayoutWavFile(wav.c_str()));

    std::atomic<int> received{0};
    rtmp->setPlayQualityCallback(
        [&](std::string, yrtmp::StreamStatistics s) {
            received += s.fps;
            if (std::getenv("YRTMP_TEST_LOG"))
                std::fprintf(stderr, "play fps %d dec %d rnd %d vbr %d abr %d\n", s.fps, s.decfps, s.rndfps,
                             s.videoBitRate, s.audioBitRate);
        },
        500);
    rtmp->subscribeStream("flv", url, results.callback());
    ASSERT_TRUE(waitFor([&] { return !results.of("flv").empty(); }, 10000)) << server.describe();
    EXPECT_EQ(results.of("flv")[0], std::make_pair(0, std::string("success")));
    ASSERT_TRUE(waitFor([&] { return pictures.of("flv") >= 10; }, 10000));
    {
        std::lock_guard<std::mutex> l(pictures.mu);
        EXPECT_EQ(pictures.size["flv"], std::make_pair(320, 240));
    }
    rtmp->muteRemoteAudio("flv", true);
    rtmp->muteAllRemoteVideo(true);
    ASSERT_NE(rtmp->pullStream("flv"), nullptr);
    EXPECT_TRUE(rtmp->pullStream("flv")->audioMuted());  // HTTP-FLV streams take mutes too
    EXPECT_TRUE(rtmp->pullStream("flv")->videoMuted());
    rtmp->unSubscribeStream("flv");
    server.stop();
    ASSERT_TRUE(getYaloAudioDevice()->setPlayoutWavFile(nullptr));
    EXPECT_FALSE(results.of("flv").size() > 1);  // a requested stop reports nothing
    // the stream's tone reached the playout
    FILE* f = std::fopen(wav.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::vector<uint8_t> bytes;
    uint8_t chunk[4096];
    for (size_t n; (n = std::fread(chunk, 1, sizeof(chunk), f)) > 0;) bytes.insert(bytes.end(), chunk, chunk + n);
    std::fclose(f);
    int peak = 0;
    for (size_t i = 44; i + 1 < bytes.size(); i += 2)
        peak = std::max(peak, std::abs(int(int16_t(uint16_t(bytes[i]) | uint16_t(bytes[i + 1]) << 8))));
    EXPECT_GT(peak, 1000) << bytes.size() << " bytes of playout";
}

TEST_F(YRtmpE2E, FailedSubscribesReportAndRestart) {
    ytesting::NginxRtmp nginx;
    nginx.start();
    uint16_t closed = ytesting::freeTcpPort();
    struct Case {
        const char* id;
        std::string url;
        int code;
        const char* msg;
    } cases[] = {
        {"404", nginx.httpUrl("/rec/missing.flv"), -1, "http-flv connect failed"},
        {"refused-http", "http://127.0.0.1:" + std::to_string(closed) + "/live.flv", -1, "http-flv connect failed"},
        {"refused-rtmp", "rtmp://127.0.0.1:" + std::to_string(closed) + "/live/s", -1, "handshake fail"},
    };
    std::atomic<int> disconnects{0};
    rtmp->setStreamDisconnectListener([&](int, std::string, std::string) { ++disconnects; });
    for (const auto& c : cases) {
        rtmp->subscribeStream(c.id, c.url, results.callback());
        ASSERT_TRUE(waitFor([&] { return !results.of(c.id).empty(); }, 8000)) << c.id;
        EXPECT_EQ(results.of(c.id)[0], std::make_pair(c.code, std::string(c.msg))) << c.id;
    }
    // the ended RTMP stream is built again by a second subscribe
    auto* first = rtmp->pullStream("refused-rtmp");
    ASSERT_TRUE(waitFor([&] { return first->networkEnded(); }, 3000));
    rtmp->subscribeStream("refused-rtmp", cases[2].url, results.callback());
    ASSERT_TRUE(waitFor([&] { return results.of("refused-rtmp").size() == 2; }, 8000));
    EXPECT_EQ(results.of("refused-rtmp")[1], std::make_pair(-1, std::string("handshake fail")));
    EXPECT_EQ(disconnects, 0);
    for (const auto& c : cases) rtmp->unSubscribeStream(c.id);
}

namespace {

struct TransportEvents : yrtmp::IRtmpTransportEvent {
    std::atomic<int> connected{0}, failed{0}, disconnected{0}, lastCode{-99};
    void onRtmpConnected(int, std::string) override { ++connected; }
    void onRtmpConnectFail(int, std::string) override { ++failed; }
    void onRtmpDisConnected(int index, int code, std::string) override {
        EXPECT_EQ(index, 0);
        lastCode = code;
        ++disconnected;
    }
};

struct KeyFrame : yalo::VideoEncoderCallback {
    std::vector<uint8_t> packet;
    void onEncodedVideoPkt(const uint8_t* d, int n, uint32_t, int, int) override { packet.assign(d, d + n); }
};

std::vector<uint8_t> keyFrame() {
    std::unique_ptr<yalo::IYaloVideoEncoder> enc(getYaloMediaCodec()->createVideoEncoder(yalo::kCodecH264AccessUnit));
    KeyFrame sink;
    enc->init(&sink, {false, 300, 40, false, 10});
    std::unique_ptr<yalo::VideoFrameImpl> f(yalo::VideoFrameImpl::createWithSize(160, 120));
    enc->encode(f.get(), 0);
    return sink.packet;
}

}  // namespace

TEST(RtmpTransportNginx, CountsFramesAndEndsAStalledConnection) {
    ytesting::NginxRtmp nginx;
    nginx.start();
    const auto key = keyFrame();
    ASSERT_GT(key.size(), 8u);
    {
        TransportEvents ev;
        RtmpTransport t(nginx.rtmpUrl("t1"), 160, 120, 20, 300, 48000, 1, 32);
        ASSERT_TRUE(t.connect(&ev));
        ASSERT_TRUE(waitFor([&] { return ev.connected == 1; }, 5000));
        t.writeVideo(key.data() + 4, int(key.size() - 4), 0, true, 0);
        auto sei = yrtmp::buildSideInfoSei(reinterpret_cast<const uint8_t*>("\0\0\1x"), 4);
        t.writeVideo(sei.data(), int(sei.size()), 0, false, 0);
        int frames = 0, bytes = 0;
        ASSERT_TRUE(waitFor([&] {
            frames += t.takeSentVideoFrames();
            bytes += t.takeSentVideoBytes();
            return bytes >= int(key.size() + sei.size() + 4);
        }, 5000));
        EXPECT_EQ(frames, 1);  // the SEI-led packet adds bytes, not a frame
        EXPECT_EQ(bytes, int(key.size() + sei.size() + 4));
        t.disconnect();
        EXPECT_EQ(ev.disconnected, 0);  // a requested stop is a normal end
    }
    for (int round = 0; round < 12; ++round) {
        // A stop while packets still flow is a normal end too: pictures before
        // any parameter set are dropped by the library without network
        // writes, so the send loop turns fast and the stop lands mid-queue.
        TransportEvents ev;
        RtmpTransport t(nginx.rtmpUrl("t3"), 160, 120, 20, 300, 48000, 1, 32);
        ASSERT_TRUE(t.connect(&ev));
        const uint8_t slice[] = {0x41, 0x9a, 0x02, 0x03, 0x04};
        for (int i = 0; i < 100000; ++i) t.writeVideo(slice, int(sizeof(slice)), 0, false, 0);
        const auto end = Clock::now() + std::chrono::seconds(5);
        while (ev.connected == 0 && Clock::now() < end) std::this_thread::yield();
        ASSERT_EQ(ev.connected, 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(round));
        t.disconnect();
        EXPECT_EQ(ev.disconnected, 0) << "round " << round;
    }
    {
        // more than 200 packets spanning more than 10 s: the network is stalled
        TransportEvents ev;
        RtmpTransport t(nginx.rtmpUrl("t2"), 160, 120, 20, 300, 48000, 1, 32);
        ASSERT_TRUE(t.connect(&ev));
        t.writeVideo(key.data() + 4, int(key.size() - 4), 0, true, 0);
        for (uint32_t i = 1; i <= 1000; ++i) t.writeVideo(key.data() + 4, int(key.size() - 4), 0, false, i * 51);
        ASSERT_TRUE(waitFor([&] { return ev.disconnected == 1; }, 5000));
        EXPECT_EQ(ev.lastCode, 0);
        t.disconnect();
    }
}
