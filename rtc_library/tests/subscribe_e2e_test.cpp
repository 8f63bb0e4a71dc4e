// A host that loads libyrtc.so with dlopen and subscribes a stream that
// the RTC test media server relays: ffmpeg sends H.264 and opus (video
// under 2 % loss, repaired by NACK and RTX), or the test itself sends an
// ffmpeg clip packetized by WebRTC's H.264 packetizer (or by its own,
// which aggregates everything before a slice) with side information as SEI
// units; ffmpeg also sends x264 with access unit delimiters. ffprobe
// reads what the host received; tshark reads the receiver reports on the
// wire.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "modules/include/module_common_types.h"
#include "modules/rtp_rtcp/source/rtp_format.h"
#include "modules/rtp_rtcp/source/rtp_format_h264.h"
#include "media_shared/ori/SideInfoSei.h"
#include "yrtc/IYRTC.h"
#include "ytesting/elementary.h"
#include "ytesting/peers.h"
#include "ytesting/process.h"
#include "ytesting/rtc_fault_streams.h"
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
    std::map<int64_t, size_t> videoBytesAt;  // bytes handed over per timestamp (ms)
    int videoUnits = 0;
    std::vector<int64_t> videoAt;  // timestamp (ms) of every unit handed over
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
        rtc_->setRemoteVideoCallback([host](std::string id, const uint8_t* p, int n, int64_t timestampMs) {
            std::lock_guard<std::mutex> l(host->m);
            EXPECT_EQ(id, "u7");
            host->video.insert(host->video.end(), p, p + n);
            host->videoBytesAt[timestampMs] += static_cast<size_t>(n);
            ++host->videoUnits;
            host->videoAt.push_back(timestampMs);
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
        if (getenv("YRTC_TEST_LOG"))
            rtc_->setLogCallback([](const char* line) { std::fprintf(stderr, "%s\n", line); });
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

uint8_t nalType(const Bytes& nal) { return nal.empty() ? 0 : nal[0] & 0x1F; }

Bytes rtpPacket(uint16_t seq, uint32_t ts, bool marker, const Bytes& payload) {
    Bytes rtp = {0x80, static_cast<uint8_t>((marker ? 0x80 : 0) | 102), static_cast<uint8_t>(seq >> 8),
                 static_cast<uint8_t>(seq), static_cast<uint8_t>(ts >> 24), static_cast<uint8_t>(ts >> 16),
                 static_cast<uint8_t>(ts >> 8), static_cast<uint8_t>(ts), 0, 0, 0x4E, 0x20};
    rtp.insert(rtp.end(), payload.begin(), payload.end());
    return rtp;
}

// A sender report for the video SSRC (NTP time left 0: the client answers
// with its RRTR and learns the round trip from the server's DLRR).
Bytes videoSenderReport(uint32_t ts, uint32_t packets) {
    Bytes sr = {0x80, 200, 0, 6, 0, 0, 0x4E, 0x20, 0, 0, 0, 0, 0, 0, 0, 0};
    for (uint32_t v : {ts, packets, 0u})
        for (int shift = 24; shift >= 0; shift -= 8) sr.push_back(static_cast<uint8_t>(v >> shift));
    return sr;
}

// One access unit as a sender that aggregates everything before the slice
// (SEI, parameter sets) into one STAP-A, in the order given, and sends the
// slice alone or in FU-A fragments of at most 1200 bytes.
std::vector<Bytes> packetizeStapLed(const std::vector<Bytes>& nals, uint16_t* seq, uint32_t ts) {
    std::vector<Bytes> packets;
    if (nals.size() > 1) {
        Bytes stap = {24};
        for (size_t k = 0; k + 1 < nals.size(); ++k) {
            stap.push_back(static_cast<uint8_t>(nals[k].size() >> 8));
            stap.push_back(static_cast<uint8_t>(nals[k].size()));
            stap.insert(stap.end(), nals[k].begin(), nals[k].end());
            stap[0] |= nals[k][0] & 0xE0;
        }
        packets.push_back(rtpPacket((*seq)++, ts, false, stap));
    }
    const Bytes& slice = nals.back();
    if (slice.size() <= 1200) {
        packets.push_back(rtpPacket((*seq)++, ts, true, slice));
        return packets;
    }
    for (size_t at = 1; at < slice.size();) {
        const size_t n = std::min<size_t>(1198, slice.size() - at);
        Bytes fu = {static_cast<uint8_t>((slice[0] & 0xE0) | 28),
                    static_cast<uint8_t>((at == 1 ? 0x80 : 0) | (at + n == slice.size() ? 0x40 : 0) | (slice[0] & 0x1F))};
        fu.insert(fu.end(), slice.begin() + static_cast<std::ptrdiff_t>(at),
                  slice.begin() + static_cast<std::ptrdiff_t>(at + n));
        at += n;
        packets.push_back(rtpPacket((*seq)++, ts, at == slice.size(), fu));
    }
    return packets;
}

// One access unit as RTP packets of payload type 102 on kVideoSsrc by
// WebRTC's H.264 packetizer: small units go together into a STAP-A, large
// ones into FU-A fragments; the marker bit on the last packet.
std::vector<Bytes> packetizeAccessUnit(const std::vector<Bytes>& nals, uint16_t* seq, uint32_t ts) {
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
    std::vector<Bytes> packets;
    uint8_t payload[1500];
    size_t bytes = 0;
    bool last = false;
    while (packetizer.NextPacket(payload, &bytes, &last)) {
        packets.push_back(rtpPacket((*seq)++, ts, last, Bytes(payload, payload + bytes)));
        if (last) break;
    }
    return packets;
}

// What the host received, as a file that ffprobe decodes.
ytesting::ProbedFile probeReceived(Host& host, const std::string& path) {
    {
        std::lock_guard<std::mutex> l(host.m);
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(host.video.data()),
                                                    static_cast<std::streamsize>(host.video.size()));
    }
    return ytesting::probeFile(path);
}

ytesting::Impairment randomLoss(double rate, uint32_t seed) {
    ytesting::Impairment loss;
    loss.lossRate = rate;
    loss.seed = seed;
    return loss;
}

struct DeliveryCase {
    const char* name;
    double lossRate;
    int minDrawnPercent;
    bool delimiters;  // the ffmpeg case: x264 with aud=1
};

class SubscribeDelivery : public Subscribe, public ::testing::WithParamInterface<DeliveryCase> {};

// The server sends sender reports once a second, as the service does: the
// client's receivers answer them and learn the round trip from the DLRR, so
// a retransmission that is lost again is asked for with the next packets,
// not 300 ms later (when the next key picture or the end of the stream may
// come first).
INSTANTIATE_TEST_SUITE_P(Senders, SubscribeDelivery,
                         ::testing::Values(DeliveryCase{"aud_clean", 0, 99, true},
                                           DeliveryCase{"aud_loss5", 0.05, 97, true},
                                           DeliveryCase{"plain_clean", 0, 99, false}),
                         [](const ::testing::TestParamInfo<DeliveryCase>& i) { return std::string(i.param.name); });

// ffmpeg sends libx264 with or without access unit delimiters: a delimited
// key picture comes as STAP-A[AUD, SPS, PPS] with the IDR slice in FU-A
// fragments. Nearly every picture reaches the host, and the reported frame
// rate is the pictures', not the NAL units'.
TEST_P(SubscribeDelivery, FfmpegPicturesReachTheHost) {
    const DeliveryCase& c = GetParam();
    ytesting::TempDir dir("yrtcaud");
    server_->addSourceMapping(102, 102, kVideoSsrc);
    server_->addSourceMapping(111, 111, kAudioSsrc);
    if (c.lossRate > 0) server_->setImpairment(ytesting::RtcMediaServer::kToClient, randomLoss(c.lossRate, 23));
    server_->setSenderReportInterval(1000);
    subscribe();
    ASSERT_TRUE(server_->waitConnected(5s));

    const int kSeconds = 7, kFps = 20;
    const std::string dest = "rtp://127.0.0.1:" + std::to_string(server_->sourcePort());
    const std::string x264 = std::string("keyint=20:min-keyint=20:scenecut=0:repeat-headers=1:threads=1:sliced-threads=0") +
                             (c.delimiters ? ":aud=1" : "");
    std::string out;
    const Clock::time_point mediaStart = Clock::now();
    const int rc = ytesting::runFfmpeg(
        {"-re", "-f", "lavfi", "-t", std::to_string(kSeconds), "-i", "testsrc2=size=640x360:rate=" + std::to_string(kFps),
         "-re", "-f", "lavfi", "-t", std::to_string(kSeconds), "-i", "sine=frequency=440:sample_rate=48000", "-map",
         "0:v", "-c:v", "libx264", "-profile:v", "baseline", "-preset", "ultrafast", "-tune", "zerolatency",
         "-x264-params", x264, "-payload_type", "102", "-ssrc", std::to_string(kVideoSsrc), "-f", "rtp", dest, "-map",
         "1:a", "-c:a", "libopus", "-b:a", "32k", "-payload_type", "111", "-ssrc", std::to_string(kAudioSsrc), "-f",
         "rtp", dest},
        &out, 30s);
    ASSERT_EQ(rc, 0) << out;
    const Clock::time_point mediaEnd = Clock::now();
    std::this_thread::sleep_for(500ms);
    rtc_->unSubscribeStream("u7");

    const ytesting::ProbedFile probed = probeReceived(host_, dir.file("received.h264"));
    std::lock_guard<std::mutex> l(host_.m);
    ASSERT_FALSE(host_.results.empty());
    EXPECT_EQ(host_.results[0].code, 0);
    EXPECT_EQ(probed.video.codec, "h264");
    const int sent = kSeconds * kFps;
    std::printf("%s: pictures decoded %ld of %d, nacked %zu, rtx %d\n", c.name, probed.video.frames, sent,
                server_->nackedSequenceNumbers().size(), server_->stats().rtxSent);
    std::set<int64_t> got(host_.videoAt.begin(), host_.videoAt.end());
    std::string gaps;
    for (auto it = got.begin(); it != got.end() && std::next(it) != got.end(); ++it)
        if (*std::next(it) - *it > 75)
            gaps += " " + std::to_string((*it - *got.begin()) / 50) + "+" + std::to_string((*std::next(it) - *it) / 50 - 1);
    std::printf("pictures handed over %zu, gaps (picture+missing):%s\n", got.size(), gaps.c_str());
    EXPECT_GE(probed.video.frames * 100, sent * c.minDrawnPercent) << probed.text;
    // Reports wholly inside the stream: 20 fps within 5 % (under loss a
    // repair can move a picture into the next report).
    int inside = 0;
    for (const auto& r : host_.reports) {
        if (r.first < mediaStart + 3500ms || r.first > mediaEnd) continue;
        ++inside;
        std::printf("report fps %d video %d kbit/s\n", r.second.fps, r.second.videoBitrate);
        if (c.lossRate == 0) {
            EXPECT_NEAR(r.second.fps, kFps, kFps * 5 / 100);
        } else {
            EXPECT_NEAR(r.second.fps, kFps, 3);
        }
    }
    EXPECT_GE(inside, 1);
}

// A sender that leads every key picture with a STAP-A that is not opened by
// a parameter set: the side information SEI, then SPS and PPS, the IDR slice
// in FU-A fragments (the test's packetizer aggregates what comes before the
// slice, as GStreamer's zero-latency payloader does). Under 0 and 5 % loss,
// repaired by NACK and
// RTX, the pictures reach the host and every side information item arrives
// whole and in order.
class SubscribeStapLed : public Subscribe, public ::testing::WithParamInterface<DeliveryCase> {};

INSTANTIATE_TEST_SUITE_P(Loss, SubscribeStapLed,
                         ::testing::Values(DeliveryCase{"clean", 0, 99, false},
                                           DeliveryCase{"loss5", 0.05, 97, false}),
                         [](const ::testing::TestParamInfo<DeliveryCase>& i) { return std::string(i.param.name); });

TEST_P(SubscribeStapLed, KeyPicturesLedByAnSeiAggregate) {
    const DeliveryCase& c = GetParam();
    ytesting::TempDir dir("yrtcstap");
    const std::vector<ytesting::AccessUnit> clip = ytesting::makeH264(dir.path(), 5, 20, 640, 360, 20);
    // (A retransmission lost again is asked for once more one round trip
    // later; a key picture that arrives first clears what it would repair.)
    if (c.lossRate > 0) server_->setImpairment(ytesting::RtcMediaServer::kToClient, randomLoss(c.lossRate, 7));
    subscribe();
    ASSERT_TRUE(server_->waitConnected(5s));
    std::this_thread::sleep_for(200ms);  // the client's receivers follow its side of the checks

    std::vector<Bytes> sent;
    uint16_t seq = 4000;
    const uint32_t firstTs = 180000;
    uint32_t ts = firstTs;
    bool stapLed = false;
    for (size_t i = 0; i < clip.size(); ++i) {
        std::vector<Bytes> nals;
        for (const Bytes& n : clip[i].nals)
            if (nalType(n) != 6) nals.push_back(n);
        if (clip[i].idr || i % 5 == 2) {
            Bytes info = {0x00, 0x00, 0x01, 0x8B, 0xCF, 0xE5, 0x68, 0x01, static_cast<uint8_t>(i)};
            sent.push_back(info);
            nals.insert(nals.begin(), yrtc::buildSideInfoSei(info.data(), info.size()));
        }
        const std::vector<Bytes> packets = packetizeStapLed(nals, &seq, ts);
        if (clip[i].idr) {
            const Bytes& first = packets.front();
            stapLed |= (first[12] & 0x1F) == 24 && (first[15] & 0x1F) == 6;
        }
        for (const Bytes& rtp : packets) server_->sendToClient(rtp);
        // Twice a second: without sender reports the client keeps its
        // initial 300 ms round trip and asks again for a lost retransmission
        // only that much later.
        if (i % 10 == 1) server_->sendToClient(videoSenderReport(ts, seq - 4000));
        ts += 4500;
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(stapLed) << "no key picture opened by a STAP-A with the SEI first";
    host_.wait([&] { return host_.sideInfo.size() >= sent.size(); }, 3s);
    std::this_thread::sleep_for(300ms);
    rtc_->unSubscribeStream("u7");

    const ytesting::ProbedFile probed = probeReceived(host_, dir.file("received.h264"));
    std::lock_guard<std::mutex> l(host_.m);
    std::printf("%s: pictures decoded %ld of %zu, side information %zu of %zu, rtx %d\n", c.name,
                probed.video.frames, clip.size(), host_.sideInfo.size(), sent.size(), server_->stats().rtxSent);
    std::set<int64_t> got(host_.videoAt.begin(), host_.videoAt.end());
    std::string missing;
    for (size_t i = 0; i < clip.size(); ++i)
        if (!got.count((firstTs + 4500 * static_cast<int64_t>(i)) / 90)) missing += " " + std::to_string(i);
    std::printf("pictures not handed over:%s\n", missing.c_str());
    EXPECT_EQ(host_.sideInfo, sent);
    EXPECT_GE(probed.video.frames * 100, static_cast<long>(clip.size()) * c.minDrawnPercent) << probed.text;
}

// Parameter sets only at the start of the stream, and one fragment of the
// second IDR slice never sent (so never retransmitted): the pictures of its
// group are lost, and the stream resumes at the third IDR picture, which
// carries no parameter sets.
TEST_F(Subscribe, LostIdrFragmentRecoversAtTheNextIdr) {
    ytesting::TempDir dir("yrtcidr");
    const std::vector<ytesting::AccessUnit> clip = ytesting::makeH264(dir.path(), 3, 20, 640, 360, 20);
    ASSERT_EQ(clip.size(), 60u);
    subscribe();
    ASSERT_TRUE(server_->waitConnected(5s));
    std::this_thread::sleep_for(200ms);

    uint16_t seq = 7000;
    uint32_t ts = 90000;
    int idrs = 0, dropped = 0;
    std::vector<int64_t> sentMs;
    for (size_t i = 0; i < clip.size(); ++i) {
        std::vector<Bytes> nals;
        for (const Bytes& n : clip[i].nals) {
            const uint8_t t = nalType(n);
            if (t == 6 || ((t == 7 || t == 8) && i > 0)) continue;
            nals.push_back(n);
        }
        std::vector<Bytes> packets = packetizeAccessUnit(nals, &seq, ts);
        if (clip[i].idr && ++idrs == 2) {
            ASSERT_GE(packets.size(), 3u) << "the IDR slice is not fragmented";
            ASSERT_EQ(packets[1][12] & 0x1F, 28);
            packets.erase(packets.begin() + 1);
            ++dropped;
        }
        sentMs.push_back(ts / 90);
        for (const Bytes& rtp : packets) server_->sendToClient(rtp);
        ts += 4500;
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_EQ(idrs, 3);
    ASSERT_EQ(dropped, 1);
    const int64_t thirdIdrMs = sentMs[40];
    host_.wait([&] { return !host_.videoAt.empty() && host_.videoAt.back() >= sentMs.back(); }, 2s);
    rtc_->unSubscribeStream("u7");

    const ytesting::ProbedFile probed = probeReceived(host_, dir.file("received.h264"));
    std::lock_guard<std::mutex> l(host_.m);
    std::set<int64_t> drawn(host_.videoAt.begin(), host_.videoAt.end());
    int after = 0, lostGroup = 0;
    for (size_t i = 0; i < sentMs.size(); ++i) {
        if (sentMs[i] >= thirdIdrMs) after += drawn.count(sentMs[i]) > 0;
        if (i > 20 && i < 40) lostGroup += drawn.count(sentMs[i]) > 0;
    }
    std::printf("pictures decoded %ld, after the third IDR %d of 20, of the lost group %d\n", probed.video.frames,
                after, lostGroup);
    EXPECT_EQ(after, 20) << "the stream did not resume at the next IDR";
    EXPECT_EQ(lostGroup, 0) << "pictures of the broken group were handed on";
    EXPECT_GE(probed.video.frames, 40) << probed.text;
}

// Pictures of |clip| whose every unit was handed over (counted by bytes per
// time stamp), from picture |from| on.
struct WholePictures {
    int shown = 0, partial = 0, longestHole = 0;
    std::string missing;
};
WholePictures wholePictures(Host& host, const ytesting::SentFaultStream& sent, size_t from = 0) {
    WholePictures w;
    int hole = 0;
    for (size_t i = from; i < sent.pictureMs.size(); ++i) {
        const auto got = host.videoBytesAt.find(sent.pictureMs[i]);
        w.partial += got != host.videoBytesAt.end() && got->second != sent.pictureBytes[i];
        if (got != host.videoBytesAt.end() && got->second == sent.pictureBytes[i]) {
            ++w.shown;
            hole = 0;
        } else {
            w.longestHole = std::max(w.longestHole, ++hole);
            w.missing += " " + std::to_string(i);
        }
    }
    return w;
}

struct SlicedCase {
    const char* name;
    ytesting::StreamFault fault;
    int minPictures;  // of 120 handed over whole
    int maxHole;      // longest run of pictures not handed over whole
    bool cleanDecode;
};

class SubscribeSliced : public Subscribe, public ::testing::WithParamInterface<SlicedCase> {};

INSTANTIATE_TEST_SUITE_P(
    Slices, SubscribeSliced,
    ::testing::Values(SlicedCase{"withheld_key_slice", ytesting::StreamFault::kWithheldKeySlice, 119, 1, true},
                      SlicedCase{"loss5", ytesting::StreamFault::kRandomLoss, 117, 4, false},
                      SlicedCase{"padding_probes", ytesting::StreamFault::kPaddingProbes, 119, 1, true},
                      SlicedCase{"late_before_key", ytesting::StreamFault::kLateBeforeKey, 120, 0, true}),
    [](const ::testing::TestParamInfo<SlicedCase>& i) { return std::string(i.param.name); });

// Every picture in four slices (ytesting::sendFaultStream): the first packet
// of the first slice of key picture 40 withheld and answered by RTX; 5 %
// random loss; a padding-only packet on the video SSRC after every tenth
// picture; or the last packet of the picture before key picture 80 withheld
// and its repair held until the key picture is in.
TEST_P(SubscribeSliced, PicturesOfFourSlicesReachTheHost) {
    const SlicedCase& c = GetParam();
    const std::vector<ytesting::AccessUnit>& clip = ytesting::fourSliceClip();
    ASSERT_EQ(clip.size(), 120u);
    ASSERT_TRUE(clip[40].idr && clip[80].idr);
    ytesting::TempDir dir("yrtcsliced");
    ytesting::FaultStream stream;
    stream.fault = c.fault;
    stream.videoSsrc = kVideoSsrc;
    stream.rtxSsrc = kRtxSsrc;
    stream.payloadType = 102;
    ytesting::prepareFaultStream(*server_, stream);
    subscribe();
    ASSERT_TRUE(server_->waitConnected(5s));
    std::this_thread::sleep_for(200ms);
    const ytesting::SentFaultStream sent = ytesting::sendFaultStream(*server_, stream, clip);
    if (c.fault == ytesting::StreamFault::kWithheldKeySlice || c.fault == ytesting::StreamFault::kLateBeforeKey) {
        ASSERT_EQ(sent.withheld, 1);
    }
    host_.wait([&] { return !host_.videoAt.empty() && host_.videoAt.back() >= sent.pictureMs.back(); }, 2s);
    std::this_thread::sleep_for(200ms);
    rtc_->unSubscribeStream("u7");

    const std::string file = dir.file("received.h264");
    const ytesting::ProbedFile probed = probeReceived(host_, file);
    const std::string errors = c.cleanDecode ? ytesting::decodeErrors(file) : std::string();
    std::lock_guard<std::mutex> l(host_.m);
    // A picture counts when every one of its units was handed over; one
    // handed over without all its slices cannot be decoded whole.
    const WholePictures whole = wholePictures(host_, sent);
    const int shown = whole.shown, partial = whole.partial, longest = whole.longestHole;
    const std::string& missing = whole.missing;
    std::printf("%s: whole pictures handed over %d of 120 (%d in part), decoded %ld, longest hole %d, not handed "
                "over whole:%s; nacked %zu, rtx %d\n",
                c.name, shown, partial, probed.video.frames, longest, missing.c_str(),
                server_->nackedSequenceNumbers().size(), server_->stats().rtxSent);
    EXPECT_EQ(partial, 0) << "pictures handed over without all their slices";
    EXPECT_GE(shown, c.minPictures);
    EXPECT_LE(longest, c.maxHole);
    EXPECT_GE(probed.video.frames, c.minPictures) << probed.text;
    EXPECT_EQ(errors, "") << "undecodable pictures";
}

// A clean 1080p stream at 4 Mbit/s: the socket's receive buffer holds a key
// picture arriving at once, so the kernel drops nothing and the library
// asks again for almost no sequence number.
TEST_F(Subscribe, Clean1080pStreamIsAskedForAgainAlmostNever) {
    std::mutex logMutex;
    std::string bufferLine;
    rtc_->setLogCallback([&](const char* line) {
        if (!strstr(line, "socket receive buffer asked:")) return;
        std::lock_guard<std::mutex> l(logMutex);
        bufferLine = line;
    });
    server_->addSourceMapping(102, 102, kVideoSsrc);
    server_->setSenderReportInterval(1000);
    subscribe();
    ASSERT_TRUE(server_->waitConnected(5s));
    const std::string dest = "rtp://127.0.0.1:" + std::to_string(server_->sourcePort());
    std::string out;
    const int rc = ytesting::runFfmpeg(
        {"-re", "-f", "lavfi", "-t", "8", "-i", "testsrc2=size=1920x1080:rate=25", "-c:v", "libx264", "-profile:v",
         "baseline", "-preset", "ultrafast", "-tune", "zerolatency", "-b:v", "4M", "-maxrate", "4M", "-bufsize", "1M",
         "-x264-params", "keyint=50:min-keyint=50:scenecut=0:repeat-headers=1", "-payload_type", "102", "-ssrc",
         std::to_string(kVideoSsrc), "-pkt_size", "1200", "-f", "rtp", dest},
        &out, 40s);
    ASSERT_EQ(rc, 0) << out;
    std::this_thread::sleep_for(500ms);
    rtc_->unSubscribeStream("u7");
    rtc_->setLogCallback(nullptr);
    const int sent = server_->stats().sourceRelayed;
    const size_t nacked = server_->nackedSequenceNumbers().size();
    std::lock_guard<std::mutex> l(logMutex);
    std::printf("1080p at 4 Mbit/s: %d packets sent, %zu asked for again (%.3f %%); %s\n", sent, nacked,
                sent > 0 ? 100.0 * static_cast<double>(nacked) / sent : 0.0, bufferLine.c_str());
    EXPECT_GT(sent, 2000);
    EXPECT_LT(nacked * 200, static_cast<size_t>(sent)) << "more than 0.5 % asked for again";
    EXPECT_NE(bufferLine, "");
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
        for (const Bytes& rtp : packetizeAccessUnit(nals, &seq, ts)) server_->sendToClient(rtp);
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

// ---------------------------------------------------------------- sequence checks

std::atomic<int> g_parseWarnings{0};

struct SeqCase {
    const char* name;
    ytesting::SeqFault fault;
    size_t from;  // every picture from this one on is handed over whole
};

class SubscribeSeq : public Subscribe, public ::testing::WithParamInterface<SeqCase> {};

INSTANTIATE_TEST_SUITE_P(
    Seq, SubscribeSeq,
    ::testing::Values(SeqCase{"stray_then_withheld", ytesting::SeqFault::kStrayThenWithheld, 0},
                      SeqCase{"stray_on_later_slot", ytesting::SeqFault::kStrayOnLaterSlot, 0},
                      SeqCase{"middle_before_key_late", ytesting::SeqFault::kMiddleBeforeKeyLate, 0},
                      SeqCase{"rtx_padding_probes", ytesting::SeqFault::kRtxPaddingProbes, 0},
                      SeqCase{"random_flood", ytesting::SeqFault::kRandomFlood, 40}),
    [](const ::testing::TestParamInfo<SeqCase>& i) { return std::string(i.param.name); });

// The four-slice clip with one sequence fault (ytesting::sendSeqFaultStream):
// a stray far ahead, then a withheld packet that only NACK and RTX bring; a
// stray whose slot a real packet takes later; a middle packet of the
// picture before a key picture repaired after the key picture; padding
// probes on the RTX SSRC; 10 s of random numbers (memory stays within
// 100 MB of its level before, every picture from the key picture after the
// flood is shown).
TEST_P(SubscribeSeq, EveryPictureSentWholeIsShown) {
    const SeqCase& c = GetParam();
    const std::vector<ytesting::AccessUnit>& clip = ytesting::fourSliceClip();
    ASSERT_EQ(clip.size(), 120u);
    ASSERT_TRUE(clip[40].idr && clip[80].idr);
    g_parseWarnings = 0;
    rtc_->setLogCallback([](const char* line) {
        if (strstr(line, "Parse rtp header failed") || strstr(line, "drop short rtx packet")) ++g_parseWarnings;
    });
    ytesting::FaultStream stream;
    stream.videoSsrc = kVideoSsrc;
    stream.rtxSsrc = kRtxSsrc;
    stream.payloadType = 102;
    ytesting::prepareSeqFaultStream(*server_, stream, c.fault);
    subscribe();
    ASSERT_TRUE(server_->waitConnected(5s));
    std::this_thread::sleep_for(200ms);
    size_t residentBefore = 0, residentPeak = 0;
    Clock::time_point floodStart;
    double floodSeconds = 0;
    const ytesting::SentFaultStream sent = ytesting::sendSeqFaultStream(
        *server_, stream, c.fault, clip,
        [&] {
            ytesting::resetPeakResident();
            residentBefore = ytesting::peakResidentBytes();
            floodStart = Clock::now();
        },
        [&] {
            residentPeak = ytesting::peakResidentBytes();
            floodSeconds = std::chrono::duration<double>(Clock::now() - floodStart).count();
        });
    host_.wait([&] { return !host_.videoAt.empty() && host_.videoAt.back() >= sent.pictureMs.back(); }, 3s);
    std::this_thread::sleep_for(200ms);
    rtc_->unSubscribeStream("u7");
    rtc_->setLogCallback(nullptr);
    if (c.fault == ytesting::SeqFault::kRandomFlood) residentPeak = std::max(residentPeak, ytesting::peakResidentBytes());

    std::lock_guard<std::mutex> l(host_.m);
    const WholePictures whole = wholePictures(host_, sent, c.from);
    const std::vector<uint16_t> nacked = server_->nackedSequenceNumbers();
    std::printf("%s: whole pictures %d of %zu (%d in part), not whole:%s; nacked %zu, rtx %d, parse warnings %d, "
                "flood of %d in %.1f s, resident %zu MB before it, peak %zu MB\n",
                c.name, whole.shown, clip.size() - c.from, whole.partial, whole.missing.c_str(), nacked.size(),
                server_->stats().rtxSent, g_parseWarnings.load(), sent.flooded, floodSeconds, residentBefore >> 20,
                residentPeak >> 20);
    EXPECT_EQ(whole.shown, static_cast<int>(clip.size() - c.from));
    if (c.fault == ytesting::SeqFault::kStrayThenWithheld || c.fault == ytesting::SeqFault::kMiddleBeforeKeyLate) {
        EXPECT_EQ(sent.withheld, 1);
        EXPECT_GE(server_->stats().rtxSent, 1) << "the withheld packet was not asked for";
    }
    if (c.fault == ytesting::SeqFault::kRtxPaddingProbes) {
        EXPECT_EQ(g_parseWarnings.load(), 0);
    }
    if (c.fault == ytesting::SeqFault::kRandomFlood) {
        ASSERT_GT(residentBefore, 0u);
        EXPECT_LT(residentPeak, residentBefore + (100u << 20));
    }
}

// GStreamer's payloader with config-interval=-1 sends SPS and PPS before
// every IDR slice of a four-slice encoder: the library hands a picture's
// parameter sets on before its first slice, so what the host writes as
// Annex B decodes picture for picture.
TEST_F(Subscribe, GstreamerParameterSetsBeforeEverySliceDecode) {
    ytesting::TempDir dir("yrtcgstslices");
    server_->addSourceMapping(102, 102, kVideoSsrc);
    server_->setSenderReportInterval(1000);
    subscribe();
    ASSERT_TRUE(server_->waitConnected(5s));
    const ytesting::ToolResult gst = ytesting::runGstLaunch(
        {"videotestsrc", "num-buffers=640", "is-live=true", "pattern=ball", "!",
         "video/x-raw,width=320,height=240,framerate=64/1", "!", "openh264enc", "slice-mode=n-slices",
         "num-slices=4", "gop-size=32", "bitrate=600000", "!", "rtph264pay", "config-interval=-1", "pt=102",
         "mtu=1200", "!", "udpsink", "host=127.0.0.1", "port=" + std::to_string(server_->sourcePort()),
         "sync=true"},
        40s);
    ASSERT_EQ(gst.status, 0) << gst.output;
    std::this_thread::sleep_for(500ms);
    rtc_->unSubscribeStream("u7");
    const std::string file = dir.file("received.h264");
    const ytesting::ProbedFile probed = probeReceived(host_, file);
    const std::string errors = ytesting::decodeErrors(file);
    std::printf("openh264 four slices, parameter sets before every IDR slice: %ld of 640 pictures decoded; %s\n",
                probed.video.frames, errors.empty() ? "clean" : errors.substr(0, 300).c_str());
    EXPECT_GE(probed.video.frames, 638) << probed.text;
    EXPECT_LE(probed.video.frames, 640) << "pictures cut apart";
    EXPECT_EQ(errors, "");
}

}  // namespace
