// A host that loads libyrtc.so with dlopen and subscribes a stream that
// the RTC test media server relays: ffmpeg sends H.264 and opus (video
// under 2 % loss, repaired by NACK and RTX), or the test itself sends an
// ffmpeg clip packetized by WebRTC's H.264 packetizer with side
// information as SEI units. ffprobe reads what the host received; tshark
// reads the receiver reports on the wire.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "modules/include/module_common_types.h"
#include "modules/rtp_rtcp/source/rtp_format.h"
#include "modules/rtp_rtcp/source/rtp_format_h264.h"
#include "ori/SideInfoSei.h"
#include "yrtc/IYRTC.h"
#include "ytesting/elementary.h"
#include "ytesting/peers.h"
#include "ytesting/rtc_media_server.h"
#include "ytesting/rtc_signalling_double.h"
#include "ytesting/service_double.h"
#include "ytesting/temp_dir.h"
#include "ytesting/tools.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kAudioSsrc = 10000;
constexpr uint32_t kVideoSsrc = 20000;
constexpr uint32_t kRtxSsrc = 30000;

std::string binDir() {
    const char* dir = getenv("YALO_BIN_DIR");
    return dir ? dir : ".";
}

std::string sdpFromAnswerForm(const std::string& form) {
    Json::Value root;
    std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    if (!reader->parse(form.data(), form.data() + form.size(), &root, nullptr)) return std::string();
    return root["sdp"].asString();
}

// The signalling services, one for the process: the library reads the
// discovery address once.
struct Services {
    Services() : service(options()), signalling(service) {
        service.on("/signaling/sendanswer", [this](const ytesting::RecordedRequest& r) {
            std::lock_guard<std::mutex> lock(mutex);
            if (server) {
                server->setClientFromAnswer(sdpFromAnswerForm(r.formValue("sdp")));
                server->startChecks();
            }
            return ytesting::Reply::json("{\"errNo\":0,\"errMsg\":\"success\"}");
        });
        service.start();
        setenv("YRTC_DISCOVERY_HOST", ("127.0.0.1:" + std::to_string(service.port())).c_str(), 1);
    }
    static ytesting::ServiceDouble::Options options() {
        ytesting::ServiceDouble::Options o;
        o.https = false;
        return o;
    }
    int requestsTo(const std::string& path) {
        int n = 0;
        for (const auto& r : service.requests()) n += r.path == path;
        return n;
    }
    ytesting::ServiceDouble service;
    ytesting::RtcSignallingDouble signalling;
    std::mutex mutex;
    ytesting::RtcMediaServer* server = nullptr;
};

Services& services() {
    static Services* s = new Services();
    return *s;
}

yrtc::IYRTC* library() {
    services();
    static void* handle = dlopen((binDir() + "/libyrtc.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return nullptr;
    auto get = reinterpret_cast<yrtc::IYRTC* (*)()>(dlsym(handle, "_ZN4yrtc7getYRTCEv"));
    return get ? get() : nullptr;
}

struct Result {
    int code = 99;
    std::string message, id;
    std::thread::id thread;
    Clock::time_point at;
};

// What the host's callbacks saw.
struct Host {
    std::mutex m;
    std::condition_variable cv;
    std::vector<Result> results, disconnects;
    std::vector<Clock::time_point> audioAt;
    std::vector<Bytes> sideInfo;
    Bytes video;
    int videoUnits = 0;
    std::vector<std::pair<Clock::time_point, yrtc::StatisticsReport>> reports;

    template <typename Pred>
    bool wait(Pred pred, std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, timeout, pred);
    }
};

class Subscribe : public ::testing::Test {
protected:
    void SetUp() override {
        rtc_ = library();
        ASSERT_NE(rtc_, nullptr) << dlerror();
        server_.reset(new ytesting::RtcMediaServer());
        ytesting::RtcSignallingDouble::MediaServer offer = server_->offer();
        offer.audioSsrc = kAudioSsrc;
        offer.videoSsrc = kVideoSsrc;
        offer.videoRtxSsrc = kRtxSsrc;
        offer.audioPayloadType = 111;
        offer.videoPayloadType = 102;
        server_->setOffer(offer);
        server_->publishPlayerOfferTo(services().signalling);
        {
            std::lock_guard<std::mutex> lock(services().mutex);
            services().server = server_.get();
        }
        auto config = std::make_shared<yrtc::RoomConfig>();
        config->lite = 1;
        Result init;
        rtc_->init("app", "token-e2e", "u2", "g1", 0, config, [&](int c, std::string m) {
            init.code = c;
            init.message = m;
        }, 0);
        ASSERT_EQ(init.code, 0) << init.message;
        Host* host = &host_;
        rtc_->setRemoteAudioCallback([host](std::string, const uint8_t*, int, uint32_t) {
            std::lock_guard<std::mutex> l(host->m);
            host->audioAt.push_back(Clock::now());
        });
        rtc_->setRemoteVideoCallback([host](std::string id, const uint8_t* p, int n, int64_t) {
            std::lock_guard<std::mutex> l(host->m);
            EXPECT_EQ(id, "u7");
            host->video.insert(host->video.end(), p, p + n);
            ++host->videoUnits;
            host->cv.notify_all();
        });
        rtc_->setMediaSideInfoCallback([host](std::string, const uint8_t* p, int n) {
            std::lock_guard<std::mutex> l(host->m);
            host->sideInfo.emplace_back(p, p + n);
            host->cv.notify_all();
        });
        rtc_->setStreamDisconnectCallback([host](int c, std::string msg, std::string id) {
            std::lock_guard<std::mutex> l(host->m);
            host->disconnects.push_back({c, msg, id, std::this_thread::get_id(), Clock::now()});
            host->cv.notify_all();
        });
        rtc_->setRemoteStatisticsListener([host](std::string, yrtc::StatisticsReport r) {
            std::lock_guard<std::mutex> l(host->m);
            host->reports.emplace_back(Clock::now(), r);
        }, 3000);
    }
    void TearDown() override {
        if (rtc_) rtc_->release(nullptr);
        std::lock_guard<std::mutex> lock(services().mutex);
        services().server = nullptr;
    }
    void subscribe() {
        Host* host = &host_;
        rtc_->subscribe("u7", 0, [host](int c, std::string msg, std::string id) {
            std::lock_guard<std::mutex> l(host->m);
            host->results.push_back({c, msg, id, std::this_thread::get_id(), Clock::now()});
            host->cv.notify_all();
        });
    }

    yrtc::IYRTC* rtc_ = nullptr;
    std::unique_ptr<ytesting::RtcMediaServer> server_;
    Host host_;
};

// Every sender report the server sent while media flowed (from |from| to
// |to|, seconds since the epoch) is answered by one receiver report naming
// it, with an RRTR.
void expectEverySrAnswered(const std::string& pcap, int serverPort, double from, double to) {
    const std::vector<std::string> asRtcp = {"-d", "udp.port==" + std::to_string(serverPort) + ",rtcp"};
    const auto srs =
        ytesting::tsharkFields(pcap, "rtcp.pt == 200 && udp.srcport == " + std::to_string(serverPort),
                               {"frame.time_epoch", "rtcp.timestamp.ntp.msw", "rtcp.timestamp.ntp.lsw"}, asRtcp);
    const auto rrs = ytesting::tsharkFields(pcap, "rtcp.pt == 201 && udp.dstport == " + std::to_string(serverPort),
                                            {"rtcp.ssrc.lsr", "rtcp.xr.bt"}, asRtcp);
    std::multiset<uint32_t> answered, asked;
    for (const auto& row : rrs) {
        ASSERT_EQ(row.size(), 2u);
        std::istringstream types(row[1]), lsrs(row[0]);
        std::string item;
        bool rrtr = false;
        while (std::getline(types, item, ',')) rrtr |= item == "4";
        EXPECT_TRUE(rrtr) << "a receiver report without its RRTR";
        while (std::getline(lsrs, item, ','))
            if (!item.empty()) answered.insert(static_cast<uint32_t>(std::stoul(item, nullptr, 0)));
    }
    for (const auto& row : srs) {
        ASSERT_EQ(row.size(), 3u);
        const double at = std::stod(row[0]);
        if (at < from || at > to) continue;
        const uint32_t msw = static_cast<uint32_t>(std::stoul(row[1], nullptr, 0));
        const uint32_t lsw = static_cast<uint32_t>(std::stoul(row[2], nullptr, 0));
        asked.insert((msw << 16) | (lsw >> 16));
    }
    ASSERT_GE(asked.size(), 6u) << "sender reports while media flowed";
    for (uint32_t key : asked) EXPECT_EQ(answered.count(key), asked.count(key)) << "sender report " << key;
}

double epochNow() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

TEST_F(Subscribe, FfmpegStreamUnderLossReachesTheHost) {
    ytesting::TempDir dir("yrtcsub");
    const std::string pcap = dir.file("leg.pcap");
    server_->addSourceMapping(102, 102, kVideoSsrc);
    server_->addSourceMapping(111, 111, kAudioSsrc);
    server_->setSenderReportInterval(1000);
    ytesting::Impairment loss;
    loss.lossRate = 0.02;
    loss.seed = 11;
    server_->setImpairment(ytesting::RtcMediaServer::kToClient, loss);
    server_->startCapture(pcap);
    subscribe();
    ASSERT_TRUE(server_->waitConnected(5s));

    const int kSeconds = 7, kFps = 20;
    const std::string dest = "rtp://127.0.0.1:" + std::to_string(server_->sourcePort());
    std::string out;
    const Clock::time_point mediaStart = Clock::now();
    const double mediaStartEpoch = epochNow();
    const int rc = ytesting::runFfmpeg(
        {"-re", "-f", "lavfi", "-t", std::to_string(kSeconds), "-i", "testsrc2=size=640x360:rate=" + std::to_string(kFps),
         "-re", "-f", "lavfi", "-t", std::to_string(kSeconds), "-i", "sine=frequency=440:sample_rate=48000", "-map",
         "0:v", "-c:v", "libx264", "-profile:v", "baseline", "-preset", "ultrafast", "-tune", "zerolatency",
         "-x264-params", "keyint=20:min-keyint=20:repeat-headers=1:threads=1:sliced-threads=0", "-bsf:v", "filter_units=remove_types=6",
         "-payload_type", "102", "-ssrc", std::to_string(kVideoSsrc), "-f", "rtp", dest, "-map", "1:a", "-c:a",
         "libopus", "-b:a", "32k", "-payload_type", "111", "-ssrc", std::to_string(kAudioSsrc), "-f", "rtp", dest},
        &out, 30s);
    ASSERT_EQ(rc, 0) << out;
    const Clock::time_point mediaEnd = Clock::now();
    const double mediaEndEpoch = epochNow();
    std::this_thread::sleep_for(500ms);

    // The subscription completed with the first media, on the event thread.
    {
        std::lock_guard<std::mutex> l(host_.m);
        ASSERT_FALSE(host_.results.empty());
        EXPECT_EQ(host_.results[0].code, 0);
        EXPECT_EQ(host_.results[0].message, "success");
        EXPECT_EQ(host_.results[0].id, "u7");
        EXPECT_NE(host_.results[0].thread, std::this_thread::get_id());
        // About 50 opus payloads a second while ffmpeg sent.
        int inWindow = 0;
        for (const auto& t : host_.audioAt)
            inWindow += t > mediaStart + 2s && t < mediaStart + 6s;
        EXPECT_GE(inWindow, 4 * 44) << host_.audioAt.size();
        EXPECT_LE(inWindow, 4 * 56);
        // A report every 3 s, the frame rate near the source's.
        ASSERT_GE(host_.reports.size(), 2u);
        for (size_t i = 1; i < host_.reports.size(); ++i) {
            const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(host_.reports[i].first -
                                                                                   host_.reports[i - 1].first);
            EXPECT_NEAR(gap.count(), 3000, 100);
        }
        for (const auto& r : host_.reports)
            if (r.first > mediaStart + 3500ms && r.first < mediaEnd) {
                EXPECT_NEAR(r.second.fps, kFps, 3);
            }
    }
    EXPECT_FALSE(server_->nackedSequenceNumbers().empty());
    EXPECT_GT(server_->stats().rtxSent, 0);

    // A BYE ends the stream for the host.
    server_->sendBye(kVideoSsrc);
    ASSERT_TRUE(host_.wait([&] { return !host_.disconnects.empty(); }, 2s));
    EXPECT_EQ(host_.disconnects[0].code, -10001);
    EXPECT_EQ(host_.disconnects[0].id, "u7");

    const int stopsBefore = services().requestsTo("/signaling/stoppull");
    rtc_->unSubscribeStream("u7");
    EXPECT_EQ(services().requestsTo("/signaling/stoppull"), stopsBefore + 1);
    server_->stopCapture();

    // What the host received is H.264 that ffprobe decodes.
    const std::string h264 = dir.file("received.h264");
    {
        std::lock_guard<std::mutex> l(host_.m);
        std::ofstream(h264, std::ios::binary).write(reinterpret_cast<const char*>(host_.video.data()),
                                                    static_cast<std::streamsize>(host_.video.size()));
    }
    const ytesting::ProbedFile probed = ytesting::probeFile(h264);
    EXPECT_EQ(probed.video.codec, "h264");
    EXPECT_EQ(probed.width, 640);
    EXPECT_EQ(probed.height, 360);
    EXPECT_GE(probed.video.frames, kSeconds * kFps * 90 / 100) << probed.text;
    std::printf("frames decoded %ld of %d, audio payloads %zu, reports %zu, nacked %zu, rtx %d\n",
                probed.video.frames, kSeconds * kFps, host_.audioAt.size(), host_.reports.size(),
                server_->nackedSequenceNumbers().size(), server_->stats().rtxSent);
    for (const auto& r : host_.reports) std::printf("report fps %d video %d kbit/s\n", r.second.fps, r.second.videoBitrate);
    expectEverySrAnswered(pcap, server_->port(), mediaStartEpoch + 1.5, mediaEndEpoch - 0.7);
}

// Side information sent inside the video as SEI units (one holding a start
// code) reaches the host whole.
TEST_F(Subscribe, SideInformationInsideTheVideo) {
    ytesting::TempDir dir("yrtcsei");
    const std::vector<ytesting::AccessUnit> clip = ytesting::makeH264(dir.path(), 2, 20, 640, 360, 20);
    subscribe();
    ASSERT_TRUE(server_->waitConnected(5s));

    std::vector<Bytes> sent;
    uint16_t seq = 1000;
    uint32_t ts = 90000;
    int units = 0;
    for (size_t i = 0; i < clip.size(); ++i) {
        std::vector<Bytes> nals;
        for (const Bytes& n : clip[i].nals)
            if ((n[0] & 0x1F) != 6) nals.push_back(n);  // the encoder's own SEI stays out
        if (i % 4 == 1) {
            // A big-endian millisecond time 1.7e12 begins 00 00 01 8B; the
            // second item also holds a whole start code.
            Bytes info = {0x00, 0x00, 0x01, 0x8B, 0xCF, 0xE5, 0x68, 0x00, static_cast<uint8_t>(i)};
            if (sent.size() == 1) info.insert(info.end(), {0x00, 0x00, 0x00, 0x01, 0x65});
            sent.push_back(info);
            nals.insert(nals.begin(), yrtc::buildSideInfoSei(info.data(), info.size()));
        }
        Bytes au;
        webrtc::RTPFragmentationHeader frag;
        webrtc::AllocateFragmentationHeader(&frag, nals.size());
        for (size_t k = 0; k < nals.size(); ++k) {
            frag.fragmentationOffset[k] = au.size();
            frag.fragmentationLength[k] = nals[k].size();
            au.insert(au.end(), nals[k].begin(), nals[k].end());
        }
        webrtc::RtpPacketizerH264 packetizer(1200);
        packetizer.SetPayloadData(au.data(), au.size(), &frag);
        uint8_t payload[1500];
        size_t bytes = 0;
        bool last = false;
        while (packetizer.NextPacket(payload, &bytes, &last)) {
            Bytes rtp = {0x80, static_cast<uint8_t>((last ? 0x80 : 0) | 102), static_cast<uint8_t>(seq >> 8),
                         static_cast<uint8_t>(seq), static_cast<uint8_t>(ts >> 24), static_cast<uint8_t>(ts >> 16),
                         static_cast<uint8_t>(ts >> 8), static_cast<uint8_t>(ts), 0, 0, 0x4E, 0x20};
            rtp.insert(rtp.end(), payload, payload + bytes);
            server_->sendToClient(rtp);
            ++seq;
            if (last) break;
        }
        ++units;
        ts += 4500;
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(host_.wait([&] { return host_.sideInfo.size() >= sent.size(); }, 3s)) << host_.sideInfo.size();
    std::lock_guard<std::mutex> l(host_.m);
    EXPECT_EQ(host_.sideInfo, sent);
    EXPECT_GE(host_.videoUnits, units);
    ASSERT_FALSE(host_.results.empty());
    EXPECT_EQ(host_.results[0].code, 0);
}

// A server that sends no media: the subscription fails about 2 s after
// the connection.
TEST_F(Subscribe, NoMediaFailsAfterTwoSeconds) {
    subscribe();
    ASSERT_TRUE(server_->waitConnected(5s));
    const Clock::time_point connected = Clock::now();
    ASSERT_TRUE(host_.wait([&] { return !host_.results.empty(); }, 4s));
    std::lock_guard<std::mutex> l(host_.m);
    EXPECT_EQ(host_.results[0].code, -1);
    EXPECT_EQ(host_.results[0].message, "1 second no audio or video");
    const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(host_.results[0].at - connected);
    EXPECT_GE(after.count(), 1800);
    EXPECT_LE(after.count(), 3000);
}

}  // namespace
