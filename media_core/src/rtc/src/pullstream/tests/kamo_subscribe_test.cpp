// The Kamo subscriber end to end: the signalling double answers the
// subscribe (after scripted failures) with the RTC test media server's
// candidate, credentials and SSRCs; the server checks the path with STUN
// and relays opus RTP that ffmpeg makes (a 440 Hz sine, 20 ms frames) with
// sender reports through its impairment stage; NetEq, the conference mixer
// and the pull playout play it into the audio device's WAV file.
#include <opus/opus.h>

#include <gtest/gtest.h>
#include <json/json.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <thread>

#include "YaloAudioDevice.h"
#include "media_shared/rtc/common/AppData.h"
#include "common/RtcGlobals.h"
#include "common/tests/result_queue.h"
#include "log_capture.h"
#include "modules/audio_coding/neteq/include/neteq.h"
#include "modules/rtp_rtcp/source/rtcp_packet/feedback.h"
#include "modules/rtp_rtcp/source/rtcp_packet/sender_report.h"
#include "pullstream/YaloRtcPullAudioPlayout.h"
#include "pullstream/YaloRtcPullStreamKamo.h"
#include "pullstream/YaloRtcPullSyncModule.h"
#include "rtc_base/thread.h"
#include "transport/IceConnectionAsync.h"
#include "wav_file.h"
#include "ytesting/peers.h"
#include "ytesting/rtc_media_server.h"
#include "ytesting/rtc_signalling_double.h"
#include "ytesting/service_double.h"
#include "ytesting/temp_dir.h"
#include "ytesting/tone.h"

// ThreadSanitizer: Poco, under the HTTP double and not built with the
// sanitizer, orders its connection teardown through reference counts the
// sanitizer cannot see; its reports there say nothing about this code.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_suppressions() {
    return "race:libPocoNet.so\nrace:libPocoFoundation.so\n";
}

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
const char* const kPath = "/kamo/yalortc/subscribe";
const char* const kStream = "teacher_42";

// The stack's threads end with the test program, before its statics go.
class RtcThreads : public ::testing::Environment {
public:
    void TearDown() override { yrtc::AppData::stopThreads(); }
};
::testing::Environment* const kRtcThreads = ::testing::AddGlobalTestEnvironment(new RtcThreads);

using Event = rtctest::Result;
using Events = rtctest::ResultQueue;

std::string jsonField(const std::string& json, const char* name) {
    Json::Value root;
    Json::CharReaderBuilder b;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(b.newCharReader());
    if (!reader->parse(json.data(), json.data() + json.size(), &root, &errors) || !root.isObject()) return {};
    return root[name].asString();
}

std::string sdpLine(const std::string& sdp, const std::string& prefix) {
    const size_t at = sdp.find(prefix);
    if (at == std::string::npos) return {};
    const size_t end = sdp.find_first_of("\r\n", at);
    return sdp.substr(at + prefix.size(), end == std::string::npos ? std::string::npos : end - at - prefix.size());
}

// Power of |hz| in 48 kHz PCM.
double tonePower(const std::vector<int16_t>& pcm, size_t from, size_t to, double hz) {
    return ytesting::tonePower(pcm.data() + from, to - from, hz);
}

// The left channel of what the device played.
std::vector<int16_t> playedLeft(const std::string& wav) {
    yalo_audio::WavData data;
    EXPECT_TRUE(yalo_audio::readWav(wav, &data));
    EXPECT_EQ(data.rate, 48000);
    std::vector<int16_t> left;
    for (size_t i = 0; data.channels > 0 && i < data.samples.size(); i += static_cast<size_t>(data.channels))
        left.push_back(data.samples[i]);
    return left;
}

struct Played {
    size_t first = 0, last = 0;  // the span between the first and last loud sample
    int longestGapMs = 0;        // the longest near-silent run inside it
    double tone = 0, other = 0;
};

Played analyse(const std::vector<int16_t>& pcm) {
    Played p;
    const int kLoud = 300, kQuiet = 40;
    size_t i = 0;
    while (i < pcm.size() && std::abs(pcm[i]) < kLoud) ++i;
    p.first = i;
    size_t j = pcm.size();
    while (j > p.first && std::abs(pcm[j - 1]) < kLoud) --j;
    p.last = j;
    // Skip the fade-in of the first packets and the end of the stream.
    const size_t from = std::min(p.last, p.first + 9600), to = p.last > 9600 ? p.last - 9600 : 0;
    size_t run = 0, longest = 0;
    for (size_t k = from; k < to; ++k) {
        run = std::abs(pcm[k]) < kQuiet ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    p.longestGapMs = static_cast<int>(longest / 48);
    if (to > from) {
        p.tone = tonePower(pcm, from, to, 440);
        p.other = tonePower(pcm, from, to, 1000);
    }
    return p;
}

// 20 ms opus packets of a 440 Hz sine (mono), as RTP on |ssrc|.
std::vector<ytesting::Bytes> opusRtp(int packets, uint32_t ssrc, int payloadType) {
    int err = 0;
    OpusEncoder* enc = opus_encoder_create(48000, 1, OPUS_APPLICATION_AUDIO, &err);
    std::vector<ytesting::Bytes> out;
    std::vector<int16_t> pcm(960);
    uint8_t buf[1500];
    for (int n = 0; n < packets; ++n) {
        for (int i = 0; i < 960; ++i)
            pcm[static_cast<size_t>(i)] = static_cast<int16_t>(6000 * std::sin(2 * M_PI * 440 * (n * 960 + i) / 48000.0));
        const int len = opus_encode(enc, pcm.data(), 960, buf, sizeof(buf));
        const uint16_t seq = static_cast<uint16_t>(n);
        const uint32_t ts = static_cast<uint32_t>(n * 960);
        ytesting::Bytes p = {0x80, static_cast<uint8_t>(payloadType), static_cast<uint8_t>(seq >> 8),
                             static_cast<uint8_t>(seq), static_cast<uint8_t>(ts >> 24), static_cast<uint8_t>(ts >> 16),
                             static_cast<uint8_t>(ts >> 8), static_cast<uint8_t>(ts), static_cast<uint8_t>(ssrc >> 24),
                             static_cast<uint8_t>(ssrc >> 16), static_cast<uint8_t>(ssrc >> 8),
                             static_cast<uint8_t>(ssrc)};
        p.insert(p.end(), buf, buf + std::max(len, 0));
        out.push_back(std::move(p));
    }
    opus_encoder_destroy(enc);
    return out;
}

// The service side: the Kamo subscribe route hands the client's offer to
// the media server (which starts its checks) and answers with the server's
// send-side SDP.
class KamoEnv {
public:
    KamoEnv() {
        IceConnectionAsync::Timing t;
        t.firstCheckDelayMs = 20;
        t.checkIntervalMs = 100;
        t.keepAliveIdleMs = 200;
        t.silenceTimeoutMs = 1500;
        IceConnectionAsync::setTiming(t);
        ytesting::RtcMediaServer::IceScript script;
        script.keepAliveMs = 200;
        server.setIceScript(script);

        yrtc::AppData::startThreads();
        ytesting::ServiceDouble::Options o;
        o.https = false;
        service = std::make_unique<ytesting::ServiceDouble>(o);
        signalling = std::make_unique<ytesting::RtcSignallingDouble>(*service);
        server.publishTo(*signalling);
        service->on(kPath, [this](const ytesting::RecordedRequest& r) {
            server.setClientFromAnswer(jsonField(r.formValue("sdp"), "sdp"));
            server.startChecks();
            return ytesting::Reply::json(
                "{\"errNo\":0,\"errMsg\":\"success\",\"data\":{\"sdp\":{\"type\":\"answer\",\"sdp\":\"" +
                ytesting::RtcSignallingDouble::jsonEscape(signalling->offerSdp(false)) + "\"}}}");
        });
        service->start();
        yrtc::kamoBaseUrl = service->baseUrl();
        yrtc::uid = "student7";
        yrtc::gid = "room9";
        yrtc::AppData::setStreamDisconnectCallback([this](int c, std::string m, std::string s) {
            disconnects.push({c, m, s});
        });
        ids = server.offer();
    }
    ~KamoEnv() {
        // No callback into this object outlives it.
        yrtc::AppData::setStreamDisconnectCallback(nullptr);
        yrtc::AppData::clearSubscribeCallbacks();
        yrtc::AppData::eventThread->Invoke<void>(RTC_FROM_HERE, [] {});  // what was queued has run
        yrtc::kamoBaseUrl.clear();
        yrtc::audioBufferMinMs = 200;
        yrtc::audioBufferMaxMs = 1200;
        service->stop();
        IceConnectionAsync::setTiming(IceConnectionAsync::Timing());
    }
    void expectResults() {
        yrtc::AppData::postCallback(kStream, [this](int c, std::string m, std::string s) { results.push({c, m, s}); });
    }

    LogCapture log{rtc::LS_VERBOSE};
    ytesting::RtcMediaServer server;
    std::unique_ptr<ytesting::ServiceDouble> service;
    std::unique_ptr<ytesting::RtcSignallingDouble> signalling;
    ytesting::RtcSignallingDouble::MediaServer ids;
    Events results, disconnects;
};

// ffmpeg sends |seconds| of a 440 Hz sine as opus RTP (20 ms frames) in real
// time to the media server, which relays it as the offer's audio with sender
// reports. Returns ffmpeg's exit status.
int sendTone(KamoEnv& env, int seconds, std::string* output) {
    env.server.addSourceMapping(97, env.ids.audioPayloadType, env.ids.audioSsrc);
    env.server.setSenderReportInterval(500);
    const std::string dest = "rtp://127.0.0.1:" + std::to_string(env.server.sourcePort());
    return ytesting::runFfmpeg({"-re", "-f", "lavfi", "-t", std::to_string(seconds), "-i",
                                "sine=frequency=440:sample_rate=48000", "-c:a", "libopus", "-ac", "1",
                                "-frame_duration", "20", "-payload_type", "97", "-f", "rtp", dest},
                               output, 20s);
}

// The device plays the pull playout into a WAV file.
class Speaker {
public:
    explicit Speaker(const std::string& wav) : device(getYaloAudioDevice()) {
        EXPECT_TRUE(device->init(nullptr, nullptr, 1, 0));
        EXPECT_TRUE(device->setPlayoutWavFile(wav.c_str()));
        playout = std::make_unique<YaloRtcPullAudioPlayout>(nullptr);
        device->startPlayout();
    }
    ~Speaker() {
        device->stopPlayout();
        playout.reset();
        device->setPlayoutWavFile(nullptr);
        device->release();
    }
    // In the mix; the subscriber takes itself out when it unsubscribes.
    void join(yrtc::YaloRtcPullStreamKamo& sub) {
        sub.setMixer(playout->mixer());
        EXPECT_EQ(0, playout->setMixabilityStatus(&sub, true));
    }
    IYaloAudioDevice* device;
    std::unique_ptr<YaloRtcPullAudioPlayout> playout;
};

TEST(KamoSubscribe, RetriesThenPlaysTheToneAndReportsTheStream) {
    KamoEnv env;
    ytesting::TempDir dir("kamo");
    const std::string wav = dir.file("played.wav");
    env.service->queueFault(kPath, ytesting::Fault::withStatus(200, "{\"errNo\":1,\"errMsg\":\"busy\"}"));
    env.service->queueFault(kPath, ytesting::Fault::garbage());
    {
        Speaker speaker(wav);
        yrtc::YaloRtcPullStreamKamo sub;
        speaker.join(sub);
        env.expectResults();
        ASSERT_TRUE(sub.open(kStream, false, false, nullptr));

        // Two failed tries, a second apart, then the answer.
        ASSERT_TRUE(env.service->waitForRequests(kPath, 3, 5s));
        const auto requests = env.service->requests(kPath);
        ASSERT_EQ(requests.size(), 3u);
        for (size_t i = 1; i < 3; ++i) {
            const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(requests[i].received -
                                                                                   requests[i - 1].received);
            EXPECT_GE(gap.count(), 1000);
            EXPECT_LT(gap.count(), 1500);
        }
        // The form: these fields in this order, the offer audio-only receive.
        const ytesting::RecordedRequest& r = requests.back();
        std::vector<std::string> names;
        for (const auto& f : r.form) names.push_back(f.first);
        EXPECT_EQ(names, (std::vector<std::string>{"uid", "roomId", "streamName", "streamType", "noDtls", "sdp"}));
        EXPECT_EQ(r.formValue("uid"), "student7");
        EXPECT_EQ(r.formValue("roomId"), "room9");
        EXPECT_EQ(r.formValue("streamName"), kStream);
        EXPECT_EQ(r.formValue("streamType"), "2");
        EXPECT_EQ(r.formValue("noDtls"), "1");
        EXPECT_EQ(jsonField(r.formValue("sdp"), "type"), "offer");
        const std::string offer = jsonField(r.formValue("sdp"), "sdp");
        EXPECT_NE(offer.find("m=audio"), std::string::npos) << offer;
        EXPECT_EQ(offer.find("m=video"), std::string::npos);
        EXPECT_NE(offer.find("a=recvonly"), std::string::npos);
        EXPECT_NE(offer.find("opus/48000/2"), std::string::npos);
        const std::string clientPwd = sdpLine(offer, "a=ice-pwd:");
        ASSERT_EQ(clientPwd.size(), 24u);

        // STUN both ways.
        ASSERT_TRUE(env.server.waitConnected(5s));
        EXPECT_GT(env.server.stats().checksSucceeded, 0);

        // RTX alone is no media.
        const std::vector<ytesting::Bytes> rtx = opusRtp(3, env.ids.videoRtxSsrc, env.ids.videoRtxPayloadType);
        for (const auto& p : rtx) env.server.sendToClient(p);
        // Nor is a stream of nobody's; its packets and reports are dropped.
        env.server.sendToClient(opusRtp(1, 999, env.ids.audioPayloadType).front());
        webrtc::rtcp::SenderReport stray;
        stray.SetSenderSsrc(999);
        const rtc::Buffer strayBytes = stray.Build();
        env.server.sendRtcp(ytesting::Bytes(strayBytes.data(), strayBytes.data() + strayBytes.size()));
        Event e;
        EXPECT_FALSE(env.results.wait(&e, 400ms));
        EXPECT_TRUE(env.log.has("invalide rtp ssrc:999"));
        EXPECT_TRUE(env.log.has("invalide ssrc of rtcp send report:999"));

        std::string out;
        ASSERT_EQ(0, sendTone(env, 4, &out)) << out;
        std::this_thread::sleep_for(400ms);  // what NetEq holds plays out
        ASSERT_TRUE(env.results.wait(&e, 1s));
        EXPECT_EQ(e.code, 0);
        EXPECT_EQ(e.message, "success");
        EXPECT_EQ(e.uid, kStream);
        EXPECT_GT(sub.decodedAudioPackets(), 150);
        EXPECT_GT(env.server.stats().senderReportsSent, 0);

        // BYE: its reason with a disconnect callback, nothing without one.
        webrtc::rtcp::Bye bye;
        bye.SetSenderSsrc(env.ids.audioSsrc);
        bye.SetReason("teacher left");
        const rtc::Buffer byeBytes = bye.Build();
        env.server.sendRtcp(ytesting::Bytes(byeBytes.data(), byeBytes.data() + byeBytes.size()));
        ASSERT_TRUE(env.disconnects.wait(&e, 2s));
        EXPECT_EQ(e.code, -10001);
        EXPECT_EQ(e.message, "teacher left");
        EXPECT_EQ(e.uid, kStream);
        yrtc::AppData::setStreamDisconnectCallback(nullptr);
        const int before = env.log.count("onStreamDisconnect:");
        env.server.sendRtcp(ytesting::Bytes(byeBytes.data(), byeBytes.data() + byeBytes.size()));
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(env.log.count("onStreamDisconnect:"), before);

        // The server falls silent: the path is lost.
        yrtc::AppData::setStreamDisconnectCallback([&](int c, std::string m, std::string s) {
            env.disconnects.push({c, m, s});
        });
        ytesting::RtcMediaServer::IceScript mute;
        mute.answerRequests = false;
        env.server.setIceScript(mute);
        env.server.setSenderReportInterval(0);
        env.server.stopChecks();
        ASSERT_TRUE(env.disconnects.wait(&e, 4s));
        EXPECT_EQ(e.code, -10001);
        EXPECT_EQ(e.message, "pull stream connect disconnected");

        sub.unsubscribe();
        EXPECT_FALSE(speaker.playout->mixer()->MixabilityStatus(sub));
        EXPECT_EQ(env.results.size(), 0u);  // success was reported once

        for (const std::string& line : env.log.lines()) {
            ASSERT_EQ(line.find(clientPwd), std::string::npos) << line;
            ASSERT_EQ(line.find(env.server.pwd()), std::string::npos) << line;
        }
        EXPECT_TRUE(env.log.has("a=ice-ufrag:"));  // the offer and answer were logged, masked
    }
    const Played p = analyse(playedLeft(wav));
    EXPECT_GT(p.last - p.first, 48000u * 3);
    EXPECT_GT(p.tone, 100 * p.other);
    EXPECT_LE(p.longestGapMs, 30);
}

// 5 % loss and 60 ms of jitter towards the client: NetEq conceals, the
// audio receiver asks for the missing packets, the delay stays within the
// audio window.
TEST(KamoSubscribe, LossAndJitterAreConcealed) {
    KamoEnv env;
    yrtc::audioBufferMinMs = 100;
    yrtc::audioBufferMaxMs = 1000;
    ytesting::TempDir dir("kamoloss");
    const std::string wav = dir.file("played.wav");
    ytesting::Impairment path;
    path.lossRate = 0.05;
    path.delayMs = 60;
    path.jitterMs = 60;
    path.seed = 11;
    env.server.setImpairment(ytesting::RtcMediaServer::kToClient, path);
    {
        Speaker speaker(wav);
        yrtc::YaloRtcPullStreamKamo sub;
        speaker.join(sub);
        env.expectResults();
        ASSERT_TRUE(sub.open(kStream, false, false, nullptr));
        ASSERT_TRUE(env.server.waitConnected(5s));
        // The window's minimum is where NetEq and the sync module start.
        EXPECT_EQ(sub.neteqMinimumDelayTarget(), 100);
        sub.withPipeline([](webrtc::NetEq*, YaloRtcPullSyncModule* sync, yrtc::RemoteAudioRtpRtcp*,
                            yrtc::RemoteVideoRtpRtcp*) {
            ASSERT_NE(sync, nullptr);
            EXPECT_EQ(sync->baseTargetDelay(), 100);
        });

        std::atomic<bool> done{false};
        std::atomic<int> maxDelay{0};
        std::thread watch([&] {
            while (!done) {
                maxDelay = std::max(maxDelay.load(), sub.neteqCurrentDelayMs());
                std::this_thread::sleep_for(50ms);
            }
        });
        std::string out;
        const int rc = sendTone(env, 5, &out);
        std::this_thread::sleep_for(500ms);
        done = true;
        watch.join();
        ASSERT_EQ(rc, 0) << out;
        Event e;
        ASSERT_TRUE(env.results.wait(&e, 1s));
        EXPECT_EQ(e.code, 0);
        EXPECT_FALSE(env.server.nackedSequenceNumbers().empty());
        EXPECT_LE(maxDelay.load(), 1000);
        sub.unsubscribe();
        EXPECT_FALSE(speaker.playout->mixer()->MixabilityStatus(sub));
    }
    const Played p = analyse(playedLeft(wav));
    EXPECT_GT(p.last - p.first, 48000u * 4);
    EXPECT_GT(p.tone, 100 * p.other);
    EXPECT_LE(p.longestGapMs, 30);
}

// Signalling keeps failing: unsubscribe ends the tries at once.
TEST(KamoSubscribe, UnsubscribeEndsTheRetries) {
    KamoEnv env;
    env.service->setStickyFault(kPath, ytesting::Fault::withStatus(200, "{\"errNo\":1}"));
    yrtc::YaloRtcPullStreamKamo sub;
    ASSERT_TRUE(sub.open(kStream, false, false, nullptr));
    ASSERT_TRUE(env.service->waitForRequests(kPath, 2, 3s));
    const auto t0 = Clock::now();
    sub.unsubscribe();
    EXPECT_LT(Clock::now() - t0, 2s);
    const size_t count = env.service->requestCount(kPath);
    std::this_thread::sleep_for(1200ms);
    EXPECT_EQ(env.service->requestCount(kPath), count);
    EXPECT_FALSE(sub.pipelineReady());
    EXPECT_TRUE(env.log.has("[YaloRtcPullStream] unsubscribe stream:"));
}

// Unsubscribe while audio flows with losses (so NACKs go out from the
// process thread) and the playout pulls: fifty times over.
TEST(KamoSubscribe, UnsubscribeWhileMediaAndNacksFlow) {
    KamoEnv env;
    ytesting::Impairment lossy;
    lossy.lossRate = 0.2;
    lossy.seed = 5;
    env.server.setImpairment(ytesting::RtcMediaServer::kToClient, lossy);
    const std::vector<ytesting::Bytes> packets = opusRtp(500, env.ids.audioSsrc, env.ids.audioPayloadType);
    ytesting::TempDir dir("kamoteardown");
    Speaker speaker(dir.file("played.wav"));
    std::atomic<bool> stop{false};
    std::thread sender([&] {
        uint32_t n = 0;
        auto next = Clock::now();
        while (!stop) {
            // The clip again and again, numbered on.
            ytesting::Bytes p = packets[n % packets.size()];
            const uint32_t ts = n * 960;
            p[2] = static_cast<uint8_t>(n >> 8);
            p[3] = static_cast<uint8_t>(n);
            for (int i = 0; i < 4; ++i) p[static_cast<size_t>(4 + i)] = static_cast<uint8_t>(ts >> (24 - 8 * i));
            env.server.sendToClient(p);
            ++n;
            next += 5ms;  // four times the real rate: plenty to lose and ask for
            std::this_thread::sleep_until(next);
        }
    });
    int reported = 0, nackedRounds = 0;
    for (int round = 0; round < 50; ++round) {
        auto sub = std::make_unique<yrtc::YaloRtcPullStreamKamo>();
        if (round % 2 == 0) sub->setMixer(speaker.playout->mixer());
        ASSERT_EQ(0, speaker.playout->setMixabilityStatus(sub.get(), true));
        env.expectResults();
        ASSERT_TRUE(sub->open(kStream, false, false, nullptr));
        Event e;
        if (env.results.wait(&e, 3s) && e.code == 0) ++reported;
        // Down while the process thread asks for what was lost.
        const size_t asked = env.server.nackedSequenceNumbers().size();
        const auto deadline = Clock::now() + 1s;
        while (env.server.nackedSequenceNumbers().size() == asked && Clock::now() < deadline)
            std::this_thread::sleep_for(2ms);
        nackedRounds += env.server.nackedSequenceNumbers().size() > asked;
        std::this_thread::sleep_for(std::chrono::milliseconds(round % 3 * 10));
        // Half the rounds the owner takes it out of the mix first, half the
        // subscriber does it itself.
        if (round % 2 == 1) {
            ASSERT_EQ(0, speaker.playout->setMixabilityStatus(sub.get(), false));
        }
        sub->unsubscribe();
        EXPECT_FALSE(speaker.playout->mixer()->MixabilityStatus(*sub));
        sub.reset();
        yrtc::AppData::cancelSubscribeCallback(kStream);
    }
    stop = true;
    sender.join();
    EXPECT_EQ(reported, 50);
    EXPECT_GE(nackedRounds, 45);
}

// The video's minimum playout delay after a sync adjustment: the smaller
// of the current audio delay + 200 ms and the new video target.
TEST(KamoSubscribe, VideoMinimumPlayoutDelayFollowsTheAudio) {
    struct Case {
        int audioNow, videoTarget, expected;
    };
    for (const Case& c : {Case{120, 500, 320}, Case{120, 250, 250}, Case{0, 150, 150}})
        EXPECT_EQ(yrtc::YaloRtcPullStreamKamo::videoMinimumPlayoutDelay(c.audioNow, c.videoTarget), c.expected)
            << c.audioNow << " " << c.videoTarget;
}

}  // namespace
