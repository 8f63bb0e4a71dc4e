// A host publishing through libyrtc.so against the RTC test media server:
// it encodes the synthetic pattern with x264 (YaloMediaCodec) and a tone
// with Opus on one millisecond clock, hands both to the library's
// encoded-data sink and serves the raw pictures and PCM through the
// library's source interfaces. ffmpeg reads what the server forwards
// through an SDP file; tshark reads the server's capture.
#include <gtest/gtest.h>
#include <json/json.h>
#include <opus/opus.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>

#include "VideoFrameImpl.h"
#include "YaloMediaCodec.h"
#include "yrtc/IYRTC.h"
#include "ytesting/net.h"
#include "ytesting/peers.h"
#include "ytesting/rtc_media_server.h"
#include "ytesting/rtc_signalling_double.h"
#include "ytesting/service_double.h"
#include "ytesting/temp_dir.h"
#include "ytesting/tools.h"

namespace webrtc {
namespace videocapturemodule {
void DrawSyntheticPattern(uint32_t number, int width, int height, uint8_t* y, int stride_y, uint8_t* u,
                          int stride_u, uint8_t* v, int stride_v);
int64_t ReadSyntheticPictureNumber(const uint8_t* y, int stride_y, int width, int height);
}  // namespace videocapturemodule
}  // namespace webrtc

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

namespace {

const int kWidth = 640, kHeight = 360, kFps = 20;

// The host: camera and microphone for the library's capture thread, and
// the encoders whose output goes to the encoded-data sink.
class Host : public yrtc::ExtVideoSource, public yrtc::ExtAudioSource, public yalo::VideoEncoderCallback {
public:
    Host() : picture_(yalo::VideoFrameImpl::createWithSize(kWidth, kHeight)) {}
    ~Host() override { stopEncoding(); }

    void startEncoding() {
        running_ = true;
        thread_ = std::thread(&Host::run, this);
    }
    void stopEncoding() {
        running_ = false;
        if (thread_.joinable()) thread_.join();
    }
    void requestKeyFrame() { keyFrame_ = true; }

    // ExtVideoSource
    void getFrame(int* width, int* height, uint8_t* y, int* ys, uint8_t* u, int* us, uint8_t* v, int* vs,
                  uint8_t* got) override {
        std::lock_guard<std::mutex> l(pictureMutex_);
        if (!havePicture_) {
            *got = 0;
            return;
        }
        *width = kWidth;
        *height = kHeight;
        *ys = picture_->StrideY();
        *us = picture_->StrideU();
        *vs = picture_->StrideV();
        memcpy(y, picture_->DataY(), size_t(*ys) * kHeight);
        memcpy(u, picture_->DataU(), size_t(*us) * (kHeight / 2));
        memcpy(v, picture_->DataV(), size_t(*vs) * (kHeight / 2));
    }
    // ExtAudioSource: 10 ms of a 440 Hz tone every 10 ms.
    void startCapture(int) override { ++micStarts; }
    void stopCapture() override { ++micStops; }
    int32_t readPcm(int16_t* buffer, int32_t count) override {
        const int64_t now = nowMs();
        if (nextPcmMs_ < 0) nextPcmMs_ = now;
        if (now < nextPcmMs_) return 0;
        nextPcmMs_ += 10;
        for (int32_t i = 0; i < count; ++i) buffer[i] = int16_t(8000 * std::sin(0.0576 * (pcmPhase_ + i / 2)));
        pcmPhase_ += count / 2;
        return count;
    }

    // x264: parameter sets come on their own and go before the next IDR.
    void onEncodedVideo(const uint8_t* data, int length, int nalCount, int* offsets, uint32_t timestamp, int,
                        int) override {
        if (nalCount == 2 && (data[0] & 0x1F) == 7) {
            params_.assign(data, data + length);
            paramOffsets_.assign(offsets, offsets + 2);
            return;
        }
        Bytes au;
        std::vector<int32_t> auOffsets;
        if ((data[offsets[0]] & 0x1F) == 5 && !params_.empty()) {
            au = params_;
            auOffsets.assign(paramOffsets_.begin(), paramOffsets_.end());
        }
        const int32_t base = int32_t(au.size());
        au.insert(au.end(), data, data + length);
        for (int i = 0; i < nalCount; ++i) auOffsets.push_back(base + offsets[i]);
        yrtc::getYRTCEncodedDataSink()->onVideoEncodedData(au.data(), int32_t(au.size()), int32_t(auOffsets.size()),
                                                           auOffsets.data(), timestamp);
        ++unitsEncoded;
    }

    std::atomic<int> micStarts{0}, micStops{0}, unitsEncoded{0};

private:
    int64_t nowMs() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0_).count();
    }
    void run() {
        std::unique_ptr<yalo::IYaloVideoEncoder> encoder(
            getYaloMediaCodec()->createVideoEncoder(yalo::kCodecH264NalUnits));
        yalo::VideoEncoderParam p;
        p.bitrate = 800;
        p.keyFrameInterval = 40;
        encoder->init(this, p);
        int err = 0;
        OpusEncoder* opus = opus_encoder_create(48000, 2, OPUS_APPLICATION_AUDIO, &err);
        std::unique_ptr<yalo::VideoFrameImpl> frame(yalo::VideoFrameImpl::createWithSize(kWidth, kHeight));
        int64_t nextVideo = 0, nextAudio = 0;
        uint32_t number = 0;
        double phase = 0;
        std::vector<int16_t> pcm(960 * 2);
        uint8_t packet[1500];
        while (running_) {
            const int64_t ms = nowMs();
            if (ms >= nextVideo) {
                webrtc::videocapturemodule::DrawSyntheticPattern(
                    number++, kWidth, kHeight, frame->MutableDataY(), frame->StrideY(), frame->MutableDataU(),
                    frame->StrideU(), frame->MutableDataV(), frame->StrideV());
                {
                    std::lock_guard<std::mutex> l(pictureMutex_);
                    memcpy(picture_->MutableDataY(), frame->DataY(), size_t(frame->StrideY()) * kHeight);
                    memcpy(picture_->MutableDataU(), frame->DataU(), size_t(frame->StrideU()) * kHeight / 2);
                    memcpy(picture_->MutableDataV(), frame->DataV(), size_t(frame->StrideV()) * kHeight / 2);
                    havePicture_ = true;
                }
                if (keyFrame_.exchange(false)) encoder->requestKeyFrame();
                encoder->encode(frame.get(), int(ms));
                nextVideo += 1000 / kFps;
            }
            if (ms >= nextAudio && opus) {
                for (int i = 0; i < 960; ++i) pcm[2 * i] = pcm[2 * i + 1] = int16_t(8000 * std::sin(phase += 0.0576));
                const int n = opus_encode(opus, pcm.data(), 960, packet, sizeof(packet));  // 20 ms
                if (n > 0) yrtc::getYRTCEncodedDataSink()->onAudioEncodedData(packet, n, uint32_t(ms));
                nextAudio += 20;
            }
            std::this_thread::sleep_for(2ms);
        }
        encoder->stop();
        if (opus) opus_encoder_destroy(opus);
    }

    const std::chrono::steady_clock::time_point t0_ = std::chrono::steady_clock::now();
    std::mutex pictureMutex_;
    std::unique_ptr<yalo::VideoFrameImpl> picture_;
    bool havePicture_ = false;
    int64_t nextPcmMs_ = -1;
    int pcmPhase_ = 0;
    Bytes params_;
    std::vector<int> paramOffsets_;
    std::atomic<bool> keyFrame_{false};
    std::atomic<bool> running_{false};
    std::thread thread_;
};

struct Results {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> all;
    void add(const std::string& s) {
        std::lock_guard<std::mutex> l(m);
        all.push_back(s);
        cv.notify_all();
    }
    bool wait(size_t n, std::chrono::milliseconds t) {
        std::unique_lock<std::mutex> l(m);
        return cv.wait_for(l, t, [&] { return all.size() >= n; });
    }
    std::vector<std::string> get() {
        std::lock_guard<std::mutex> l(m);
        return all;
    }
};

std::string sdpFromAnswerForm(const std::string& formSdp) {
    Json::Value root;
    Json::CharReaderBuilder b;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(b.newCharReader());
    if (!reader->parse(formSdp.data(), formSdp.data() + formSdp.size(), &root, &errors)) return std::string();
    return root["sdp"].asString();
}

// One signalling service for the whole program: the library reads its
// discovery host once.
struct Signalling {
    Signalling() {
        ytesting::ServiceDouble::Options o;
        o.https = false;
        service = std::make_unique<ytesting::ServiceDouble>(o);
        double_ = std::make_unique<ytesting::RtcSignallingDouble>(*service);
        service->on("/signaling/sendanswer", [this](const ytesting::RecordedRequest& r) {
            const std::string sdp = sdpFromAnswerForm(r.formValue("sdp"));
            std::lock_guard<std::mutex> l(m);
            answers.push_back(sdp);
            if (server) {
                server->setClientFromAnswer(sdp);
                server->startChecks();
            }
            return ytesting::Reply::json("{\"errNo\":0,\"errMsg\":\"success\"}");
        });
        service->start();
        setenv("YRTC_DISCOVERY_HOST", ("127.0.0.1:" + std::to_string(service->port())).c_str(), 1);
    }
    void use(ytesting::RtcMediaServer* s) {
        std::lock_guard<std::mutex> l(m);
        server = s;
        if (s) s->publishTo(*double_);
    }
    std::string lastAnswer() {
        std::lock_guard<std::mutex> l(m);
        return answers.empty() ? std::string() : answers.back();
    }
    std::mutex m;
    std::unique_ptr<ytesting::ServiceDouble> service;
    std::unique_ptr<ytesting::RtcSignallingDouble> double_;
    ytesting::RtcMediaServer* server = nullptr;
    std::vector<std::string> answers;
};

Signalling& signalling() {
    static Signalling* s = new Signalling();
    return *s;
}

std::shared_ptr<yrtc::RoomConfig> initHost(Host& host) {
    auto config = std::make_shared<yrtc::RoomConfig>();
    config->externalVideoSource = &host;
    config->externalAudioSource = &host;
    config->videoFps = kFps;
    config->audioSampleRate = 48000;
    config->audioChannels = 2;
    Results r;
    yrtc::getYRTC()->init("app", "tok", "u1", "g1", 0, config, [&](int c, std::string m) {
        r.add(std::to_string(c) + "," + m);
    }, 0);
    EXPECT_EQ(r.get(), std::vector<std::string>{"0,success"});
    return config;
}

// The SEI unit of one side-information message (no start code).
Bytes seiOf(const Bytes& message) {
    static const uint8_t uuid[16] = {0xDC, 0x45, 0xE9, 0xBD, 0xE6, 0xD9, 0x48, 0xB7,
                                     0x96, 0x2C, 0xD8, 0x20, 0xD9, 0x23, 0xEE, 0xEF};
    Bytes u = {0x06, 0x05};
    size_t s = message.size() + 16;
    for (; s >= 255; s -= 255) u.push_back(0xFF);
    u.push_back(uint8_t(s));
    u.insert(u.end(), uuid, uuid + 16);
    u.insert(u.end(), message.begin(), message.end());
    if (u.size() % 2) {
        u.push_back(0x80);
    } else {
        u.push_back(0x00);
        u.push_back(0x80);
    }
    return u;
}

size_t threadCount() {
    size_t n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}


struct Rtp {
    uint16_t seq;
    uint32_t ts, ssrc;
    bool marker;
    Bytes payload;
};

TEST(PushE2E, PublishMediaSideInfoRetransmissionByeAndUnpublish) {
    ytesting::TempDir dir("yrtc_push");
    ytesting::RtcMediaServer server;
    signalling().use(&server);
    server.startCapture(dir.file("server.pcap"));
    const auto offer = server.offer();
    std::mutex rtpMutex;
    std::vector<Rtp> received;
    server.setMediaHandler([&](const uint8_t* d, size_t n) {
        if (n < 12 || (d[1] >= 192 && d[1] <= 223)) return;
        Rtp p;
        p.seq = uint16_t(d[2] << 8 | d[3]);
        p.ts = uint32_t(d[4]) << 24 | uint32_t(d[5]) << 16 | uint32_t(d[6]) << 8 | d[7];
        p.ssrc = uint32_t(d[8]) << 24 | uint32_t(d[9]) << 16 | uint32_t(d[10]) << 8 | d[11];
        p.marker = d[1] & 0x80;
        size_t at = 12;
        if (d[0] & 0x10) at += 4 + 4 * size_t(d[14] << 8 | d[15]);
        if (at > n) return;
        p.payload.assign(d + at, d + n);
        std::lock_guard<std::mutex> l(rtpMutex);
        received.push_back(std::move(p));
    });

    const uint16_t videoPort = ytesting::freeUdpPort(), audioPort = ytesting::freeUdpPort();
    server.addSinkRoute({offer.videoPayloadType, 0, videoPort});
    server.addSinkRoute({offer.audioPayloadType, 0, audioPort});
    const std::string sdp = ytesting::RtcMediaServer::writeSdp(
        dir.file("pub.sdp"), {{"video", videoPort, offer.videoPayloadType, "H264/90000", "packetization-mode=1"},
                              {"audio", audioPort, offer.audioPayloadType, "opus/48000/2", ""}});
    // ffmpeg holds the ports before the first packet, and reads 10 s.
    const std::string yuv = dir.file("out.yuv");
    std::string ffOut;
    int ffRc = -1;
    std::thread reader([&] {
        std::vector<std::string> args = ytesting::sdpInputArgs(sdp);
        for (const char* a : {"-map", "0:v", "-c:v", "copy", "-bsf:v", "trace_headers", "-t", "10", "-f", "null", "-",
                              "-map", "0:v", "-t", "10", "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt",
                              "yuv420p"})
            args.push_back(a);
        args.push_back(yuv);
        ffRc = ytesting::runFfmpeg(args, &ffOut, 25s);
    });
    ASSERT_TRUE(ytesting::waitForUdpPortsBound({videoPort, audioPort}, 10s));

    Host host;
    auto config = initHost(host);
    yrtc::IYRTC* rtc = yrtc::getYRTC();
    Results disconnects, stats;
    rtc->setStreamDisconnectCallback([&](int c, std::string m, std::string uid) {
        disconnects.add(std::to_string(c) + "," + m + "," + uid);
    });
    rtc->setLocalStatisticsListener(
        [&](std::string id, yrtc::StatisticsReport rep) {
            stats.add(id + " fps:" + std::to_string(rep.fps) + " video:" + std::to_string(rep.videoBitrate));
        },
        3000);
    host.startEncoding();
    Results published;
    rtc->publish([&](int c, std::string m) {
        published.add(std::to_string(c) + "," + m + "," + std::to_string(server.stats().requestsSent));
    });
    ASSERT_TRUE(published.wait(1, 10s));
    const std::string result = published.get()[0];
    EXPECT_EQ(result.substr(0, 18), "0,publish success,") << result;
    EXPECT_NE(result.substr(18), "0") << "the result came before the server's binding check";
    host.requestKeyFrame();

    // The answer: our SSRCs, the offer's payload types.
    const std::string answer = signalling().lastAnswer();
    for (const std::string& line :
         {"m=audio 9 RTP/AVPF " + std::to_string(offer.audioPayloadType),
          "m=video 9 RTP/AVPF " + std::to_string(offer.videoPayloadType) + " " +
              std::to_string(offer.videoRtxPayloadType),
          std::string("a=ssrc:10000 cname:"), std::string("a=ssrc-group:FID 20000 30000"),
          std::string("a=ssrc:30000 cname:")})
        EXPECT_NE(answer.find(line), std::string::npos) << line << "\n" << answer;

    // Side information: three messages, one holding a start code.
    std::this_thread::sleep_for(1500ms);
    // Each before an access unit of its own: ffmpeg's trace stops at the
    // first SEI message it cannot read in a unit.
    const std::vector<Bytes> messages = {{'s', 'i', 'd', 'e'}, {0xE1, 0x00, 0x00, 0x01, 0x7F, 0x42}, Bytes(40, 0x5A)};
    for (const Bytes& m : messages) {
        rtc->sendMediaSideInfo(m.data(), int32_t(m.size()), 0, 0);
        std::this_thread::sleep_for(200ms);
    }

    // A NACK from the server for a video packet sent a moment ago.
    std::this_thread::sleep_for(500ms);
    uint16_t nacked = 0;
    {
        std::lock_guard<std::mutex> l(rtpMutex);
        for (auto it = received.rbegin(); it != received.rend(); ++it)
            if (it->ssrc == 20000) {
                nacked = uint16_t(it->seq - 3);
                break;
            }
    }
    server.sendNack(20000, {nacked});

    reader.join();
    std::string probed;
    try {
        probed = ytesting::ffprobeSdp(sdp, 15s);
    } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
    }

    // A BYE from the server is a lost stream.
    server.sendBye(1);
    ASSERT_TRUE(disconnects.wait(1, 5s));
    EXPECT_EQ(disconnects.get()[0], "-10001,ics disconnected,u1");

    Results unpublished;
    rtc->unpublish([&](int c, std::string m) { unpublished.add(std::to_string(c) + "," + m); });
    EXPECT_EQ(unpublished.get(), std::vector<std::string>{"0,success"});
    EXPECT_TRUE(signalling().service->waitForRequests("/signaling/stoppush", 1, 5s));
    host.stopEncoding();
    EXPECT_EQ(host.micStarts.load(), 1);
    EXPECT_EQ(host.micStops.load(), 1);
    server.stopCapture();
    signalling().use(nullptr);

    // What ffmpeg and ffprobe read.
    ASSERT_EQ(ffRc, 0) << ffOut.substr(0, 4000);
    EXPECT_NE(probed.find("codec_name=h264"), std::string::npos) << probed;
    EXPECT_NE(probed.find("width=640"), std::string::npos) << probed;
    EXPECT_NE(probed.find("height=360"), std::string::npos) << probed;
    EXPECT_NE(probed.find("codec_name=opus"), std::string::npos) << probed;
    {
        std::ifstream f(yuv, std::ios::binary);
        Bytes frame(kWidth * kHeight * 3 / 2);
        int frames = 0;
        int64_t last = -1;
        while (f.read(reinterpret_cast<char*>(frame.data()), std::streamsize(frame.size()))) {
            const int64_t n = webrtc::videocapturemodule::ReadSyntheticPictureNumber(frame.data(), kWidth, kWidth,
                                                                                     kHeight);
            EXPECT_GT(n, last) << "picture " << frames;
            last = n;
            ++frames;
        }
        EXPECT_GE(frames, 150) << "10 s at 20 fps";
    }
    // SEI units in the video ffmpeg read.
    // ffmpeg rebuilds Annex B from RTP, so the message holding a start code
    // is cut there by its own parser: the other two are read whole; all
    // three are checked byte for byte on the wire below.
    int sei = 0, uuid = 0;
    std::vector<Bytes> seiPayloads;
    std::istringstream lines(ffOut);
    std::string line;
    const std::regex nalType("nal_unit_type +[01]+ = 6$");
    const std::regex uuidFirst("uuid_iso_iec_11578\\[0\\] +[01]+ = 220$");
    const std::regex payloadByte("user_data_payload_byte\\[[0-9]+\\] +[01]+ = ([0-9]+)$");
    while (std::getline(lines, line)) {
        std::smatch m;
        sei += std::regex_search(line, nalType);
        if (std::regex_search(line, uuidFirst)) {
            ++uuid;
            seiPayloads.emplace_back();
        } else if (std::regex_search(line, m, payloadByte) && !seiPayloads.empty()) {
            seiPayloads.back().push_back(uint8_t(std::stoi(m[1])));
        }
    }
    EXPECT_GE(sei, 3) << "SEI units seen by ffmpeg";
    EXPECT_GE(uuid, 2) << "side-information UUIDs seen by ffmpeg";
    EXPECT_NE(std::find(seiPayloads.begin(), seiPayloads.end(), messages[0]), seiPayloads.end());
    EXPECT_NE(std::find(seiPayloads.begin(), seiPayloads.end(), messages[2]), seiPayloads.end());
    if (getenv("YRTC_DUMP_FFMPEG")) std::ofstream(dir.file("../ffmpeg.txt")) << ffOut;

    // On the wire: the three SEI units whole, in order, each with its
    // marker, right before the access unit whose timestamp they carry.
    std::lock_guard<std::mutex> l(rtpMutex);
    std::vector<Rtp> video;
    for (const Rtp& p : received)
        if (p.ssrc == 20000) video.push_back(p);
    size_t found = 0;
    for (size_t i = 0; i + 1 < video.size() && found < messages.size(); ++i) {
        if ((video[i].payload[0] & 0x1F) != 6) continue;
        EXPECT_EQ(video[i].payload, seiOf(messages[found])) << found;
        EXPECT_TRUE(video[i].marker);
        size_t next = i + 1;
        while (next < video.size() && (video[next].payload[0] & 0x1F) == 6) ++next;
        ASSERT_LT(next, video.size());
        EXPECT_EQ(video[i].ts, video[next].ts);
        ++found;
    }
    EXPECT_EQ(found, messages.size());
    // The retransmission on the wire: RTX SSRC and payload type, the OSN first.
    const auto rtx = ytesting::tsharkFields(dir.file("server.pcap"), "rtp.ssrc == 0x00007530",
                                            {"rtp.p_type", "rtp.seq", "rtp.payload"},
                                            {"-d", "udp.port==" + std::to_string(server.port()) + ",rtp"});
    ASSERT_FALSE(rtx.empty());
    char osn[8];
    snprintf(osn, sizeof(osn), "%02x%02x", nacked >> 8, nacked & 0xFF);
    EXPECT_EQ(rtx[0][0], std::to_string(offer.videoRtxPayloadType));
    EXPECT_EQ(rtx[0][1], "0");
    EXPECT_EQ(rtx[0][2].substr(0, 4), osn) << rtx[0][2].substr(0, 40);
    // Statistics reached the host's listener.
    bool sending = false;
    for (const std::string& s : stats.get()) sending |= s.rfind("u1 fps:", 0) == 0 && s.find(" fps:0 ") == std::string::npos;
    EXPECT_TRUE(sending);
}

// Publish and unpublish raced against the connection: whatever the
// moment, no thread stays and the stop always answers.
TEST(PushE2E, RacePublishUnpublishAgainstTheConnection) {
    ytesting::RtcMediaServer server;
    signalling().use(&server);
    Host host;
    auto config = initHost(host);
    yrtc::IYRTC* rtc = yrtc::getYRTC();
    host.startEncoding();
    // The signalling double runs in this process: its server pool grows
    // and shrinks with the load of the machine, so it is left out.
    auto ours = [] { return threadCount() - signalling().service->serverThreads(); };
    // Settles the count: a thread of the last round may still be on its way
    // out, so wait until it reaches `bound` or stays put for 300 ms (3 s at most).
    auto settled = [&](size_t bound) {
        size_t n = ours(), same = 0;
        for (int t = 0; t < 300 && n > bound && same < 30; ++t) {
            std::this_thread::sleep_for(10ms);
            const size_t now = ours();
            same = now == n ? same + 1 : 0;
            n = now;
        }
        return n;
    };
    int connected = 0;
    size_t baseline = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 120; ++i) {
        // A result posted before the stop may run after this round.
        auto published = std::make_shared<Results>();
        Results unpublished;
        rtc->publish([published](int c, std::string m) { published->add(std::to_string(c) + "," + m); });
        std::this_thread::sleep_for(std::chrono::milliseconds(i % 15));
        rtc->unpublish([&](int c, std::string m) { unpublished.add(std::to_string(c) + "," + m); });
        ASSERT_EQ(unpublished.get(), std::vector<std::string>{"0,success"}) << i;
        if (published->wait(1, 0ms) && published->get()[0] == "0,publish success") ++connected;
        // The baseline holds the lasting threads (event thread, those the
        // first connections start), taken once the first half has run, with
        // every timing of the stop seen; a thread left by each round, or by
        // some, shows as growth over the second half.
        if (i == 59) baseline = settled(0);
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_LE(settled(baseline), baseline);
    host.stopEncoding();
    signalling().use(nullptr);
    EXPECT_GT(connected, 0) << "some rounds connected before the stop";
    RecordProperty("connected_rounds", connected);
    RecordProperty("took_ms", int(took.count()));
}

}  // namespace
