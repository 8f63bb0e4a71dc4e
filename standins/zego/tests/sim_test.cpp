// The simulated live room: outcomes and injected failures arrive as
// notifications on the SDK's own thread; the capture factory is driven like
// the vendor SDK drives it; side information, remote frames and the external
// audio device carry real bytes.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "zego/zego_liveroom.h"
#include "zego/zego_sim_control.h"
#include "zego_test_doubles.h"

using namespace ZEGO;

namespace {

struct Events : LIVEROOM::IRoomCallback, LIVEROOM::ILivePublisherCallback, LIVEROOM::ILivePlayerCallback,
                MEDIASIDEINFO::IZegoMediaSideCallback, EXTERNAL_RENDER::IZegoVideoRenderCallback {
    std::mutex mutex;
    std::vector<std::string> seen;
    bool allOnSdkThread = true;
    std::vector<unsigned char> side;
    std::vector<unsigned char> frame;
    int frameFormat = 0, frameWidth = 0;

    void add(std::string e) {
        std::lock_guard<std::mutex> lock(mutex);
        allOnSdkThread = allOnSdkThread && zego_sim::onNotificationThread();
        seen.push_back(std::move(e));
    }
    void OnInitSDK(int error) override { add("init " + std::to_string(error)); }
    void OnLoginRoom(int code, const char* room, const COMMON::ZegoStreamInfo* streams, unsigned int n) override {
        add("login " + std::to_string(code) + " " + room + listed(streams, n));
    }
    void OnLogoutRoom(int code, const char* room) override { add("logout " + std::to_string(code) + " " + room); }
    void OnKickOut(int reason, const char* room) override { add("kickout " + std::to_string(reason) + " " + room); }
    void OnDisconnect(int code, const char* room) override { add("disconnect " + std::to_string(code) + " " + room); }
    void OnReconnect(int code, const char* room) override { add("reconnect " + std::to_string(code) + " " + room); }
    void OnTempBroken(int code, const char* room) override { add("tempbroken " + std::to_string(code) + " " + room); }
    void OnStreamUpdated(LIVEROOM::ZegoStreamUpdateType type, COMMON::ZegoStreamInfo* streams, unsigned int n,
                         const char* room) override {
        add("streams " + std::to_string(int(type)) + " " + room + listed(streams, n));
    }
    void OnStreamExtraInfoUpdated(COMMON::ZegoStreamInfo* streams, unsigned int n, const char* room) override {
        add(std::string("extra ") + room + listed(streams, n));
    }
    void OnCustomCommand(int, int, const char*) override {}
    void OnRecvCustomCommand(const char* user, const char* name, const char* content, const char* room) override {
        add(std::string("command ") + user + " " + name + " " + content + " " + room);
    }
    void OnRenderRemoteVideoFirstFrame(const char* stream) override { add(std::string("first frame ") + stream); }
    // " user/stream/extra" for each stream.
    static std::string listed(const COMMON::ZegoStreamInfo* streams, unsigned int n) {
        std::string out;
        for (unsigned int i = 0; streams && i < n; ++i)
            out += std::string(" ") + streams[i].szUserId + "/" + streams[i].szStreamId + "/" + streams[i].szExtraInfo;
        return out;
    }
    void OnPublishStateUpdate(int code, const char* stream, const COMMON::ZegoPublishingStreamInfo&) override {
        add("publish " + std::to_string(code) + " " + stream);
    }
    void OnPlayStateUpdate(int code, const char* stream) override { add("play " + std::to_string(code) + " " + stream); }
    void OnRecvMediaSideInfo(const char* stream, const unsigned char* buf, int len) override {
        add(std::string("side ") + stream);
        std::lock_guard<std::mutex> lock(mutex);
        side.assign(buf, buf + len);
    }
    void OnVideoDataCallback(const unsigned char** data, int* len, const char* stream, int width, int height,
                             int strides[4], EXTERNAL_RENDER::VideoPixelFormat format) override {
        add(std::string("frame ") + stream);
        std::lock_guard<std::mutex> lock(mutex);
        frame.clear();
        for (int p = 0; p < 3 && data[p]; ++p) frame.insert(frame.end(), data[p], data[p] + len[p]);
        frameFormat = format;
        frameWidth = width;
        (void)height, (void)strides;
    }
    std::vector<std::string> take() {
        zego_sim::flush();
        std::lock_guard<std::mutex> lock(mutex);
        return std::move(seen);
    }
};

class ZegoSim : public ::testing::Test {
protected:
    void SetUp() override {
        zego_sim::reset();
        LIVEROOM::SetRoomCallback(&events_);
        LIVEROOM::SetLivePublisherCallback(&events_);
        LIVEROOM::SetLivePlayerCallback(&events_);
    }
    void TearDown() override { zego_sim::reset(); }
    // Logged in once the login notification has run.
    bool initAndLogin() {
        bool ok = LIVEROOM::SetUser("room_7", "room_7") && LIVEROOM::InitSDK(42, sign_, 32) &&
                  LIVEROOM::LoginRoom("room", 1, "");
        zego_sim::flush();
        return ok;
    }
    Events events_;
    unsigned char sign_[32] = {7};
};

TEST_F(ZegoSim, InitAndLoginAnswerOnTheSdkThread) {
    ASSERT_TRUE(initAndLogin());
    EXPECT_EQ(events_.take(), (std::vector<std::string>{"init 0", "login 0 room"}));
    EXPECT_TRUE(events_.allOnSdkThread);
    EXPECT_TRUE(LIVEROOM::LogoutRoom());
    EXPECT_EQ(events_.take(), (std::vector<std::string>{"logout 0 room"}));
    auto calls = zego_sim::calls();
    EXPECT_EQ(calls[3], "SetUser(room_7,room_7)");
    EXPECT_EQ(calls[4], "InitSDK(42,32)");
    EXPECT_EQ(calls[5], "LoginRoom(room,1,)");
}

TEST_F(ZegoSim, InjectedFailuresReachTheCaller) {
    zego_sim::failInitSDK(true);
    EXPECT_FALSE(LIVEROOM::InitSDK(1, sign_, 32));
    zego_sim::failInitSDK(false);
    EXPECT_FALSE(LIVEROOM::InitSDK(1, sign_, 16)) << "a sign is 32 bytes";
    EXPECT_FALSE(LIVEROOM::LoginRoom("room", 1, "")) << "no login before init";

    zego_sim::setInitError(10001);
    zego_sim::setLoginError(50001);
    ASSERT_TRUE(initAndLogin());
    EXPECT_EQ(events_.take(), (std::vector<std::string>{"init 10001", "login 50001 room"}));
    EXPECT_FALSE(LIVEROOM::StartPublishing("s", "s", 0, nullptr)) << "a failed login publishes nothing";

    zego_sim::setLoginError(0);
    ASSERT_TRUE(LIVEROOM::LoginRoom("room", 1, ""));
    events_.take();
    zego_sim::failStartPublishing(true);
    EXPECT_FALSE(LIVEROOM::StartPublishing("s", "s", 0, nullptr));
    zego_sim::failStartPublishing(false);
    zego_sim::setPublishState(3);
    zego_sim::setPlayState(6);
    zego_sim::setNotificationDelayMs(5);
    EXPECT_TRUE(LIVEROOM::StartPublishing("room_7", "room_7", 0, nullptr));
    EXPECT_TRUE(LIVEROOM::StartPlayingStream("room_9", nullptr, nullptr));
    EXPECT_EQ(events_.take(), (std::vector<std::string>{"publish 3 room_7", "play 6 room_9"}));
}

TEST_F(ZegoSim, RoomEventsArriveWithTheirCodes) {
    ASSERT_TRUE(initAndLogin());
    events_.take();
    zego_sim::raiseRoomEvent(zego_sim::RoomEvent::TempBroken, 1);
    zego_sim::raiseRoomEvent(zego_sim::RoomEvent::Reconnect, 2);
    zego_sim::raiseRoomEvent(zego_sim::RoomEvent::Disconnect, 3);
    zego_sim::raiseRoomEvent(zego_sim::RoomEvent::KickOut, 63000001);
    EXPECT_EQ(events_.take(), (std::vector<std::string>{"tempbroken 1 room", "reconnect 2 room", "disconnect 3 room",
                                                        "kickout 63000001 room"}));
    EXPECT_TRUE(events_.allOnSdkThread);
}

TEST_F(ZegoSim, PublishDrivesTheCaptureFactoryAndTakesItsFrames) {
    Device device;
    VCAP::SetVideoCaptureFactory(&device, 0);
    ASSERT_TRUE(initAndLogin());
    ASSERT_TRUE(LIVEROOM::StartPublishing("room_7", "room_7", 0, nullptr));
    ASSERT_EQ(device.log, (std::vector<std::string>{"Create", "AllocateAndStart", "StartCapture"}));
    ASSERT_NE(device.client, nullptr);

    const int w = 6, h = 4;
    std::vector<char> i420(w * h * 3 / 2);
    for (size_t i = 0; i < i420.size(); ++i) i420[i] = char(i);
    AVE::VideoCaptureFormat format;
    format.width = w, format.height = h, format.pixel_format = AVE::PIXEL_FORMAT_I420;
    format.strides[0] = w, format.strides[1] = format.strides[2] = w / 2;
    device.client->OnIncomingCapturedData(i420.data(), int(i420.size()), format, 1, 1000);
    auto got = zego_sim::capturedVideo();
    EXPECT_EQ(got.frames, 1);
    EXPECT_EQ(got.width, w);
    EXPECT_EQ(std::vector<uint8_t>(i420.begin(), i420.end()), got.i420);

    EXPECT_TRUE(LIVEROOM::StopPublishing(0, nullptr, 0));
    EXPECT_EQ(device.log, (std::vector<std::string>{"Create", "AllocateAndStart", "StartCapture", "StopCapture",
                                                    "StopAndDeAllocate", "Destroy"}));
    VCAP::SetVideoCaptureFactory(nullptr, 0);
}

TEST_F(ZegoSim, SideInformationReachesPlayersBehindTheTypeWord) {
    ASSERT_TRUE(initAndLogin());
    MEDIASIDEINFO::SetMediaSideCallback(&events_);
    ASSERT_TRUE(LIVEROOM::StartPublishing("room_7", "room_7", 0, nullptr));
    const unsigned char msg[] = {'h', 'i'};
    MEDIASIDEINFO::SendMediaSideInfo(msg, 2, false, 0);  // flags not set: nothing goes out
    MEDIASIDEINFO::SetMediaSideFlags(true, false, 0, 0, 0);
    ASSERT_TRUE(LIVEROOM::StartPlayingStream("room_7", nullptr, nullptr));
    events_.take();
    MEDIASIDEINFO::SendMediaSideInfo(msg, 2, false, 0);
    EXPECT_EQ(events_.take(), (std::vector<std::string>{"side room_7"}));
    EXPECT_EQ(events_.side, (std::vector<unsigned char>{0, 0, 0x03, 0xE9, 'h', 'i'}));
}

TEST_F(ZegoSim, RemoteFramesGoToTheExternalRenderOnlyWhenAsked) {
    ASSERT_TRUE(initAndLogin());
    EXTERNAL_RENDER::SetVideoRenderType(EXTERNAL_RENDER::VIDEO_RENDER_TYPE_EXTERNAL_INTERNAL_RGB);
    EXTERNAL_RENDER::SetVideoRenderCallback(&events_);
    int window = 0;
    ASSERT_TRUE(LIVEROOM::StartPlayingStream("room_9", &window, nullptr));
    EXTERNAL_RENDER::EnableVideoRender(true, "room_9");
    EXPECT_FALSE(zego_sim::deliverRemoteFrame("room_9", 8, 4, EXTERNAL_RENDER::PIXEL_FORMAT_I420))
        << "a stream played into a window is not handed out";
    ASSERT_TRUE(LIVEROOM::UpdatePlayView(nullptr, "room_9"));
    ASSERT_TRUE(zego_sim::deliverRemoteFrame("room_9", 8, 4, EXTERNAL_RENDER::PIXEL_FORMAT_I420));
    EXPECT_EQ(events_.frame.size(), 8u * 4 + 2 * 4 * 2);
    EXPECT_EQ(events_.frameFormat, EXTERNAL_RENDER::PIXEL_FORMAT_I420);
    auto first = events_.frame;
    ASSERT_TRUE(zego_sim::deliverRemoteFrame("room_9", 8, 4, EXTERNAL_RENDER::PIXEL_FORMAT_I420));
    EXPECT_NE(first, events_.frame) << "the pattern moves";
    ASSERT_TRUE(zego_sim::deliverRemoteFrame("room_9", 8, 4, EXTERNAL_RENDER::PIXEL_FORMAT_BGRA32));
    EXPECT_EQ(events_.frame.size(), 8u * 4 * 4);
    EXTERNAL_RENDER::EnableVideoRender(false, "room_9");
    EXPECT_FALSE(zego_sim::deliverRemoteFrame("room_9", 8, 4, EXTERNAL_RENDER::PIXEL_FORMAT_I420));
}

TEST_F(ZegoSim, ScriptedRemoteUsersRaiseRoomNotificationsAndFeedTheirPlays) {
    zego_sim::useManualClock(true);
    zego_sim::addRemoteUser("5", "room_5", zego_sim::RemoteMedia::Synthetic, "cam", 8, 4);
    ASSERT_TRUE(initAndLogin());
    EXPECT_EQ(events_.take(), (std::vector<std::string>{"init 0", "login 0 room 5/room_5/cam"}));
    zego_sim::addRemoteUser("6", "room_6", zego_sim::RemoteMedia::LoopBack);
    zego_sim::setRemoteExtraInfo("room_6", "mic");
    zego_sim::sendRemoteCustomCommand("6", "Bo", "hi");
    zego_sim::removeRemoteUser("room_6");
    zego_sim::removeRemoteUser("room_6");  // gone already: nothing
    EXPECT_EQ(events_.take(), (std::vector<std::string>{"streams 2001 room 6/room_6/", "extra room 6/room_6/mic",
                                                        "command 6 Bo hi room", "streams 2002 room 6/room_6/mic"}));

    // Side information of a remote publisher reaches a player of its stream only.
    MEDIASIDEINFO::SetMediaSideCallback(&events_);
    EXPECT_FALSE(zego_sim::sendRemoteSideInfo("room_5", {'x'})) << "not played";
    EXTERNAL_RENDER::SetVideoRenderCallback(&events_);
    ASSERT_TRUE(LIVEROOM::StartPlayingStream("room_5", nullptr, nullptr));
    EXTERNAL_RENDER::EnableVideoRender(true, "room_5");
    events_.take();
    ASSERT_TRUE(zego_sim::sendRemoteSideInfo("room_5", {'x'}));
    ASSERT_TRUE(zego_sim::sendRemoteSideInfo("room_5", {1, 2}, true));
    EXPECT_EQ(events_.take(), (std::vector<std::string>{"side room_5", "side room_5"}));
    EXPECT_EQ(events_.side, (std::vector<unsigned char>{1, 2}));

    // Synthetic pictures every 50 ms of the clock; the first is announced once.
    zego_sim::advanceClock(50);
    zego_sim::advanceClock(20);  // not due yet
    zego_sim::advanceClock(30);
    EXPECT_EQ(events_.take(), (std::vector<std::string>{"frame room_5", "first frame room_5", "frame room_5"}));
    EXPECT_EQ(zego_sim::deliveredPictures("room_5"), 2);
    EXPECT_EQ(events_.frame.size(), 8u * 4 + 2 * 4 * 2);
    zego_sim::removeRemoteUser("room_5");
    events_.take();
    zego_sim::advanceClock(50);
    EXPECT_EQ(zego_sim::deliveredPictures("room_5"), 2) << "a user who left sends nothing";
}

TEST_F(ZegoSim, ExternalAudioDeviceTakesRecordedFramesAndPlaysATone) {
    std::vector<int16_t> pcm(480, 1000);
    auto push = [&] {
        zego_audio_frame* f = zego_audio_frame_create();
        zego_audio_frame_set_frame_type(f, ZEGO_AUDIO_FRAME_TYPE_PCM);
        zego_audio_frame_set_audio_config(f, 1, 48000);
        zego_audio_frame_set_audio_data(f, reinterpret_cast<unsigned char*>(pcm.data()), int(pcm.size()));
        bool ok = zego_external_audio_device_on_record_audio_frame(0, f);
        zego_audio_frame_destroy(f);
        return ok;
    };
    EXPECT_FALSE(push()) << "the external device is not enabled";
    zego_external_audio_device_enable(true);
    zego_external_audio_device_start_capture(0);
    ASSERT_TRUE(push());
    auto rec = zego_sim::recordedAudio();
    EXPECT_EQ(rec.samples, 480);
    EXPECT_EQ(rec.frameType, 0x1001);
    EXPECT_EQ(rec.channelIndex, 0);
    EXPECT_GT(LIVEROOM::GetCaptureSoundLevel(), 0.f);

    std::vector<int16_t> out(960, 77);
    auto pull = [&] {
        zego_audio_frame* f = zego_audio_frame_create();
        zego_audio_frame_set_audio_config(f, 2, 48000);
        zego_audio_frame_set_audio_data(f, reinterpret_cast<unsigned char*>(out.data()), 480);
        EXPECT_TRUE(zego_external_audio_device_on_playback_audio_frame(f));
        zego_audio_frame_destroy(f);
    };
    zego_external_audio_device_start_render();
    pull();
    EXPECT_EQ(out, std::vector<int16_t>(960, 0)) << "silence while nothing is played";
    ASSERT_TRUE(initAndLogin());
    ASSERT_TRUE(LIVEROOM::StartPlayingStream("room_9", nullptr, nullptr));
    pull();
    int peak = 0;
    for (size_t i = 0; i < out.size(); i += 2) {
        EXPECT_EQ(out[i], out[i + 1]);
        peak = std::max(peak, std::abs(int(out[i])));
    }
    EXPECT_GT(peak, 4000);
}

TEST_F(ZegoSim, QualityAndSoundLevelsComeOnTheirCycles) {
    struct Counts : SOUNDLEVEL::IZegoSoundLevelCallback, LIVEROOM::ILivePublisherCallback,
                    LIVEROOM::ILivePlayerCallback {
        std::vector<std::string> seen;
        void OnSoundLevelUpdate(SOUNDLEVEL::ZegoSoundLevelInfo* infos, unsigned int count) override {
            for (unsigned i = 0; i < count; ++i) seen.push_back(std::string("level ") + infos[i].szStreamId);
        }
        void OnCaptureSoundLevelUpdate(SOUNDLEVEL::ZegoSoundLevelInfo*) override { seen.push_back("capture level"); }
        void OnPublishStateUpdate(int, const char*, const COMMON::ZegoPublishingStreamInfo&) override {}
        void OnPublishQualityUpdate(const char* stream, LIVEROOM::ZegoPublishQuality) override {
            seen.push_back(std::string("publish quality ") + stream);
        }
        void OnPlayStateUpdate(int, const char*) override {}
        void OnPlayQualityUpdate(const char* stream, LIVEROOM::ZegoPlayQuality) override {
            seen.push_back(std::string("play quality ") + stream);
        }
    } counts;
    zego_sim::useManualClock(true);
    EXPECT_FALSE(LIVEROOM::SetPublishQualityMonitorCycle(100)) << "below the shortest cycle";
    ASSERT_TRUE(LIVEROOM::SetPublishQualityMonitorCycle(3000));
    ASSERT_TRUE(LIVEROOM::SetPlayQualityMonitorCycle(5000));
    LIVEROOM::SetLivePublisherCallback(&counts);
    LIVEROOM::SetLivePlayerCallback(&counts);
    SOUNDLEVEL::SetSoundLevelCallback(&counts);
    ASSERT_TRUE(SOUNDLEVEL::SetSoundLevelMonitorCycle(1000));
    ASSERT_TRUE(initAndLogin());
    ASSERT_TRUE(LIVEROOM::StartPublishing("room_7", "room_7", 0, nullptr));
    ASSERT_TRUE(LIVEROOM::StartPlayingStream("room_9", nullptr, nullptr));
    zego_sim::flush();
    zego_sim::advanceClock(1000);
    EXPECT_TRUE(counts.seen.empty()) << "the sound-level monitor is not started";
    SOUNDLEVEL::StartSoundLevelMonitor();
    zego_sim::advanceClock(1000);  // 2000
    EXPECT_EQ(counts.seen, (std::vector<std::string>{"capture level", "level room_9"}));
    counts.seen.clear();
    zego_sim::advanceClock(999);  // 2999: nothing due
    EXPECT_TRUE(counts.seen.empty());
    zego_sim::advanceClock(2001);  // 5000
    EXPECT_EQ(counts.seen, (std::vector<std::string>{"publish quality room_7", "play quality room_9",
                                                     "capture level", "level room_9"}));
}

}  // namespace
