// What the RTC adapter tests share: the stack's entry object replaced by the
// recording fake, a manual millisecond clock, reachability echoes recorded
// instead of sent, and AV engines that record the capture attachments and
// let the test play the capture threads.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "YRtcExtVideoSource.h"
#include "capture_fanout.h"
#include "engine_room_config.h"
#include "sdk_globals.h"
#include "yaloAVEngineOri.h"
#include "yrtc_entry.h"
#include "ytesting/fake_yrtc.h"
#include "ytesting/temp_dir.h"

namespace rtcadaptertest {

// Each start and stop logs its name and sets or clears the attached sinks. Both captures share one
// pair of sinks, so stopping either detaches whatever the other attached.
class RecordingAvEngine : public yaloAVEngineOri {
public:
    bool AVCaptureStart(IYaloAudioCaptureEvent* a, IYaloVideoCaptureEvent* v) override {
        std::lock_guard<std::mutex> lock(mu);
        log.push_back("AVCaptureStart");
        audio = a;
        video = v;
        return true;
    }
    void AVCaptureStop() override {
        std::lock_guard<std::mutex> lock(mu);
        log.push_back("AVCaptureStop");
        audio = nullptr;
        video = nullptr;
    }
    bool AVCaptureStart2(IYaloAudioCaptureEvent* a, IYaloVideoCaptureEvent* v) override {
        std::lock_guard<std::mutex> lock(mu);
        log.push_back("AVCaptureStart2");
        audio = a;
        video = v;
        return true;
    }
    void AVCaptureStop2() override {
        std::lock_guard<std::mutex> lock(mu);
        log.push_back("AVCaptureStop2");
        audio = nullptr;
        video = nullptr;
    }
    std::vector<std::string> calls() {
        std::lock_guard<std::mutex> lock(mu);
        return log;
    }
    // Plays the capture threads once: a 160 x 120 picture and 50 ms of 48 kHz
    // mono sound in 10 ms blocks, stamped from `ns`.
    void deliver(int64_t ns) {
        // The sinks are copied under the lock and called without it, because a sink that called
        // back into this engine would otherwise lock the same non-recursive mutex twice.
        IYaloAudioCaptureEvent* a;
        IYaloVideoCaptureEvent* v;
        {
            std::lock_guard<std::mutex> lock(mu);
            a = audio;
            v = video;
        }
        // The colour planes are half the size each way, and U and V share one buffer since their
        // content does not matter here.
        const std::vector<uint8_t> y(160 * 120, 90), uv(80 * 60, 128);
        const uint8_t* planes[3] = {y.data(), uv.data(), uv.data()};
        const int strides[3] = {160, 80, 80};
        // 480 samples are 10 ms at 48 kHz and 960 bytes. The five blocks are stamped ns, ns + 10
        // ms and so on up to ns + 40 ms.
        const std::vector<int16_t> pcm(480, 1200);
        for (int i = 0; a && i < 5; ++i)
            a->OnRecordAudioCallback(reinterpret_cast<const uint8_t*>(pcm.data()), 960, ns + i * 10000000LL);
        if (v) v->OnRecordVideoCallback(planes, strides, ns, 160, 120);
    }
    // Guards log, audio and video, which the test thread and the adapter's callers may touch at
    // the same time.
    std::mutex mu;
    std::vector<std::string> log;
    IYaloAudioCaptureEvent* audio = nullptr;
    IYaloVideoCaptureEvent* video = nullptr;
};

class AdapterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Both directories lie in the test's own temporary folder, so settings written by one test
        // reach neither the user's files nor the next test.
        setenv("XDG_DATA_HOME", dir.subdir("data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", dir.subdir("config").c_str(), 1);
        yrtc::setRtcEntryForTesting(&fake);
        fake.setPublishIP("127.0.0.1");
        fake.setKamoHost("127.0.0.1");
        yalo::RoomConfig& room = yalo::engineRoomConfig();
        // The configuration is global, so it is put back to its defaults before the values all
        // tests rely on are set.
        room = yalo::RoomConfig();
        room.apiServer = "http://127.0.0.1:8080/api/v1";
        room.bRecord = false;
        sdkUserRole = yalo::AUDIENCE;
        // Comes last, when the stack's entry and the configuration are already in place.
        adapter = makeAdapter();
    }
    void TearDown() override {
        // Answers still queued in the fake run first, while the adapter they may refer to exists.
        // The adapter then goes before the fake is taken out as the stack's entry.
        fake.drain();
        adapter.reset();
        // No adapter is left in the engines' capture (the fan-outs outlive the engines).
        for (IYaloAVEngine* e : {static_cast<IYaloAVEngine*>(&outside), static_cast<IYaloAVEngine*>(&builtIn)})
            for (yalo::CaptureSlot slot : {yalo::CaptureSlot::First, yalo::CaptureSlot::Second})
                EXPECT_FALSE(yalo::captureFanoutOf(e, slot).attached());
        yrtc::setRtcEntryForTesting(nullptr);
        yalo::engineRoomConfig() = yalo::RoomConfig();
    }
    // The options capture this fixture, so an adapter made here must not outlive it. A second
    // adapter shares the clock, the engines and the echo list with the first.
    std::unique_ptr<YRtcExtVideoSource> makeAdapter() {
        RtcAdapterOptions o;
        o.nowMs = [this] { return clockMs.load(); };
        o.outsideAvEngine = [this]() -> IYaloAVEngine* { return &outside; };
        o.builtInAvEngine = [this]() -> IYaloAVEngine* { return &builtIn; };
        o.publicPingHost = "127.0.0.1";
        // Replaces the network: each echo notes its address under a lock, since pings run beside
        // the test, and gets the same answer.
        o.ping.echo = [this](const rtc::IPAddress& a, uint32_t) {
            std::lock_guard<std::mutex> lock(echoMu);
            echoes.push_back(a.ToString());
            return 4;
        };
        o.ping.pauseMs = 1;
        return std::unique_ptr<YRtcExtVideoSource>(new YRtcExtVideoSource(o));
    }
    std::vector<std::string> echoed() {
        std::lock_guard<std::mutex> lock(echoMu);
        return echoes;
    }

    ytesting::TempDir dir{"rtc_adapter"};
    ytesting::FakeYRTC fake;
    RecordingAvEngine outside, builtIn;
    // Atomic because tests move the clock while other threads may read it.
    std::atomic<uint32_t> clockMs{1000};
    std::mutex echoMu;
    std::vector<std::string> echoes;
    // Declared last and so destroyed first, before the clock, engines and echo list that its
    // options refer to.
    std::unique_ptr<YRtcExtVideoSource> adapter;
};

}  // namespace rtcadaptertest
