// The per-call operations of a running room: remote and local mutes routed
// per role and provider to the RTC stack's fake and the simulated live room,
// statistics, side information and the sound-device events. One engine per
// process: each case leaves it released.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>
#include <mutex>
#include <string>
#include <vector>

#include "../../utils/tests/log_capture.h"
#include "DotPoint.h"
#include "IRtmpSDK.h"
#include "IYaloAVEngine.h"
#include "Mp4Recorder.h"
#include "UpLoadLog.h"
#include "YaloMediaEngineImpl.h"
#include "dot_report.h"
#include "engine_app_data.h"
#include "engine_results.h"
#include "service_stack.h"
#include "engine_room_config.h"
#include "rtc_base/base64.h"
#include "sdk_globals.h"
#include "yrtc_entry.h"
#include "ytesting/api_server_double.h"
#include "ytesting/elementary.h"
#include "ytesting/fake_yrtc.h"
#include "ytesting/peers.h"
#include "ytesting/service_double.h"
#include "ytesting/streaming_service_double.h"
#include "ytesting/temp_dir.h"
#include "zego/zego_sim_control.h"

using namespace ytesting;
using yalo::YaloMediaEngineImpl;

namespace {

constexpr const char* kKey = engine_test::kSspKey;
const std::string& kSign = engine_test::kSspSign;
const char* kRoleNames[] = {"host", "audience", "monitor", "whiteboard"};

// The reports the engine sends, kept instead of sent.
class Dots : public IDotReporter {
public:
    struct Dot {
        DotType type;
        int result;
        DotStruct payload;
        std::string text;
    };
    void sendDot(DotType type, uint64_t, uint64_t, int result, const DotStruct& payload,
                 const std::string& text) override {
        std::lock_guard<std::mutex> lock(mu_);
        dots_.push_back({type, result, payload, text});
    }
    std::vector<Dot> take() {
        std::lock_guard<std::mutex> lock(mu_);
        std::vector<Dot> out;
        out.swap(dots_);
        return out;
    }

private:
    std::mutex mu_;
    std::vector<Dot> dots_;
};

// The legacy event sink: every on_event as "code text".
class LegacySink : public IRtmpSDKEvent {
public:
    void on_event(int code, const char* text, int extra) override {
        std::lock_guard<std::mutex> lock(mu);
        events.push_back(std::to_string(code) + " " + (text ? text : "") + " " + std::to_string(extra));
    }
    std::mutex mu;
    std::vector<std::string> events;
};

class SoundEvents : public yalo::RoomEventHandler {
public:
    void onSoundEvent(int code, const char* guid) override {
        std::lock_guard<std::mutex> lock(mu);
        events.push_back(std::to_string(code) + " " + (guid ? guid : ""));
    }
    std::mutex mu;
    std::vector<std::string> events;
};

}  // namespace

class RoomOps : public engine_test::EngineSuite<> {
protected:
    static void SetUpTestSuite() {
        setenv("YALO_SYNTHETIC_CAMERAS", "Front Cam|cam-0|320x240@15;Back Cam|cam-1|160x120@15", 1);
        EngineSuite::SetUpTestSuite();
    }
    void SetUp() override {
        Utils::writeConfig("sspKey", kKey, true);
        api_->setRecordReply(200);
        api_->setScheduleReply(0);
        zego_sim::reset();
        fake().clearCalls();
    }

    bool start(yalo::UserRole role, bool useYaloRtc, yalo::RoomEventHandler* handler = nullptr) {
        engine_test::Results r;
        yalo::RoomConfig config = engine_test::localRoom(service_->baseUrl(), yalo::RTC, useYaloRtc);
        config.eventHandler = handler;
        engine()->initSdk("app1", "tok", 42, "room1", role, config, r.callback(), dir_->subdir("logs"),
                          dir_->subdir("records"));
        const std::string answer = r.next();
        drainWork();
        EXPECT_EQ("0 success", answer);
        return answer == "0 success";
    }
    void release() {
        engine_test::Results r;
        engine()->releaseSdk(r.callback());
        r.next();
        fake().drain();
    }

};

// Roles x provider x the user's RTC flag: which back ends hear a remote
// mute, and the flag the user's record keeps for a later subscribe.
TEST_F(RoomOps, RemoteMuteMatrix) {
    struct Provider {
        const char* name;
        bool useYaloRtc;
    };
    const Provider providers[] = {{"yrtc", false}, {"zego", false}, {"other", true}};
    enum Record { kOverRtc, kMovedToZego, kNone };
    for (const Provider& p : providers) {
        for (int r = 0; r < 4; ++r) {
            const auto role = static_cast<yalo::UserRole>(r);
            SCOPED_TRACE(std::string("provider ") + p.name + " role " + kRoleNames[r]);
            serve(p.name);
            ASSERT_TRUE(start(role, p.useYaloRtc));
            bool adapter = false;
            onWork([&] { adapter = engine()->m_rtcVideoSource != nullptr; });
            for (Record rec : {kOverRtc, kMovedToZego, kNone}) {
                SCOPED_TRACE("record " + std::to_string(rec));
                const std::string uid = "u" + std::to_string(rec);
                onWork([&] {
                    std::lock_guard<std::mutex> lock(engine()->uidInfoMutex);
                    engine()->m_uid_info_maps.erase(uid);
                    if (rec != kNone) {
                        yalo::SubscribeStatus s(uid);
                        s.useRtc = rec == kOverRtc;
                        engine()->m_uid_info_maps[uid] = s;
                    }
                });
                fake().clearCalls();
                log_.clear();
                engine()->muteRemoteAudio(uid, true);
                engine()->muteRemoteVideo(uid, true);
                drainWork();
                fake().drain();

                const bool both = role == yalo::HOST || role == yalo::MONITOR;
                const bool rtcProvider = p.useYaloRtc || std::string(p.name) == "yrtc";
                // A user without a record counts as played over RTC.
                const bool overRtc = rec != kMovedToZego;
                const bool toZego = both || (rtcProvider ? !overRtc : std::string(p.name) == "zego");
                const bool toRtc = adapter && (both || (rtcProvider && overRtc));
                EXPECT_EQ(toRtc ? 1u : 0u, fake().callsOf("muteRemoteAudio").size());
                EXPECT_EQ(toRtc ? 1u : 0u, fake().callsOf("muteRemoteVideo").size());
                if (toRtc) {
                    EXPECT_EQ((std::vector<std::string>{uid, "true"}), fake().callsOf("muteRemoteAudio")[0].args);
                }
                EXPECT_EQ(toZego, log_.has("zego muteRemoteAudio,uId" + uid));
                EXPECT_EQ(toZego, log_.has("zego muteRemoteVideo,uId" + uid));
                if (!both && rtcProvider && !overRtc) {
                    EXPECT_TRUE(log_.has("zego, muteRemoteAudio"));
                    EXPECT_TRUE(log_.has("zego muteRemoteVideo"));
                }
                if (both) {
                    EXPECT_TRUE(log_.has("monitor muteRemoteAudio yrtc and zego finished"));
                }
                onWork([&] {
                    auto it = engine()->m_uid_info_maps.find(uid);
                    EXPECT_EQ(rec != kNone, it != engine()->m_uid_info_maps.end());
                    if (it != engine()->m_uid_info_maps.end()) {
                        EXPECT_TRUE(it->second.audioMuted);
                        EXPECT_TRUE(it->second.videoMuted);
                    }
                });
            }
            release();
        }
    }
}

// Mute-all per provider and role: the RTC stack first under the RTC
// provider (ZEGO only once initialised), ZEGO first for "zego" or a host.
TEST_F(RoomOps, MuteAllRemote) {
    struct Case {
        const char* provider;
        yalo::UserRole role;
        bool rtc, zego;
    };
    const Case cases[] = {
        {"yrtc", yalo::AUDIENCE, true, false},
        {"yrtc", yalo::HOST, true, false},
        {"zego", yalo::AUDIENCE, false, true},
        {"zego", yalo::HOST, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.provider) + " " + kRoleNames[c.role]);
        serve(c.provider);
        ASSERT_TRUE(start(c.role, false));
        bool adapter = false, zegoUp = false;
        onWork([&] {
            adapter = engine()->m_rtcVideoSource != nullptr;
            zegoUp = engine()->zegoInitialized;
        });
        fake().clearCalls();
        log_.clear();
        engine()->muteAllRemoteAudio(true);
        engine()->muteAllRemoteVideo(false);
        drainWork();
        fake().drain();
        const bool zego = c.zego || (c.rtc && zegoUp);
        EXPECT_EQ(adapter ? 1u : 0u, fake().callsOf("muteAllRemoteAudio").size());
        EXPECT_EQ(adapter ? 1u : 0u, fake().callsOf("muteAllRemoteVideo").size());
        EXPECT_EQ(zego, log_.has("zego muteAllRemoteAudio:1"));
        EXPECT_EQ(zego, log_.has("zego muteAllRemoteVideo:0"));
        EXPECT_TRUE(log_.has("async YaloMediaEngineImpl::muteAllRemoteAudio finished"));
        release();
    }
}

// The local microphone: the AV engine's switch gives the report's code; the
// "zego" provider also switches the live room's microphone, reports 0 and
// marks the text.
TEST_F(RoomOps, MuteLocalAudioReports) {
    Dots dots;
    for (const char* provider : {"yrtc", "zego"}) {
        SCOPED_TRACE(provider);
        serve(provider);
        ASSERT_TRUE(start(yalo::AUDIENCE, false));
        setDotReporter(&dots);
        zego_sim::reset();
        engine()->muteLocalAudio(true);
        engine()->muteLocalAudio(false);
        drainWork();
        setDotReporter(DotPoint::getInstance());
        const bool zego = std::string(provider) == "zego";
        std::vector<Dots::Dot> got = dots.take();
        ASSERT_EQ(2u, got.size());
        EXPECT_EQ(DOT_MIC, got[0].type);
        EXPECT_EQ(0, got[0].result);
        EXPECT_EQ(3, got[0].payload.micAction);
        EXPECT_EQ(zego ? "enable: 0 zego" : "enable: 0", got[0].text);
        EXPECT_EQ(zego ? "enable: 1 zego" : "enable: 1", got[1].text);
        std::vector<std::string> mics;
        for (const auto& call : zego_sim::calls())
            if (call.rfind("EnableMic", 0) == 0) mics.push_back(call);
        EXPECT_EQ(zego ? (std::vector<std::string>{"EnableMic(0)", "EnableMic(1)"}) : std::vector<std::string>{},
                  mics);
        release();
    }
}

// The local camera: a mute of a closed camera only logs; an unmute without
// a camera id shows the default camera, keeps its id and reports its name;
// a mute then closes it.
TEST_F(RoomOps, MuteLocalVideo) {
    serve("yrtc");
    ASSERT_TRUE(start(yalo::AUDIENCE, false));
    Dots dots;
    setDotReporter(&dots);
    yalo::engineRoomConfig().camId.clear();

    engine()->muteLocalVideo(true);
    drainWork();
    EXPECT_TRUE(log_.has("async YaloMediaEngineImpl::muteLocalVideo bCameraOpen = 0, bMute = 1 equal"));
    EXPECT_TRUE(dots.take().empty());

    engine()->muteLocalVideo(false);
    drainWork();
    EXPECT_EQ("cam-0", yalo::engineRoomConfig().camId);
    EXPECT_TRUE(engine()->cameraOpen);
    std::vector<Dots::Dot> shown = dots.take();
    ASSERT_EQ(1u, shown.size());
    EXPECT_EQ(DOT_CAMERA, shown[0].type);
    EXPECT_EQ(0, shown[0].result);
    EXPECT_EQ(1, shown[0].payload.cameraAction);
    EXPECT_EQ("Front Cam", shown[0].payload.deviceName);
    EXPECT_EQ("mutelocalvideo", shown[0].text);

    engine()->muteLocalVideo(false);  // open already
    engine()->muteLocalVideo(true);
    drainWork();
    std::vector<Dots::Dot> closed = dots.take();
    ASSERT_EQ(1u, closed.size());
    EXPECT_EQ(-1, closed[0].result);
    EXPECT_EQ(0, closed[0].payload.cameraAction);
    EXPECT_FALSE(engine()->cameraOpen);
    setDotReporter(DotPoint::getInstance());
    release();
}

// Statistics read through the store's own locks: the local record with the
// AV engine's capture level as its volume; a remote user the store does
// not know gives false.
TEST_F(RoomOps, StatisticsAndSideInformation) {
    serve("yrtc");
    ASSERT_TRUE(start(yalo::AUDIENCE, false));
    yalo::StreamStatistics local;
    local.fps = 12;
    local.audioVol = 0.75f;
    AppData::getInstance()->setLocalStatistics(local);
    int level = -1;
    ASSERT_TRUE(GetIYaloAVEngine()->GetLocalStatistics(&level));
    yalo::StreamStatistics out;
    EXPECT_TRUE(engine()->getLocalStreamStatistics(out));
    EXPECT_EQ(12, out.fps);
    EXPECT_FLOAT_EQ(static_cast<float>(level), out.audioVol);

    yalo::StreamStatistics remote;
    remote.fps = 7;
    remote.audioVol = 0.5f;
    AppData::getInstance()->updateStreamState("u9", &remote, 0);
    yalo::StreamStatistics got;
    EXPECT_TRUE(engine()->getRemoteStreamStatistics("u9", got));
    EXPECT_EQ(7, got.fps);
    yalo::StreamStatistics untouched;
    untouched.fps = 99;
    EXPECT_FALSE(engine()->getRemoteStreamStatistics("nobody", untouched));
    EXPECT_EQ(99, untouched.fps);

    // The sender's answer (the message id) whatever the caller's flags.
    const unsigned char a[] = {1, 0, 0, 1, 2};
    const int first = engine()->sendMediaSideInfo(a, sizeof(a), false, false);
    const int second = engine()->sendMediaSideInfo(a, sizeof(a), true, false);
    EXPECT_EQ(first + 1, second);
    EXPECT_EQ(second + 1, engine()->mediaInfoSender.sendMediaSideInfo(a, sizeof(a)));
    release();
}

// Sound-device events reach the room's handler, and the legacy sink with
// its own codes for 3 to 11, on the work thread.
TEST_F(RoomOps, SoundEventCodes) {
    serve("yrtc");
    SoundEvents room;
    ASSERT_TRUE(start(yalo::AUDIENCE, false, &room));
    LegacySink legacy;
    engine()->rtmpSdk()->setEventHandler(&legacy);
    const int legacyCodes[] = {10124, 10127, 10126, 10129, 10125, 10128, 10133, 10134, 10132};
    std::vector<std::string> expectRoom, expectLegacy;
    for (int code = 2; code <= 12; ++code) {
        const std::string guid = "dev-" + std::to_string(code);
        engine()->SoundInOperationEvent(code, guid.c_str());
        expectRoom.push_back(std::to_string(code) + " " + guid);
        if (code >= 3 && code <= 11) expectLegacy.push_back(std::to_string(legacyCodes[code - 3]) + " " + guid + " 0");
    }
    engine()->SoundInOperationEvent(4, nullptr);
    expectRoom.push_back("4 ");
    expectLegacy.push_back("10127  0");
    drainWork();
    engine()->rtmpSdk()->setEventHandler(nullptr);
    EXPECT_EQ(expectRoom, room.events);
    EXPECT_EQ(expectLegacy, legacy.events);
    release();
}

// A local MP4 recording through the engine: start, pause, continue, two
// marks and stop; ffprobe reads both streams and the marks file holds one
// numbered line per mark.
TEST_F(RoomOps, Mp4RecordingWithMarks) {
    serve("yrtc");
    ASSERT_TRUE(start(yalo::AUDIENCE, false));
    const std::string path = dir_->path() + "/lesson.mp4";
    engine_test::Results r;
    std::vector<char> file(path.begin(), path.end());
    file.push_back('\0');
    engine()->startRecordMp4(file.data(), r.callback());
    EXPECT_EQ("0 startRecordMp4 succeed!", r.next());
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    engine()->pauseRecordMp4(r.callback());
    EXPECT_EQ("0 PauseRecord finished", r.next());
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the pause, scaled down
    engine()->continueRecordMp4(r.callback());
    EXPECT_EQ("0 ContinueRecord finished", r.next());
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    const unsigned char mark[] = {'m'};
    EXPECT_EQ(1, engine()->recordMediaSideInfo(mark, 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(2, engine()->recordMediaSideInfo(nullptr, 0));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::promise<std::string> stopped;
    engine()->stopRecordMp4(
        [&](int code, int value, std::string text) { stopped.set_value(std::to_string(code) + " " + text + " " + std::to_string(value)); });
    const std::string stop = stopped.get_future().get();
    EXPECT_EQ(0u, stop.rfind("0 stop finished", 0)) << stop;
    release();

    const std::string probe = ffprobe(path);
    EXPECT_NE(std::string::npos, probe.find("codec_type=video")) << probe;
    EXPECT_NE(std::string::npos, probe.find("codec_type=audio")) << probe;
    EXPECT_EQ("", ytesting::decodeErrors(path)) << "the capture thread's own stamps";
    std::ifstream marks(Mp4Recorder::marksPath(path));
    std::vector<std::string> lines;
    for (std::string line; std::getline(marks, line);) lines.push_back(line);
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ(",1", lines[0].substr(lines[0].find(',')));
    EXPECT_EQ(",2", lines[1].substr(lines[1].find(',')));
    EXPECT_LE(std::stol(lines[0]), std::stol(lines[1]));
}

// A microphone switch outside the device test moves the room's microphone
// and reports the AV engine's answer with the microphone's name; an id the
// AV engine does not list reports the default microphone's name.
TEST_F(RoomOps, SwitchMicReportsTheName) {
    IYaloAVEngine* av = GetIYaloAVEngine();
    ASSERT_GT(av->GetMicCount(), 0);
    char name[512] = {}, id[512] = {}, defName[512] = {}, defId[512] = {};
    av->GetMicNameAndId(av->GetMicCount() - 1, name, id);
    Dots dots;
    setDotReporter(&dots);
    yalo::engineRoomConfig().bDeviceTest = false;
    engine()->switchMic(id);
    EXPECT_EQ(std::string(id), yalo::engineRoomConfig().micId);
    av->GetMicDefaultNameAndId(defName, defId);
    engine()->switchMic("no-such-mic");
    setDotReporter(DotPoint::getInstance());
    std::vector<Dots::Dot> got = dots.take();
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ(DOT_MIC, got[0].type);
    EXPECT_EQ(0, got[0].result);
    EXPECT_EQ(2, got[0].payload.micAction);
    EXPECT_EQ(std::string(name), got[0].payload.deviceName);
    EXPECT_EQ("switchMic", got[0].text);
    EXPECT_NE(0, got[1].result);
    EXPECT_EQ(std::string(defName), got[1].payload.deviceName);
    drainWork();  // the AV engine's sound event for the failed switch
    yalo::engineRoomConfig().micId.clear();
    av->SwitchMic(id, nullptr);
}
