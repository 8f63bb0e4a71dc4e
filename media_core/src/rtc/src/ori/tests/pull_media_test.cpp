// The first-generation subscriber end to end: ffmpeg sends H.264 (640x360,
// 20 fps) and opus (a 440 Hz sine) through the RTC test media server, which
// relays them with sender reports and answers NACKs (video with RTX, audio
// by sending the packet again); the subscriber decodes, draws into an
// offscreen window (a drawn picture is compared with the source) and plays
// into the audio device's WAV file, and reports its statistics. GStreamer
// sends as a peer that answers the NACKs itself. The first-generation
// publisher is subscribed back through a relay, under loss both ways and
// with its audio late.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

#include "YaloAudioDevice.h"
#include "ori/RemoteAudioTrackOri.h"
#include "ori/RemoteVideoTrackOri.h"
#include "ori/YaloRtcPullStreamOri.h"
#include "platform_os/offscreen_window.h"
#include "push_media_support.h"
#include "common/tests/pcm_checks.h"
#include "ytesting/net.h"
#include "ytesting/peers.h"
#include "ytesting/process.h"
#include "ytesting/rtc_fault_streams.h"
#include "ytesting/rtc_sources.h"
#include "ytesting/temp_dir.h"
#include "ytesting/tone.h"
#include "ytesting/tools.h"

namespace {

using namespace std::chrono_literals;

using pcmcheck::ReadPcm;
using pcmcheck::TonePower;

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Luma PSNR (dB) of two pictures of the same size; 99 when equal.
double LumaPsnr(const uint8_t* a, const uint8_t* b, size_t n) {
    double se = 0;
    for (size_t i = 0; i < n; ++i) {
        const double d = double(a[i]) - double(b[i]);
        se += d * d;
    }
    if (se == 0) return 99;
    return 10 * std::log10(255.0 * 255.0 * double(n) / se);
}

// The best luma PSNR of `y` (w x h, packed) against the first `frames`
// pictures of ffmpeg's testsrc2 at that size and rate, and which picture
// gave it.
double BestPsnrAgainstTestsrc2(const std::vector<uint8_t>& y, int w, int h, int fps, int frames,
                               const std::string& rawPath, int* index) {
    EXPECT_EQ(ytesting::runFfmpeg({"-y", "-f", "lavfi", "-i",
                                   "testsrc2=size=" + std::to_string(w) + "x" + std::to_string(h) +
                                       ":rate=" + std::to_string(fps),
                                   "-frames:v", std::to_string(frames), "-pix_fmt", "yuv420p", "-f", "rawvideo",
                                   rawPath}),
              0);
    const std::vector<uint8_t> raw = ReadFile(rawPath);
    const size_t luma = size_t(w) * size_t(h), picture = luma * 3 / 2;
    double best = 0;
    *index = -1;
    for (size_t i = 0; (i + 1) * picture <= raw.size(); ++i) {
        const double psnr = LumaPsnr(y.data(), raw.data() + i * picture, luma);
        if (psnr > best) {
            best = psnr;
            *index = int(i);
        }
    }
    return best;
}

// The subscribe result; under load the source may start later than the
// no-media limit after the connection, so a -405 may come first: then the
// first media must still give 0.
void ExpectSubscribed(pushtest::ResultQueue& results) {
    pushtest::Result r;
    ASSERT_TRUE(results.wait(&r, 1s));
    if (r.code == -405) {
        ASSERT_TRUE(results.wait(&r, 1s));
    }
    EXPECT_EQ(r.code, 0) << r.message;
}

struct MediaCase {
    const char* name;
    ytesting::Impairment toClient;
    int minDrawnPercent;
    const char* x264Extra = "";  // ":aud=1": key pictures open with STAP-A[AUD, SPS, PPS], the IDR in FU-A
    bool gstreamer = false;      // GStreamer's payloader aggregating until the first slice, not ffmpeg's
};

class PullMediaFfmpeg : public ::testing::TestWithParam<MediaCase> {};

ytesting::Impairment Lossy() {
    ytesting::Impairment i;
    i.lossRate = 0.05;
    i.jitterMs = 40;
    i.reorderRate = 0.02;
    i.seed = 7;
    return i;
}

ytesting::Impairment RandomLoss5() {
    ytesting::Impairment i;
    i.lossRate = 0.05;
    i.seed = 7;
    return i;
}

INSTANTIATE_TEST_SUITE_P(Paths, PullMediaFfmpeg,
                         ::testing::Values(MediaCase{"clean", ytesting::Impairment(), 98},
                                           MediaCase{"loss_jitter_reorder", Lossy(), 90},
                                           MediaCase{"aud_clean", ytesting::Impairment(), 99, ":aud=1"},
                                           MediaCase{"aud_loss5", RandomLoss5(), 95, ":aud=1"},
                                           MediaCase{"gst_aud_loss5", RandomLoss5(), 95, ":aud=1", true},
                                           MediaCase{"gst_aud_clean", ytesting::Impairment(), 99, ":aud=1", true}),
                         [](const ::testing::TestParamInfo<MediaCase>& i) { return std::string(i.param.name); });

TEST_P(PullMediaFfmpeg, StreamIsDrawnAndPlayed) {
    const MediaCase& param = GetParam();
    pushtest::PushEnv env;
    env.server->setImpairment(ytesting::RtcMediaServer::kToClient, param.toClient);
    ytesting::TempDir dir("pullmedia");
    IYaloAudioDevice* dev = getYaloAudioDevice();
    ASSERT_TRUE(dev->init(nullptr, nullptr, 1, 0));
    const std::string wav = dir.file("played.wav");
    ASSERT_TRUE(dev->setPlayoutWavFile(wav.c_str()));

    const auto offer = env.server->offer();
    env.server->addSourceMapping(96, offer.videoPayloadType, offer.videoSsrc);
    env.server->addSourceMapping(97, offer.audioPayloadType, offer.audioSsrc);
    env.server->setRtx(offer.videoSsrc, offer.videoRtxSsrc, offer.videoRtxPayloadType);
    env.server->setResend(offer.audioSsrc);
    env.server->setSenderReportInterval(1000);

    const int kSeconds = 6, kFps = 20, kSampleAt = 60;
    std::mutex m;
    int drawn = 0, wrongSize = 0;
    std::vector<uint8_t> sampled;  // the luma of the kSampleAt-th drawn picture
    env.config->renderVideoFormat = 1;
    env.config->videoRenderCallback = [&](uint8_t** planes, int*, std::string, int w, int h, int* strides,
                                          yrtc::VideoPixelFormat) {
        std::lock_guard<std::mutex> lock(m);
        ++drawn;
        wrongSize += (w != 640 || h != 360);
        if (drawn != kSampleAt || w != 640 || h != 360) return;
        for (int row = 0; row < h; ++row) sampled.insert(sampled.end(), planes[0] + row * strides[0], planes[0] + row * strides[0] + w);
    };
    std::string clip;
    if (param.gstreamer) {
        clip = dir.file("clip.mkv");
        std::string out;
        ASSERT_EQ(0, ytesting::runFfmpeg({"-v", "error", "-f", "lavfi", "-i",
                                          "testsrc2=size=640x360:rate=" + std::to_string(kFps), "-t",
                                          std::to_string(kSeconds), "-c:v", "libx264", "-profile:v", "baseline",
                                          "-preset", "ultrafast", "-tune", "zerolatency", "-x264-params",
                                          std::string("keyint=40:repeat-headers=1") + param.x264Extra, clip},
                                         &out))
            << out;
    }
    const platform_os::WindowHandle window = platform_os::createOffscreenWindow(320, 180);
    pushtest::Observer observer;
    int audioDecoded = 0;
    {
        yrtc::YaloRtcPullStreamOri sub(0, 0);
        // Every second: whole-second rates need no division.
        sub.setStatisticsObserver(&observer, 1000);
        yrtc::AppData::postCallback("e1", [&](int c, std::string msg, std::string) {
            env.published.push({c, msg, ""});
        });
        ASSERT_TRUE(sub.subscribe("e1", platform_os::windowHandleToPointer(window), false));
        ASSERT_TRUE(env.server->waitConnected(5s));

        const std::string dest = "rtp://127.0.0.1:" + std::to_string(env.server->sourcePort());
        std::string out;
        const std::string x264 = std::string("keyint=40:repeat-headers=1") + param.x264Extra;
        int rc = 0;
        if (param.gstreamer) {
            // The pictures come from GStreamer's payloader (an ffmpeg clip
            // sent in real time), the sound from ffmpeg.
            ytesting::ChildProcess video;
            video.start("gst-launch-1.0", {"-q", "filesrc", "location=" + clip, "!", "matroskademux", "!", "h264parse",
                                           "!", "rtph264pay", "aggregate-mode=zero-latency", "config-interval=-1",
                                           "mtu=1200", "pt=96", "!", "udpsink", "host=127.0.0.1",
                                           "port=" + std::to_string(env.server->sourcePort()), "sync=true"});
            rc = ytesting::runFfmpeg({"-re", "-f", "lavfi", "-t", std::to_string(kSeconds), "-i",
                                      "sine=frequency=440:sample_rate=48000", "-c:a", "libopus", "-ac", "1",
                                      "-payload_type", "97", "-f", "rtp", dest},
                                     &out, 30s);
            std::this_thread::sleep_for(300ms);  // the clip's last pictures
            video.stop();
        } else {
            rc = ytesting::runFfmpeg(
                {"-re", "-f", "lavfi", "-t", std::to_string(kSeconds), "-i",
                 "testsrc2=size=640x360:rate=" + std::to_string(kFps), "-re", "-f", "lavfi", "-t",
                 std::to_string(kSeconds), "-i", "sine=frequency=440:sample_rate=48000", "-map", "0:v", "-c:v",
                 "libx264", "-profile:v", "baseline", "-preset", "ultrafast", "-tune", "zerolatency", "-x264-params",
                 x264, "-payload_type", "96", "-f", "rtp", dest, "-map", "1:a", "-c:a", "libopus", "-ac", "1",
                 "-payload_type", "97", "-f", "rtp", dest},
                &out, 30s);
        }
        ASSERT_EQ(rc, 0) << out;
        ExpectSubscribed(env.published);
        // What is still buffered plays out; then the seconds without media
        // count as breaks.
        std::this_thread::sleep_for(2500ms);
        audioDecoded = sub.audioTrack()->decodedCount();
        EXPECT_GE(sub.videoTrack()->renderersBuilt(), 1);
        EXPECT_EQ(sub.videoTrack()->rendererCount(), 1);
        // Once the audio stops, frames ahead of its last position stay
        // queued up to the backlog the lip-sync rule tolerates (500 ms).
        const int held = static_cast<int>(sub.videoTrack()->queuedFrames());
        EXPECT_LE(held, 500 / yrtc::RemoteVideoTrackOri::kFrameBacklogMs);
        sub.close();
        std::lock_guard<std::mutex> lock(m);
        std::printf("pictures drawn %d, held %d of %d\n", drawn, held, kSeconds * kFps);
        EXPECT_GE(drawn + held, kSeconds * kFps * param.minDrawnPercent / 100) << "drawn " << drawn << ", held " << held;
        if (param.toClient.lossRate > 0) {
            // Losses were asked for and repaired with RTX.
            EXPECT_FALSE(env.server->nackedSequenceNumbers().empty());
            EXPECT_GT(env.server->stats().rtxSent, 0);
        }
        EXPECT_EQ(wrongSize, 0);
    }
    platform_os::destroyOffscreenWindow(window);
    env.config->videoRenderCallback = nullptr;
    ASSERT_TRUE(dev->setPlayoutWavFile(nullptr));
    dev->release();

    // The played audio holds the 440 Hz tone.
    const std::vector<int16_t> pcm = ReadPcm(wav, dir.file("played.raw"));
    ASSERT_GT(pcm.size(), 48000u * 3);
    const double tone = TonePower(pcm, 440), other = TonePower(pcm, 1000);
    EXPECT_GT(tone, 100 * other);

    // A drawn picture is the source's, closely.
    ASSERT_EQ(sampled.size(), size_t(640 * 360));
    int index = -1;
    const double psnr = BestPsnrAgainstTestsrc2(sampled, 640, 360, kFps, kSeconds * kFps, dir.file("src.yuv"), &index);
    std::printf("drawn picture %d is source picture %d at %.1f dB\n", kSampleAt, index, psnr);
    EXPECT_GT(psnr, 30) << "source picture " << index;

    std::lock_guard<std::mutex> lock(observer.mutex);
    const std::vector<yrtc::PushStreamStatistics>& reports = observer.reports;
    // 20 ms opus packets: at most 2 % of them missing, lost ones repaired.
    for (const auto& report : reports) audioDecoded += report.audioDecodeRate;
    const int audioSent = kSeconds * 1000 / 20;
    std::printf("audio frames decoded %d of %d; %zu reports\n", audioDecoded, audioSent, reports.size());
    // Pictures received / decoded / drawn each second, to place a shortfall.
    std::string perSecond;
    for (const auto& report : reports)
        perSecond += " " + std::to_string(report.videoFps) + "/" + std::to_string(report.videoDecodeFps) + "/" +
                     std::to_string(report.videoRenderFps);
    std::printf("video pictures received/decoded/drawn per second:%s\n", perSecond.c_str());
    EXPECT_GE(audioDecoded, audioSent * 98 / 100);
    EXPECT_LE(audioDecoded, audioSent + 2);
    // Seconds 3 to 5 of the stream (the first ones hold the start-up
    // burst): the rates of one second each (a count that is never zeroed
    // would grow report by report).
    ASSERT_GE(reports.size(), 8u);
    for (size_t i = 2; i < 5; ++i) {
        const yrtc::PushStreamStatistics& r = reports[i];
        SCOPED_TRACE("report " + std::to_string(i));
        // (repairs under loss can bunch a second's pictures into the next)
        const bool clean = param.toClient.lossRate == 0;
        const int videoLow = clean ? 8 : 1, audioLow = clean ? 30 : 1;
        EXPECT_GE(r.videoFps, videoLow);
        EXPECT_LE(r.videoFps, 32);
        EXPECT_GE(r.videoDecodeFps, videoLow);
        EXPECT_LE(r.videoDecodeFps, 32);
        EXPECT_GE(r.videoRenderFps, videoLow);
        EXPECT_LE(r.videoRenderFps, 32);
        EXPECT_GE(r.audioPacketRate, audioLow);
        EXPECT_LE(r.audioPacketRate, 75);
        EXPECT_GE(r.audioDecodeRate, audioLow);
        EXPECT_LE(r.audioDecodeRate, 75);
        EXPECT_GT(r.videoKbps, 0);
        EXPECT_GT(r.audioKbps, 0);
        if (clean) {
            EXPECT_EQ(r.videoStallSeconds, 0);
            EXPECT_EQ(r.audioStallSeconds, 0);
        }
    }
    // The last second, long after the stream ended: nothing received or
    // decoded, and one break of each kind.
    const yrtc::PushStreamStatistics& last = reports.back();
    EXPECT_EQ(last.videoFps, 0);
    EXPECT_EQ(last.videoDecodeFps, 0);
    EXPECT_EQ(last.audioPacketRate, 0);
    EXPECT_EQ(last.audioDecodeRate, 0);
    EXPECT_EQ(last.videoStallSeconds, 1);
    EXPECT_EQ(last.audioStallSeconds, 1);
}

// ffmpeg's framecrc sum (Adler-32 begun at 0) of a luma plane, row by row.
uint32_t LumaAdler32(const uint8_t* y, int w, int h, int stride) {
    uint32_t a = 0, b = 0;
    for (int row = 0; row < h; ++row)
        for (int x = 0; x < w; ++x) {
            a = (a + y[row * stride + x]) % 65521;
            b = (b + a) % 65521;
        }
    return (b << 16) | a;
}

// The luma sum of each picture of `clip` as ffmpeg decodes it whole: a
// picture drawn with a slice missing or broken has another.
std::map<uint32_t, int> ReferenceLumaSums(const std::vector<ytesting::AccessUnit>& clip, const ytesting::TempDir& dir) {
    const std::string es = dir.file("clip.h264"), sums = dir.file("clip.crc");
    {
        std::ofstream out(es, std::ios::binary);
        for (const auto& unit : clip)
            for (const auto& nal : unit.nals) {
                out.write("\0\0\0\1", 4);
                out.write(reinterpret_cast<const char*>(nal.data()), std::streamsize(nal.size()));
            }
    }
    std::string log;
    EXPECT_EQ(0, ytesting::runFfmpeg({"-v", "error", "-y", "-f", "h264", "-i", es, "-vf", "extractplanes=y", "-f",
                                      "framecrc", sums},
                                     &log))
        << log;
    std::map<uint32_t, int> index;
    std::ifstream in(sums);
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        const size_t x = line.rfind("0x");
        if (x == std::string::npos) continue;
        index.emplace(static_cast<uint32_t>(std::stoul(line.substr(x), nullptr, 16)), n++);
    }
    EXPECT_EQ(n, int(clip.size())) << log;
    return index;
}

// What the subscriber drew of the four-slice clip, each picture checked
// against the clip decoded whole.
struct CleanPictures {
    std::map<uint32_t, int> reference;
    std::mutex m;
    std::set<int> clean;  // clip indices drawn exactly as decoded whole
    int unclean = 0;      // drawn pictures that match none
    int held = 0;         // queued in the track, not drawn, at the end
    size_t nacked = 0;
    int rtx = 0;

    void drawn(uint8_t** planes, int w, int h, int* strides) {
        const uint32_t sum = LumaAdler32(planes[0], w, h, strides[0]);
        std::lock_guard<std::mutex> lock(m);
        const auto it = reference.find(sum);
        if (it == reference.end())
            ++unclean;
        else
            clean.insert(it->second);
    }
    int cleanFrom(int first) {
        std::lock_guard<std::mutex> lock(m);
        return int(std::count_if(clean.begin(), clean.end(), [&](int i) { return i >= first; }));
    }
    std::string missingFrom(int first) {
        std::lock_guard<std::mutex> lock(m);
        std::string out;
        for (int i = first; i < 120; ++i)
            if (!clean.count(i)) out += " " + std::to_string(i);
        return out;
    }
};

// Subscribes the first-generation subscriber to the offer's video, lets
// `send` send the four-slice clip (ytesting::sendFaultStream or
// ytesting::sendDisturbedStream) and records what was drawn.
void SubscribeToTheFourSliceClip(ytesting::StreamFault fault, CleanPictures* out,
                                 const std::function<ytesting::SentFaultStream(ytesting::RtcMediaServer&,
                                                                                const ytesting::FaultStream&)>& send) {
    const std::vector<ytesting::AccessUnit>& clip = ytesting::fourSliceClip();
    ASSERT_EQ(clip.size(), 120u);
    static const std::map<uint32_t, int> reference = [&] {
        ytesting::TempDir dir("pullsliced");
        return ReferenceLumaSums(clip, dir);
    }();
    out->reference = reference;
    pushtest::PushEnv env;
    const auto offer = env.server->offer();
    ytesting::FaultStream stream;
    stream.fault = fault;
    stream.videoSsrc = offer.videoSsrc;
    stream.rtxSsrc = offer.videoRtxSsrc;
    stream.payloadType = offer.videoPayloadType;
    env.server->setRtx(offer.videoSsrc, offer.videoRtxSsrc, offer.videoRtxPayloadType);
    ytesting::prepareFaultStream(*env.server, stream);
    env.config->renderVideoFormat = 1;
    env.config->videoRenderCallback = [&](uint8_t** planes, int*, std::string, int w, int h, int* strides,
                                          yrtc::VideoPixelFormat) { out->drawn(planes, w, h, strides); };
    const platform_os::WindowHandle window = platform_os::createOffscreenWindow(320, 180);
    {
        yrtc::YaloRtcPullStreamOri sub(0, 0);
        yrtc::AppData::postCallback("e1", [&](int c, std::string msg, std::string) { env.published.push({c, msg, ""}); });
        ASSERT_TRUE(sub.subscribe("e1", platform_os::windowHandleToPointer(window), false));
        ASSERT_TRUE(env.server->waitConnected(5s));
        std::this_thread::sleep_for(200ms);
        const ytesting::SentFaultStream sent = send(*env.server, stream);
        if (fault == ytesting::StreamFault::kWithheldKeySlice || fault == ytesting::StreamFault::kLateBeforeKey) {
            EXPECT_EQ(sent.withheld, 1);
        }
        std::this_thread::sleep_for(1500ms);
        out->held = static_cast<int>(sub.videoTrack()->queuedFrames());
        sub.close();
    }
    platform_os::destroyOffscreenWindow(window);
    env.config->videoRenderCallback = nullptr;
    out->nacked = env.server->nackedSequenceNumbers().size();
    out->rtx = env.server->stats().rtxSent;
}

struct SlicedCase {
    const char* name;
    ytesting::StreamFault fault;
    int minDrawn;  // of 120
};

class PullMediaSliced : public ::testing::TestWithParam<SlicedCase> {};

INSTANTIATE_TEST_SUITE_P(Slices, PullMediaSliced,
                         ::testing::Values(SlicedCase{"withheld_key_slice", ytesting::StreamFault::kWithheldKeySlice, 119},
                                           SlicedCase{"loss5", ytesting::StreamFault::kRandomLoss, 117},
                                           SlicedCase{"padding_probes", ytesting::StreamFault::kPaddingProbes, 119},
                                           SlicedCase{"late_before_key", ytesting::StreamFault::kLateBeforeKey, 120}),
                         [](const ::testing::TestParamInfo<SlicedCase>& i) { return std::string(i.param.name); });

// Every picture in four slices on the offer's video SSRC
// (ytesting::sendFaultStream): the first packet of the first slice of key
// picture 40 withheld and answered by RTX; 5 % random loss; a padding-only
// packet after every tenth picture; or the last packet of the picture
// before key picture 80 withheld and its repair held until the key picture
// is in. The pictures drawn are the clip's pictures decoded whole.
TEST_P(PullMediaSliced, PicturesOfFourSlicesAreDrawn) {
    const SlicedCase& param = GetParam();
    CleanPictures drawn;
    SubscribeToTheFourSliceClip(param.fault, &drawn, [](ytesting::RtcMediaServer& server, const ytesting::FaultStream& s) {
        return ytesting::sendFaultStream(server, s, ytesting::fourSliceClip());
    });
    std::printf("%s: pictures drawn whole %zu, drawn broken %d, held %d of 120; nacked %zu, rtx %d\n", param.name,
                drawn.clean.size(), drawn.unclean, drawn.held, drawn.nacked, drawn.rtx);
    EXPECT_EQ(drawn.unclean, 0) << "pictures drawn without all their slices";
    EXPECT_GE(int(drawn.clean.size()) + drawn.held, param.minDrawn);
    EXPECT_LE(int(drawn.clean.size()) + drawn.held, 120);
}

struct DisturbedCase {
    const char* name;
    int strayBeforePicture;
    int strayAhead;
    int withheldPicture;
    int withheldPacket;
    int rtxDelayMs;
};

class PullMediaDisturbed : public ::testing::TestWithParam<DisturbedCase> {};

INSTANTIATE_TEST_SUITE_P(
    Strays, PullMediaDisturbed,
    ::testing::Values(
        // A packet numbered 5,000 ahead, then the second packet of picture
        // 25 lost: the loss is still asked for and repaired.
        DisturbedCase{"stray_far_ahead_then_loss", 20, 5000, 25, 1, 0},
        // A packet whose slot the stream reaches 100 numbers later.
        DisturbedCase{"stray_on_a_later_slot", 20, 3 * 2048 + 100, -1, 0, 0},
        // The first or the second packet of the picture before key picture
        // 80 repaired after the key picture came.
        DisturbedCase{"first_before_key_late", -1, 0, 79, 0, 40},
        DisturbedCase{"middle_before_key_late", -1, 0, 79, 1, 40}),
    [](const ::testing::TestParamInfo<DisturbedCase>& i) { return std::string(i.param.name); });

TEST_P(PullMediaDisturbed, EveryPictureIsDrawnWhole) {
    const DisturbedCase& param = GetParam();
    ytesting::StreamDisturbance d;
    d.strayBeforePicture = param.strayBeforePicture;
    d.strayAhead = param.strayAhead;
    d.withheldPicture = param.withheldPicture;
    d.withheldPacket = param.withheldPacket;
    d.rtxDelayMs = param.rtxDelayMs;
    CleanPictures drawn;
    int withheld = 0;
    SubscribeToTheFourSliceClip(ytesting::StreamFault::kNone, &drawn,
                                [&](ytesting::RtcMediaServer& server, const ytesting::FaultStream& s) {
                                    auto sent = ytesting::sendDisturbedStream(server, s, ytesting::fourSliceClip(), d);
                                    withheld = sent.withheld;
                                    return sent;
                                });
    std::printf("%s: pictures drawn whole %zu, drawn broken %d, held %d of 120; nacked %zu, rtx %d\n", param.name,
                drawn.clean.size(), drawn.unclean, drawn.held, drawn.nacked, drawn.rtx);
    EXPECT_EQ(withheld, param.withheldPicture >= 0 ? 1 : 0);
    if (param.withheldPicture >= 0) { EXPECT_GE(drawn.rtx, 1); }
    EXPECT_EQ(drawn.unclean, 0);
    EXPECT_EQ(int(drawn.clean.size()) + drawn.held, 120);
}

// Live heap bytes of the process (the sanitizer's count when built with it:
// its quarantine keeps freed blocks resident).
size_t LiveHeapBytes() {
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

// 10 s of random-numbered packets at 20,000 a second on the video SSRC
// after picture 39: the subscriber's heap stays within 100 MB of where it
// was, and from key picture 40 on every picture is drawn whole.
TEST(PullMediaFlood, RandomNumberedFloodLeavesMemoryBoundedAndThePicturesAfterIt) {
    const std::vector<ytesting::AccessUnit>& clip = ytesting::fourSliceClip();
    ASSERT_TRUE(clip[40].idr);
    std::atomic<size_t> before{0}, peak{0};
    std::atomic<bool> sampling{true};
    std::thread sampler([&] {
        while (sampling.load()) {
            if (before.load() != 0) {
                const size_t now = LiveHeapBytes();
                size_t seen = peak.load();
                while (now > seen && !peak.compare_exchange_weak(seen, now)) {}
            }
            std::this_thread::sleep_for(50ms);
        }
    });
    ytesting::StreamDisturbance d;
    d.floodBeforePicture = 40;
    d.onFloodStart = [&] { before = LiveHeapBytes(); };
    size_t afterFlood = 0;
    d.onFloodEnd = [&] { afterFlood = LiveHeapBytes(); };
    CleanPictures drawn;
    SubscribeToTheFourSliceClip(ytesting::StreamFault::kNone, &drawn,
                                [&](ytesting::RtcMediaServer& server, const ytesting::FaultStream& s) {
                                    return ytesting::sendDisturbedStream(server, s, clip, d);
                                });
    sampling = false;
    sampler.join();
    const double mb = 1024.0 * 1024.0;
    std::printf("resident %.1f MB at the end; heap before the flood %.1f MB, at its end %.1f MB, peak %.1f MB; pictures from key picture 40 "
                "drawn whole %d of 80 (held %d), drawn broken %d; not drawn:%s\n",
                double(ytesting::peakResidentBytes()) / mb, double(before.load()) / mb, double(afterFlood) / mb, double(peak.load()) / mb, drawn.cleanFrom(40),
                drawn.held, drawn.unclean, drawn.missingFrom(40).c_str());
    ASSERT_GT(before.load(), 0u);
    EXPECT_LT(double(peak.load()), double(before.load()) + 100 * mb);
    EXPECT_EQ(drawn.cleanFrom(40) + drawn.held, 80);
}

// GStreamer's rtpbin sends H.264 on the offer's SSRC and payload type and
// answers the subscriber's NACKs itself with rtprtxsend on the offer's RTX
// SSRC and payload type; the server only relays, losing 5 % on the way.
TEST(PullMediaOri, GStreamerSenderRepairsTheLossesItself) {
    pushtest::PushEnv env;
    ytesting::Impairment loss;
    loss.lossRate = 0.05;
    loss.seed = 11;
    env.server->setImpairment(ytesting::RtcMediaServer::kToClient, loss);
    const auto offer = env.server->offer();
    env.server->clearRtx(offer.videoSsrc);
    env.server->addSourceMapping(offer.videoPayloadType, offer.videoPayloadType, offer.videoSsrc);
    env.server->addSourceMapping(offer.videoRtxPayloadType, offer.videoRtxPayloadType, offer.videoRtxSsrc);
    const uint16_t feedbackPort = ytesting::freeUdpPort();
    env.server->setSourceRtcpReturn(feedbackPort);

    std::mutex m;
    int drawn = 0, wrongSize = 0;
    env.config->renderVideoFormat = 1;
    env.config->videoRenderCallback = [&](uint8_t**, int*, std::string, int w, int h, int*, yrtc::VideoPixelFormat) {
        std::lock_guard<std::mutex> lock(m);
        ++drawn;
        wrongSize += (w != 320 || h != 240);
    };
    const int kFrames = 150;  // 5 s at 30 frames/s
    ytesting::ToolResult sent;
    {
        yrtc::YaloRtcPullStreamOri sub(0, 0);
        yrtc::AppData::postCallback("g1", [&](int c, std::string msg, std::string) {
            env.published.push({c, msg, ""});
        });
        ASSERT_TRUE(sub.subscribe("g1", nullptr, false));
        ASSERT_TRUE(env.server->waitConnected(5s));
        sent = ytesting::runRtpbin({"send", "127.0.0.1", std::to_string(env.server->sourcePort()),
                                    std::to_string(env.server->sourcePort()), std::to_string(feedbackPort),
                                    std::to_string(offer.videoSsrc), std::to_string(offer.videoPayloadType),
                                    std::to_string(offer.videoRtxSsrc), std::to_string(offer.videoRtxPayloadType),
                                    std::to_string(kFrames)});
        ASSERT_EQ(sent.status, 0) << sent.output;
        ExpectSubscribed(env.published);
        std::this_thread::sleep_for(500ms);
        sub.close();
    }
    env.config->videoRenderCallback = nullptr;
    std::lock_guard<std::mutex> lock(m);
    std::printf("drawn %d of %d; %s", drawn, kFrames, sent.output.c_str());
    // 146 of the 150 alone, 139 once beside other test runs
    EXPECT_GE(drawn, kFrames * 90 / 100);
    EXPECT_EQ(wrongSize, 0);
    // The repairs were the sender's: the server made none.
    EXPECT_FALSE(env.server->nackedSequenceNumbers().empty());
    EXPECT_GT(ytesting::outputValue(sent.output, "rtx-sent"), 0) << sent.output;
    EXPECT_EQ(env.server->stats().rtxSent, 0);
}

// tshark on the subscriber's leg: every sender report the server relayed
// (but one arriving as the subscriber closes) is answered by a receiver report naming it (last SR) with an extended
// report carrying the receiver's reference time.
void CheckEverySrAnswered(const std::string& pcap, int serverPort) {
    const std::vector<std::string> asRtcp = {"-d", "udp.port==" + std::to_string(serverPort) + ",rtcp"};
    const auto srs = ytesting::tsharkFields(pcap, "rtcp.pt == 200 && udp.srcport == " + std::to_string(serverPort),
                                            {"rtcp.timestamp.ntp.msw", "rtcp.timestamp.ntp.lsw"}, asRtcp);
    const auto rrs = ytesting::tsharkFields(pcap, "rtcp.pt == 201 && udp.dstport == " + std::to_string(serverPort),
                                            {"rtcp.ssrc.lsr", "rtcp.xr.bt"}, asRtcp);
    std::printf("%zu sender reports relayed, %zu receiver reports back\n", srs.size(), rrs.size());
    ASSERT_GE(srs.size(), 2u);
    std::set<uint32_t> answered;  // last-SR values of reports that came with an RRTR
    for (const auto& row : rrs) {
        ASSERT_EQ(row.size(), 2u);
        std::istringstream types(row[1]), lsrs(row[0]);
        std::string item;
        bool rrtr = false;
        while (std::getline(types, item, ',')) rrtr |= item == "4";
        if (!rrtr) continue;
        while (std::getline(lsrs, item, ','))
            if (!item.empty()) answered.insert(static_cast<uint32_t>(std::stoul(item, nullptr, 0)));
    }
    // The last one may reach the subscriber as it closes.
    for (size_t i = 0; i + 1 < srs.size(); ++i) {
        const auto& row = srs[i];
        ASSERT_EQ(row.size(), 2u);
        const uint32_t msw = static_cast<uint32_t>(std::stoul(row[0], nullptr, 0));
        const uint32_t lsw = static_cast<uint32_t>(std::stoul(row[1], nullptr, 0));
        const uint32_t middle = (msw << 16) | (lsw >> 16);
        EXPECT_TRUE(answered.count(middle)) << "sender report " << i << " of " << srs.size() << " not answered";
    }
}

// The first-generation publisher's synthetic sources come back through a
// relaying server to a subscriber in the same process.
struct BackCase {
    const char* name;
    double lossRate;  // each way on both legs
    int audioLateMs;  // audio held back on the subscriber's leg
    uint32_t audioTsOffset;  // added to the audio's RTP time on the subscriber's leg
};

class PullMediaBack : public ::testing::TestWithParam<BackCase> {};

INSTANTIATE_TEST_SUITE_P(Paths, PullMediaBack,
                         ::testing::Values(BackCase{"clean", 0, 0, 0}, BackCase{"loss_both_ways", 0.03, 0, 0},
                                           BackCase{"audio_late", 0, 300, 0},
                                           // The audio's RTP time wraps 3 s after the publisher's first block.
                                           BackCase{"audio_wrap", 0, 0, 0u - 3u * 48000u}),
                         [](const ::testing::TestParamInfo<BackCase>& i) { return std::string(i.param.name); });

TEST_P(PullMediaBack, PublisherIsSubscribedBackThroughTheRelay) {
    const BackCase& param = GetParam();
    pushtest::PushEnv env;
    ytesting::TempDir dir("pubsub");
    ytesting::RtcMediaServer subServer;
    pushtest::routeAnswersToTwoServers(env, subServer, param.lossRate, 21);
    IYaloAudioDevice* dev = getYaloAudioDevice();
    ASSERT_TRUE(dev->init(nullptr, nullptr, 1, 0));
    const std::string wav = dir.file("played.wav");
    ASSERT_TRUE(dev->setPlayoutWavFile(wav.c_str()));

    ytesting::SyntheticVideoSource camera(640, 360, 20);
    ytesting::SyntheticAudioSource mic(48000, 1);
    pushtest::useSyntheticSources(env, &camera, &mic);
    env.config->renderVideoFormat = 1;
    std::mutex m;
    std::vector<int64_t> numbers;
    env.config->videoRenderCallback = [&](uint8_t** planes, int*, std::string, int w, int h, int* strides,
                                          yrtc::VideoPixelFormat) {
        const int64_t n = webrtc::videocapturemodule::ReadSyntheticPictureNumber(planes[0], strides[0], w, h);
        std::lock_guard<std::mutex> lock(m);
        numbers.push_back(n);
    };
    std::vector<ytesting::Bytes> sideInfo;
    yrtc::AppData::setMediaSideInfoCallback([&](std::string, const uint8_t* d, int n) {
        std::lock_guard<std::mutex> lock(m);
        sideInfo.emplace_back(d, d + n);
    });

    yrtc::YaloRtcPushStreamOri pub(0, false);
    ASSERT_TRUE(env.publish(pub));
    env.server->relayTo(subServer);
    subServer.publishPlayerOfferTo(*env.signalling);
    if (param.audioLateMs) subServer.setExtraDelay(env.server->clientSsrcs().audio, param.audioLateMs);
    if (param.audioTsOffset) subServer.setTimestampOffset(env.server->clientSsrcs().audio, param.audioTsOffset);
    const bool plain = param.lossRate == 0 && !param.audioLateMs && !param.audioTsOffset;
    const std::string pcap = dir.file("sub.pcap");
    if (plain) subServer.startCapture(pcap);
    // Each picture as the decode thread lets it go: its time against the
    // audio's play position (both in the publisher's capture milliseconds).
    std::vector<int64_t> aheadOfAudio;
    const int64_t audioShiftMs = std::llround(param.audioTsOffset / 48.0);
    int32_t lastPictureMs = 0;
    {
        yrtc::YaloRtcPullStreamOri sub(0, 0);
        yrtc::AppData::setVideoFrameCallback([&](std::string, const void*, int32_t, int32_t timestampMs) {
            yrtc::RemoteAudioTrackOri* audio = sub.audioTrack();
            const int64_t position = audio ? audio->playPosition(nullptr) : 0;
            std::lock_guard<std::mutex> lock(m);
            lastPictureMs = timestampMs;
            // Audio moved by the server is compared at its own origin.
            if (position != 0) aheadOfAudio.push_back(int64_t(timestampMs) - position + audioShiftMs);
        });
        yrtc::AppData::postCallback("u1", [&](int c, std::string msg, std::string) {
            env.published.push({c, msg, ""});
        });
        ASSERT_TRUE(sub.subscribe("u1", nullptr, false));
        pushtest::Result r;
        ASSERT_TRUE(env.published.wait(&r, 8s));
        EXPECT_EQ(r.code, 0) << r.message;
        // The first media may be audio: side information rides on pictures,
        // so it is sent once they are shown.
        for (int i = 0; i < 500; ++i) {
            {
                std::lock_guard<std::mutex> lock(m);
                if (!numbers.empty()) break;
            }
            std::this_thread::sleep_for(10ms);
        }
        std::vector<ytesting::Bytes> sent;
        for (int i = 0; i < 5; ++i) {
            ytesting::Bytes item = {0x10, static_cast<uint8_t>(i), 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x7F};
            sent.push_back(item);
            ASSERT_TRUE(pub.sendMediaSideInfo(item.data(), static_cast<int>(item.size())));
            std::this_thread::sleep_for(200ms);
        }
        std::this_thread::sleep_for(3s);
        yrtc::AppData::setVideoFrameCallback(nullptr);
        sub.close();
        pub.stop();
        if (plain) {
            subServer.stopCapture();
            CheckEverySrAnswered(pcap, subServer.port());
        }
        std::lock_guard<std::mutex> lock(m);
        EXPECT_EQ(sideInfo, sent);
        ASSERT_GE(numbers.size(), 40u);
        for (size_t i = 1; i < numbers.size(); ++i) EXPECT_GT(numbers[i], numbers[i - 1]) << i;
        // Nearly every picture the camera handed out between the first and
        // the last drawn came (a loaded machine's camera skips numbers).
        // With the losses 83 to 100 %: a packet lost with its
        // retransmission, or a NACK lost, costs the pictures up to the next
        // key picture.
        const int handedOut = camera.handedOutIn(numbers.front(), numbers.back());
        std::printf("drawn %zu of %d pictures handed out (numbers %lld to %lld)\n", numbers.size(), handedOut,
                    static_cast<long long>(numbers.front()), static_cast<long long>(numbers.back()));
        EXPECT_GE(double(numbers.size()), (param.lossRate > 0 ? 0.75 : 0.95) * double(handedOut));
        if (param.lossRate > 0) {
            // Losses on the way were asked for and repaired by the publisher.
            EXPECT_FALSE(subServer.nackedSequenceNumbers().empty());
            EXPECT_GT(env.server->stats().datagramsBySsrc[env.server->clientSsrcs().videoRtx], 0);
        } else {
            // Lip sync: after the first second the pictures go out within
            // 100 ms of the audio either way (late audio makes them wait for
            // it, up to the backlog the rule allows).
            ASSERT_GT(aheadOfAudio.size(), 40u);
            std::vector<int64_t> settled(aheadOfAudio.begin() + 20, aheadOfAudio.end());
            std::sort(settled.begin(), settled.end());
            const size_t inStep = size_t(
                std::count_if(settled.begin(), settled.end(), [](int64_t d) { return d >= -100 && d <= 100; }));
            std::printf("picture ahead of the audio: median %lld ms (%lld to %lld), %zu of %zu within 100 ms\n",
                        static_cast<long long>(settled[settled.size() / 2]), static_cast<long long>(settled.front()),
                        static_cast<long long>(settled.back()), inStep, settled.size());
            EXPECT_GE(inStep, settled.size() * 9 / 10);
            // The wrap came while the pictures were measured.
            if (param.audioTsOffset) { EXPECT_GT(lastPictureMs, 3500); }
        }
    }
    yrtc::AppData::setMediaSideInfoCallback(nullptr);
    env.config->videoRenderCallback = nullptr;
    ASSERT_TRUE(dev->setPlayoutWavFile(nullptr));
    dev->release();
    const std::vector<int16_t> pcm = ReadPcm(wav, dir.file("played.raw"));
    ASSERT_GT(pcm.size(), 48000u);
    EXPECT_GT(TonePower(pcm, 440), 100 * TonePower(pcm, 1000));
}

}  // namespace
