// The engine's RTMP publisher end to end: the AV engine stand-in's camera and
// microphone encoded and pushed to nginx-rtmp, side information read back by
// our own pull stream, nginx's recording checked packet by packet with
// ffprobe and ffmpeg, and the local FLV recording probed.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "IYRtmp.h"
#include "RtmpPublisher.h"
#include "SideInfoSei.h"
#include "rtmp_test_support.h"
#include "ytesting/elementary.h"
#include "ytesting/peers.h"
#include "ytesting/temp_dir.h"
#include "ytesting/tools.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

using rtmp_test::waitFor;

struct Sink : IRtmpSDKEvent {
    std::mutex mu;
    std::vector<std::string> events;
    void add(std::string e) {
        std::lock_guard<std::mutex> l(mu);
        events.push_back(std::move(e));
    }
    bool has(const std::string& e) {
        std::lock_guard<std::mutex> l(mu);
        for (auto& x : events)
            if (x == e) return true;
        return false;
    }
    void on_rtmp_success() override { add("success"); }
    void on_rtmp_resume(const char*) override { add("resume"); }
    void on_rtmp_disconnected(const char*, int, const char*) override { add("disconnected"); }
    void on_error(int code, const char*) override { add("error " + std::to_string(code)); }
    void on_stop_success() override { add("stop"); }
};

struct VideoPacket {
    bool key = false;
    std::vector<Bytes> nals;
};

// Every H.264 picture tag of an FLV file (sequence headers left out) with its
// own key flag and its length-prefixed NAL units, as written. Read from the
// tags themselves, not from ffprobe: FFmpeg's H.264 parser looks for start
// codes inside a length-prefixed unit too, so our side-information SEI
// (whose data is carried unescaped) can read to it as holding an IDR slice,
// and ffprobe then flags that SEI's tag key.
std::vector<VideoPacket> videoPackets(const std::string& file) {
    std::string error;
    const auto tags = ytesting::readFlvTags(file, &error);
    EXPECT_EQ(error, "") << file;
    std::vector<VideoPacket> out;
    for (const auto& t : tags) {
        const Bytes& b = t.body;
        if (t.type != 9 || b.size() <= 5 || (b[0] & 0x0F) != 7 || b[1] != 1) continue;
        VideoPacket p;
        p.key = (b[0] >> 4) == 1;
        for (size_t i = 5; i + 4 <= b.size();) {
            const size_t n = size_t(b[i]) << 24 | size_t(b[i + 1]) << 16 | size_t(b[i + 2]) << 8 | b[i + 3];
            i += 4;
            if (n == 0 || i + n > b.size()) {
                ADD_FAILURE() << "a unit of " << n << " bytes overruns its tag in " << file;
                break;
            }
            p.nals.emplace_back(b.begin() + long(i), b.begin() + long(i + n));
            i += n;
        }
        out.push_back(std::move(p));
    }
    return out;
}

// The data of our side-information SEI units (the UUID and the block), whole.
std::vector<Bytes> sideInfoOf(const std::vector<VideoPacket>& packets, int* seiUnregistered) {
    std::vector<Bytes> blocks;
    *seiUnregistered = 0;
    for (auto& p : packets)
        for (auto& nal : p.nals) {
            if (nal.empty() || (nal[0] & 0x1F) != 6 || nal.size() < 2 || nal[1] != 5) continue;
            ++*seiUnregistered;
            const uint8_t* d = nullptr;
            size_t len = 0, declared = 0;
            if (!yrtmp::parseSideInfoSei(nal.data(), nal.size(), &d, &len, &declared)) continue;
            if (std::memcmp(d - 16, yrtmp::kSideInfoUuid, 16) != 0) continue;
            Bytes b(d, d + len);
            if (b.size() >= 4 && std::memcmp(b.data(), "x264", 4) == 0) continue;  // the encoder's own notice
            blocks.push_back(b);
        }
    return blocks;
}

// A publisher of the stand-in's camera and microphone to one nginx stream,
// started and connected.
std::unique_ptr<RtmpPublisher> startPublisher(const std::string& home, const std::string& url,
                                              const std::string& recordName, Sink* sink) {
    rtmp_test::useHome(home);
    setenv("YALO_SYNTHETIC_CAMERAS", "Cam|cam-0|640x360@20", 1);
    auto publisher = std::make_unique<RtmpPublisher>();
    PubConfig config;
    std::memset(&config, 0, sizeof(config));
    std::snprintf(config.rtmpUrls[0], sizeof(config.rtmpUrls[0]), "%s", url.c_str());
    config.urlTotal = 1;
    std::snprintf(config.recordFileName, sizeof(config.recordFileName), "%s", recordName.c_str());
    config.fps = 20;
    config.bitrate = 800000;
    EXPECT_TRUE(publisher->startPublish(&config, 640, 360, 1, sink, false));
    EXPECT_TRUE(waitFor([&] { return sink->has("success"); }, 10000));
    return publisher;
}

}  // namespace

TEST(RtmpPublisherNginx, PublishesRecordsAndCarriesWholeSideInformation) {
    ytesting::TempDir dir("rtmp_publisher");
    ytesting::NginxRtmp nginx;
    nginx.start();

    // Our pull stream reads the side information back.
    yrtmp::IYRtmp* stack = yrtmp::getYRtmpImpl();
    auto roomConfig = std::make_shared<yrtmp::RoomConfig>();
    ASSERT_TRUE(stack->init(roomConfig, nullptr, 1, 1));
    std::mutex readMu;
    std::vector<Bytes> readBack;
    stack->setMediaSideInfoListener([&](std::string, const unsigned char* d, int n) {
        std::lock_guard<std::mutex> l(readMu);
        readBack.emplace_back(d, d + n);
    });

    Sink sink;
    auto publisher = startPublisher(dir.path(), nginx.rtmpUrl("pub"), dir.file("local.mp4"), &sink);
    ASSERT_TRUE(sink.has("success"));
    ASSERT_TRUE(nginx.waitForPublisher("pub", std::chrono::seconds(5)));
    stack->subscribeStream("pub", nginx.rtmpUrl("pub"), nullptr);

    // Warm-up blocks until one is read back: the pull then takes every later
    // picture. nginx hands a new player the stream from where it is; on a
    // loaded machine the first five blocks (two seconds) were never read
    // back, their pictures gone by before the pull took the stream.
    std::vector<Bytes> warmUp;
    // How many of the blocks were read back.
    auto readBackOf = [&](const std::vector<Bytes>& blocks) {
        std::lock_guard<std::mutex> l(readMu);
        return size_t(std::count_if(blocks.begin(), blocks.end(), [&](const Bytes& b) {
            return std::find(readBack.begin(), readBack.end(), b) != readBack.end();
        }));
    };
    // The first one ends in 00 00 01 05, which FFmpeg's H.264 parser reads as
    // the start of an IDR slice inside the unit: its tag must stay a non-key one.
    for (int i = 0; i < 100 && readBackOf(warmUp) == 0; ++i) {
        const Bytes b = rtmp_test::sideInfoBlock(16, 1600000000000ULL + uint64_t(i), uint8_t(i + 5));
        if (publisher->sendMediaSideInfo(b.data(), int(b.size()))) warmUp.push_back(b);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ASSERT_GT(readBackOf(warmUp), 0u) << "no side information read back in 20 s";

    // Blocks of 20, 21 and 239 bytes full of 00 00 01, and big-endian times (00 00 01 8B ...).
    std::vector<Bytes> sent;
    for (int i = 0; i < 15; ++i) {
        const Bytes b = rtmp_test::sideInfoBlock(i % 3 == 0 ? 20 : i % 3 == 1 ? 21 : 239,
                                                 1700000000000ULL + uint64_t(i), uint8_t(i));
        if (publisher->sendMediaSideInfo(b.data(), int(b.size()))) sent.push_back(b);
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
    }
    ASSERT_EQ(sent.size(), 15u);
    EXPECT_TRUE(waitFor([&] { return readBackOf(sent) == sent.size(); }, 8000));
    const std::string local = publisher->recordFile();
    publisher->stopPublish();
    ASSERT_TRUE(waitFor([&] { return sink.has("stop"); }, 10000));
    publisher.reset();
    stack->unSubscribeStream("pub");
    stack->setMediaSideInfoListener(nullptr);
    stack->release();
    for (auto& b : sent) EXPECT_EQ(readBackOf({b}), 1u) << "block of " << b.size() << " bytes not read back whole";
    nginx.stop();  // the recording is complete

    // nginx's recording: H.264 and AAC, every IDR flagged key, one SEI unit per block.
    const std::string rec = nginx.recordingOf("pub");
    EXPECT_EQ(ytesting::probeStream(rec, "v:0").codec, "h264");
    EXPECT_EQ(ytesting::probeStream(rec, "a:0").codec, "aac");
    const auto packets = videoPackets(rec);
    ASSERT_GT(packets.size(), 20u);  // pictures and side information; fewer on a loaded machine
    int idr = 0;
    for (auto& p : packets) {
        bool hasIdr = false;
        for (auto& n : p.nals) hasIdr = hasIdr || (!n.empty() && (n[0] & 0x1F) == 5);
        idr += hasIdr;
        EXPECT_EQ(p.key, hasIdr);
    }
    EXPECT_GE(idr, 1);  // one every 2 s of encoded pictures
    int unregistered = 0;
    const auto blocks = sideInfoOf(packets, &unregistered);
    std::vector<Bytes> all = warmUp;
    all.insert(all.end(), sent.begin(), sent.end());
    EXPECT_EQ(blocks, all);
    // Only the SEI units are traced (the whole trace is megabytes).
    auto trace = ytesting::runTool("ffmpeg", {"-hide_banner", "-nostdin", "-i", rec, "-map", "0:v", "-c:v", "copy",
                                              "-bsf:v", "filter_units=pass_types=6,trace_headers", "-f", "null", "-"});
    ASSERT_EQ(trace.status, 0) << trace.output.substr(0, 2000);
    // ffmpeg's own NAL reader ends a unit at a 00 00 01 inside it even when the
    // unit is length-prefixed, so it names every unit as a type-5 SEI but cuts
    // the unescaped data short; the exact check is the packet data above.
    EXPECT_NE(trace.output.find("SEI type 5"), std::string::npos) << trace.output.substr(0, 3000);
    EXPECT_EQ(unregistered, int(all.size()));

    // The local recording.
    ASSERT_FALSE(local.empty());
    EXPECT_NE(local.find("local_"), std::string::npos);
    const auto localVideo = ytesting::probeStream(local, "v:0");
    EXPECT_EQ(localVideo.codec, "h264");
    // About 6 s at 20 pictures a second; a slow machine (or a sanitizer) drops
    // pictures at the bounded queue rather than falling behind.
    EXPECT_GT(localVideo.frames, 30);
    EXPECT_EQ(ytesting::probeStream(local, "a:0").codec, "aac");
    const auto localPackets = videoPackets(local);
    const auto localBlocks = sideInfoOf(localPackets, &unregistered);
    std::string types;
    for (size_t i = 0; i < localPackets.size() && i < 30; ++i)
        for (auto& n : localPackets[i].nals) types += std::to_string(n.empty() ? -1 : n[0] & 0x1F) + ",";
    EXPECT_EQ(localBlocks, all) << localPackets.size() << " packets: " << types;
}

TEST(RtmpPublisherNginx, AServerThatStopsReadingLeavesTheQueuesBounded) {
    ytesting::TempDir dir("rtmp_publisher_stall");
    ytesting::NginxRtmp nginx;
    nginx.start();
    Sink sink;
    auto publisher = startPublisher(dir.path(), nginx.rtmpUrl("stall"), "", &sink);
    ASSERT_TRUE(sink.has("success"));
    std::this_thread::sleep_for(std::chrono::seconds(1));

    // The server stops reading: capture goes on, nothing piles up in the publisher.
    ASSERT_EQ(kill(nginx.process().pid(), SIGSTOP), 0);
    size_t video = 0, audio = 0, packets = 0;
    for (int i = 0; i < 60; ++i) {
        video = std::max(video, publisher->queuedVideoFrames());
        audio = std::max(audio, publisher->queuedAudioFrames());
        packets = std::max(packets, publisher->queuedAudioPackets());
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    kill(nginx.process().pid(), SIGCONT);
    EXPECT_LE(video, RtmpPublisher::kMaxVideoFrames);
    EXPECT_LE(audio, RtmpPublisher::kMaxAudioFrames);
    EXPECT_LE(packets, RtmpPublisher::kMaxAudioPackets);
    publisher->stopPublish();
    EXPECT_TRUE(waitFor([&] { return sink.has("stop"); }, 15000));  // the stop does not hang on the stalled link
}
