// The plain publisher end to end: the synthetic camera (640x360, 20 fps)
// and the 440 Hz tone go out as H.264 and opus through the media server's
// sink to ffmpeg; the pictures decode in order and the statistics report
// the stream.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "../../ori/tests/push_media_support.h"
#include "media_shared/ori/SideInfoSei.h"
#include "pushstream/YaloRtcPushStream.h"
#include "ytesting/net.h"
#include "ytesting/temp_dir.h"

namespace {

using namespace pushtest;

// The SEI units (type 6) in the H.264 RTP packets of payload type |pt|, each
// whole: single-NAL packets, STAP-A members and FU-A runs put together.
class SeiCollector {
public:
    explicit SeiCollector(int pt) : pt_(pt) {}
    void onPacket(const uint8_t* p, size_t n) {
        if (n < 13 || (p[0] >> 6) != 2 || (p[1] & 0x7F) != pt_) return;
        size_t at = 12 + 4 * (p[0] & 0x0F);
        if (p[0] & 0x10) {
            if (n < at + 4) return;
            at += 4 + 4 * (static_cast<size_t>(p[at + 2]) << 8 | p[at + 3]);
        }
        if (n <= at) return;
        const uint8_t type = p[at] & 0x1F;
        std::lock_guard<std::mutex> lock(mutex);
        if (type == 6) {
            units.emplace_back(p + at, p + n);
        } else if (type == 24) {
            for (size_t i = at + 1; i + 2 <= n;) {
                const size_t len = static_cast<size_t>(p[i]) << 8 | p[i + 1];
                if (i + 2 + len > n) break;
                if (len > 0 && (p[i + 2] & 0x1F) == 6) units.emplace_back(p + i + 2, p + i + 2 + len);
                i += 2 + len;
            }
        } else if (type == 28 && n > at + 2 && (p[at + 1] & 0x1F) == 6) {
            if (p[at + 1] & 0x80) fu_.assign(1, static_cast<uint8_t>((p[at] & 0xE0) | 6));
            fu_.insert(fu_.end(), p + at + 2, p + n);
            if (p[at + 1] & 0x40) units.push_back(fu_);
        }
    }
    std::mutex mutex;
    std::vector<std::vector<uint8_t>> units;

private:
    const int pt_;
    std::vector<uint8_t> fu_;
};

// The user-data SEI units ffmpeg's trace_headers filter read: UUID and
// payload, as the bitstream's own parser took them (emulation prevention
// removed).
struct TracedSei {
    std::vector<uint8_t> uuid, payload;
};
std::vector<TracedSei> tracedSei(const std::string& trace) {
    std::vector<TracedSei> units;
    std::istringstream lines(trace);
    std::string line;
    while (std::getline(lines, line)) {
        const bool uuid = line.find("uuid_iso_iec_11578[") != std::string::npos;
        if (!uuid && line.find("user_data_payload_byte[") == std::string::npos) continue;
        const size_t eq = line.rfind("= ");
        if (eq == std::string::npos) continue;
        const uint8_t value = static_cast<uint8_t>(std::stoi(line.substr(eq + 2)));
        if (uuid && line.find("uuid_iso_iec_11578[0]") != std::string::npos) units.emplace_back();
        if (units.empty()) continue;
        (uuid ? units.back().uuid : units.back().payload).push_back(value);
    }
    return units;
}

TEST(PlainPublishE2e, SyntheticSourcesDecodeAsH264AndOpus) {
    IceConnectionAsync::Timing timing;
    timing.silenceTimeoutMs = 2000;
    IceConnectionAsync::setTiming(timing);
    ytesting::TempDir dir("plain_media");
    PushEnv env;
    ytesting::SyntheticVideoSource camera(640, 360, 20);
    ytesting::SyntheticAudioSource mic(48000, 1);
    useSyntheticSources(env, &camera, &mic);
    env.config->videoBitrate = 600;

    const int videoPt = env.signalling->mediaServer().videoPayloadType;
    const uint16_t videoPort = ytesting::freeUdpPort(), audioPort = ytesting::freeUdpPort();
    env.server->addSinkRoute({videoPt, 0, videoPort});
    env.server->addSinkRoute({111, 0, audioPort});
    // A second copy of the video, sent on by the test, for ffmpeg's header
    // trace.
    const uint16_t tracePort = ytesting::freeUdpPort();
    const int traceFd = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(traceFd, 0);
    sockaddr_in traceTo{};
    traceTo.sin_family = AF_INET;
    traceTo.sin_port = htons(tracePort);
    traceTo.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::string traceSdp = ytesting::RtcMediaServer::writeSdp(
        dir.file("trace.sdp"), {{"video", tracePort, videoPt, "H264/90000", "packetization-mode=1"}});
    {
        // Copying needs the picture size before the first parameter sets.
        std::ofstream sdpFile(traceSdp, std::ios::app);
        sdpFile << "a=framesize:" << videoPt << " 640-360\r\n";
    }
    SeiCollector sei(videoPt);
    env.server->setMediaHandler([&](const uint8_t* p, size_t n) {
        sei.onPacket(p, n);
        if (n >= 12 && (p[1] & 0x7F) == videoPt)
            sendto(traceFd, p, n, 0, reinterpret_cast<const sockaddr*>(&traceTo), sizeof(traceTo));
    });
    const std::string sdp = ytesting::RtcMediaServer::writeSdp(
        dir.file("plain.sdp"),
        {{"video", videoPort, videoPt, "H264/90000", "packetization-mode=1"}, {"audio", audioPort, 111, "opus/48000/2", ""}});

    const int kFrames = 200;  // 10 s
    const std::string yuv = dir.file("out.yuv");
    std::string out;
    int rc = -1;
    std::thread reader = readRawVideo(sdp, kFrames, yuv, &out, &rc);
    // The video also through ffmpeg's header trace, from the start (the
    // parameter sets come with the first key picture).
    std::string trace;
    int traceRc = -1;
    std::thread tracer([&] {
        std::vector<std::string> args = ytesting::sdpInputArgs(traceSdp);
        for (const char* a : {"-map", "0:v", "-c:v", "copy", "-bsf:v", "trace_headers", "-frames:v", "200", "-f", "h264",
                              "/dev/null"})
            args.push_back(a);
        traceRc = ytesting::runFfmpeg(args, &trace, std::chrono::seconds(25));
    });
    ASSERT_TRUE(ytesting::waitForUdpPortsBound({videoPort, audioPort, tracePort}, 10s));

    Observer stats;
    auto pub = std::make_unique<yrtc::YaloRtcPushStream>(0, 0, 10);
    ASSERT_TRUE(pub->initSendModules());
    pub->setStatisticsObserver(&stats, 3000);
    yrtc::AppData::setPublishCallback([&env](int c, std::string m) { env.published.push({c, m, ""}); });
    pub->publish();
    Result r{1, "no result", ""};
    ASSERT_TRUE(env.published.wait(&r));
    EXPECT_EQ(r.code, 0) << r.message;
    const auto publishedAt = std::chrono::steady_clock::now();
    // Side information, each item holding a start code pattern.
    std::vector<std::vector<uint8_t>> items;
    for (uint8_t i = 0; i < 6; ++i) {
        items.push_back({'s', i, 0, 0, 1, 0, 0, 0, 3, i});
        EXPECT_TRUE(pub->sendMediaSideInfo(items.back().data(), static_cast<int>(items.back().size())));
        std::this_thread::sleep_for(150ms);
    }
    reader.join();
    // Still publishing: the stream as a prober sees it.
    std::string probed;
    try {
        probed = ytesting::ffprobeSdp(sdp, 8s);
    } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
    }
    tracer.join();
    env.server->setMediaHandler(nullptr);
    close(traceFd);
    const double publishedFor =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - publishedAt).count();
    env.armUnpublish();
    pub->unpublish();
    pub->release();
    pub.reset();
    IceConnectionAsync::setTiming(IceConnectionAsync::Timing());

    ASSERT_EQ(rc, 0) << out.substr(0, 4000);
    EXPECT_NE(probed.find("codec_name=h264"), std::string::npos) << probed;
    EXPECT_NE(probed.find("codec_name=opus"), std::string::npos) << probed;
    const DecodedPictures got = readSyntheticPictures(yuv);
    EXPECT_EQ(got.frames, kFrames);
    // Of the pictures the camera handed out meanwhile (a capture loop late
    // on a loaded machine finds the camera has skipped some).
    const int handedOut = camera.handedOutIn(got.first, got.last);
    std::printf("decoded %d of %d pictures handed out (%lld..%lld)\n", got.frames, handedOut,
                static_cast<long long>(got.first), static_cast<long long>(got.last));
    EXPECT_GE(got.frames * 100, 95 * handedOut) << got.first << ".." << got.last;

    // Every item once, in order, as given; a capture-time record about once
    // a second.
    std::vector<std::vector<uint8_t>> carried;
    int captureTimeUnits = 0;
    {
        std::lock_guard<std::mutex> lock(sei.mutex);
        for (const std::vector<uint8_t>& unit : sei.units) {
            const uint8_t* data = nullptr;
            size_t len = 0, declared = 0;
            if (unit.size() > 19 && std::equal(unit.begin() + 3, unit.begin() + 19, yrtc::kSideInfoUuid) &&
                yrtc::parseSideInfoSei(unit.data(), unit.size(), &data, &len, &declared))
                carried.emplace_back(data, data + len);
            else if (unit.size() > 19 &&
                     std::equal(unit.begin() + 3, unit.begin() + 19, yrtc::YaloRtcPushStream::kCaptureTimeUuid))
                ++captureTimeUnits;
        }
    }
    EXPECT_EQ(carried, items);
    EXPECT_GE(captureTimeUnits, static_cast<int>(publishedFor) - 2) << publishedFor;
    EXPECT_LE(captureTimeUnits, static_cast<int>(publishedFor) + 1) << publishedFor;

    // The capture-time records as ffmpeg's parser read them (the escaping
    // undone): about one a second, the record type in the first word and
    // capture times a second apart.
    EXPECT_EQ(traceRc, 0) << trace.substr(0, 2000);
    std::vector<uint32_t> captureTimes;
    for (const TracedSei& unit : tracedSei(trace)) {
        if (unit.uuid != std::vector<uint8_t>(yrtc::YaloRtcPushStream::kCaptureTimeUuid,
                                              yrtc::YaloRtcPushStream::kCaptureTimeUuid + 16))
            continue;
        ASSERT_EQ(unit.payload.size(), 12u);
        EXPECT_EQ(unit.payload[0] >> 4, 14);
        captureTimes.push_back(uint32_t(unit.payload[4]) << 24 | uint32_t(unit.payload[5]) << 16 |
                               uint32_t(unit.payload[6]) << 8 | unit.payload[7]);
    }
    // 200 pictures at 20 a second at the most: ten seconds or more.
    EXPECT_GE(captureTimes.size(), 8u) << trace.substr(0, 2000);
    for (size_t i = 1; i < captureTimes.size(); ++i) {
        EXPECT_GE(captureTimes[i] - captureTimes[i - 1], 950u);
        EXPECT_LE(captureTimes[i] - captureTimes[i - 1], 1300u);
    }

    std::lock_guard<std::mutex> lock(stats.mutex);
    ASSERT_GE(stats.reports.size(), 2u);
    const yrtc::PushStreamStatistics& s = stats.reports[1];
    EXPECT_NEAR(s.videoFps, 20, 3);
    EXPECT_NEAR(s.audioCaptureRate, 100, 10);
    EXPECT_GT(s.audioPacketRate, 0);
    EXPECT_GT(s.videoKbps, 50);
    env.expectNoSecrets(env.log);
}

// The transport-wide sequence number (header extension 5, one-byte form)
// of an RTP packet of |ssrc| or |rtxSsrc|; -1 without one.
int transportSequence(const uint8_t* p, size_t n, uint32_t ssrc, uint32_t rtxSsrc) {
    if (n < 12 || (p[0] >> 6) != 2 || (p[1] >= 192 && p[1] <= 223) || !(p[0] & 0x10)) return -1;
    const uint32_t s = uint32_t(p[8]) << 24 | uint32_t(p[9]) << 16 | uint32_t(p[10]) << 8 | p[11];
    if (s != ssrc && s != rtxSsrc) return -1;
    const size_t at = 12 + 4 * (p[0] & 0x0F);
    if (n < at + 4 || p[at] != 0xBE || p[at + 1] != 0xDE) return -1;
    const size_t end = at + 4 + 4 * (size_t(p[at + 2]) << 8 | p[at + 3]);
    for (size_t i = at + 4; i < end && i < n;) {
        if (p[i] == 0) {
            ++i;
            continue;
        }
        const int id = p[i] >> 4, len = (p[i] & 0x0F) + 1;
        if (id == 5 && len == 2 && i + 3 <= n) return p[i + 1] << 8 | p[i + 2];
        i += 1 + static_cast<size_t>(len);
    }
    return -1;
}

// Transport-wide feedback from sender SSRC 1 (the media node): packets
// |base|, |base|+1, ... all received, at |arrivalsMs|.
ytesting::Bytes transportFeedback(uint32_t mediaSsrc, uint16_t base, const std::vector<int64_t>& arrivalsMs,
                                  uint8_t feedbackSeq) {
    ytesting::Bytes b = {0x8F, 205, 0, 0, 0, 0, 0, 1, uint8_t(mediaSsrc >> 24), uint8_t(mediaSsrc >> 16),
                         uint8_t(mediaSsrc >> 8), uint8_t(mediaSsrc)};
    const uint16_t count = static_cast<uint16_t>(arrivalsMs.size());
    b.insert(b.end(), {uint8_t(base >> 8), uint8_t(base), uint8_t(count >> 8), uint8_t(count)});
    const int64_t referenceMs = arrivalsMs.front() / 64 * 64;
    const int32_t reference = static_cast<int32_t>(referenceMs / 64);
    b.insert(b.end(), {uint8_t(reference >> 16), uint8_t(reference >> 8), uint8_t(reference), feedbackSeq});
    // One run-length chunk: every packet received, two-byte deltas.
    b.insert(b.end(), {uint8_t(0x40 | (count >> 8)), uint8_t(count)});
    int64_t previousUs = referenceMs * 1000;
    for (int64_t arrival : arrivalsMs) {
        const int16_t delta = static_cast<int16_t>((arrival * 1000 - previousUs) / 250);
        previousUs = arrival * 1000;
        b.insert(b.end(), {uint8_t(uint16_t(delta) >> 8), uint8_t(delta)});
    }
    while (b.size() % 4) b.push_back(0);
    const size_t words = b.size() / 4 - 1;
    b[2] = uint8_t(words >> 8);
    b[3] = uint8_t(words);
    return b;
}

// The bitrates the publisher's controller gave, from its log lines.
std::vector<long> controllerBitrates(LogCapture& log) {
    std::vector<long> out;
    const std::string key = "OnNetworkChanged(): bitrate_bps:";
    for (const std::string& line : log.lines()) {
        const size_t at = line.find(key);
        if (at != std::string::npos) out.push_back(std::atol(line.c_str() + at + key.size()));
    }
    return out;
}

TEST(PlainPublishE2e, TransportWideFeedbackReachesTheCongestionController) {
    PushEnv env;
    ytesting::SyntheticVideoSource camera(320, 180, 20);
    ytesting::SyntheticAudioSource mic(48000, 1);
    useSyntheticSources(env, &camera, &mic);
    env.config->videoBitrate = 600;

    // What the server took in: transport-wide numbers and when.
    std::mutex m;
    std::map<uint16_t, int64_t> arrived;
    uint32_t ssrc = 0, rtxSsrc = 0;
    const auto nowMs = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    };
    env.server->setMediaHandler([&](const uint8_t* p, size_t n) {
        std::lock_guard<std::mutex> lock(m);
        const int seq = transportSequence(p, n, ssrc, rtxSsrc);
        if (seq >= 0) arrived[static_cast<uint16_t>(seq)] = nowMs();
    });
    auto pub = std::make_unique<yrtc::YaloRtcPushStream>(0, 0, 10);
    ASSERT_TRUE(pub->initSendModules());
    {
        std::lock_guard<std::mutex> lock(m);
        ssrc = pub->videoSsrc();
        rtxSsrc = ssrc + 1;
    }
    yrtc::AppData::setPublishCallback([&env](int c, std::string msg) { env.published.push({c, msg, ""}); });
    pub->publish();
    Result r{1, "no result", ""};
    ASSERT_TRUE(env.published.wait(&r));
    ASSERT_EQ(r.code, 0) << r.message;

    // Feedback every 100 ms for what came since: a second on time, then
    // each packet reported later than the one before (a queue that grows
    // 500 ms a second).
    std::this_thread::sleep_for(1s);
    const size_t before = controllerBitrates(env.log).size();
    const int64_t start = nowMs();
    uint8_t feedbackSeq = 0;
    while (nowMs() - start < 3500) {
        std::this_thread::sleep_for(100ms);
        std::map<uint16_t, int64_t> batch;
        {
            std::lock_guard<std::mutex> lock(m);
            batch.swap(arrived);
        }
        // Runs of consecutive numbers, one message each.
        std::vector<int64_t> run;
        uint16_t runBase = 0;
        auto flush = [&] {
            if (!run.empty()) env.server->sendRtcp(transportFeedback(ssrc, runBase, run, feedbackSeq++));
            run.clear();
        };
        for (const auto& [seq, at] : batch) {
            if (!run.empty() && seq != static_cast<uint16_t>(runBase + run.size())) flush();
            if (run.empty()) runBase = seq;
            const int64_t late = at - start > 1000 ? (at - start - 1000) / 2 : 0;
            run.push_back(at + late);
        }
        flush();
    }
    const std::vector<long> rates = controllerBitrates(env.log);
    env.armUnpublish();
    pub->unpublish();
    pub->release();
    pub.reset();
    env.server->setMediaHandler(nullptr);

    // The rate it had when the feedback began, and what the growing
    // delay brought it down to (the receiver reports alone only raise it).
    ASSERT_GT(before, 0u);
    ASSERT_GT(rates.size(), before);
    const long atStart = rates[before - 1];
    const long lowest = *std::min_element(rates.begin() + static_cast<long>(before), rates.end());
    std::printf("controller %ld -> lowest %ld bit/s\n", atStart, lowest);
    EXPECT_LT(lowest, atStart * 8 / 10);
}

}  // namespace
