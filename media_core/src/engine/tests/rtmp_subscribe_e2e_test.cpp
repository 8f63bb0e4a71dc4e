// Receiving a stream over RTMP end to end: ffmpeg publishes to nginx-rtmp;
// the engine finds the play address through the service (the RTMP room's
// edge lookup, or the push addresses of a stream the RTC stack sends to
// RTMP) and plays it; pictures reach the room's renderer, and the end of the
// publish reaches the player and the report service.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../../utils/tests/log_capture.h"
#include "DotPoint.h"
#include "UpLoadLog.h"
#include "YaloMediaEngineImpl.h"
#include "engine_results.h"
#include "nginx_room.h"
#include "engine_room_config.h"
#include "media_utils.h"
#include "platform_os/text.h"
#include "rtc_base/base64.h"
#include "yrtc_entry.h"
#include "ytesting/api_server_double.h"
#include "ytesting/fake_yrtc.h"
#include "ytesting/peers.h"
#include "ytesting/process.h"
#include "ytesting/service_double.h"
#include "ytesting/streaming_service_double.h"
#include "ytesting/temp_dir.h"

using namespace ytesting;
using yalo::YaloMediaEngineImpl;

namespace {

using engine_test::Results;

constexpr auto engine = &engine_test::NginxRoom::engine;
constexpr auto drainWork = &engine_test::NginxRoom::drainWork;

using engine_test::waitUntil;

class Render : public yalo::ExtVideoRender {
public:
    void OnVideoData(const char**, const int*, const char* streamId, int width, int height, const int*,
                     yalo::VideoPixelFormat format) override {
        std::lock_guard<std::mutex> lock(mutex_);
        ++frames;
        last = std::string(streamId) + " " + std::to_string(width) + "x" + std::to_string(height) + " " +
               std::to_string(format);
    }
    int count() {
        std::lock_guard<std::mutex> lock(mutex_);
        return frames;
    }
    std::string lastFrame() {
        std::lock_guard<std::mutex> lock(mutex_);
        return last;
    }

private:
    std::mutex mutex_;
    int frames = 0;
    std::string last;
};


// ffmpeg publishing a test picture and tone to an RTMP URL until stopped.
void publish(ChildProcess& ffmpeg, const std::string& url) {
    ffmpeg.start(requireProgram("ffmpeg", "ffmpeg"),
                 {"-hide_banner", "-nostdin", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
                  "testsrc2=size=320x240:rate=15", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100",
                  "-c:v", "libx264", "-preset", "ultrafast", "-tune", "zerolatency", "-g", "15", "-pix_fmt",
                  "yuv420p", "-c:a", "aac", "-f", "flv", url});
}

}  // namespace

// The case's room: pictures to the renderer in I420, play states to the
// player; an RTC room's server configuration names the own RTC stack.
struct Room : engine_test::NginxRoom {
    Room() {
        config.extVideoRender = &render;
        config.renderVideoFormat = yalo::PIXEL_FORMAT_I420;
        config.livePlayerCallback = &player;
        Utils::writeConfig("sspKey", "TestSspKey-0042!", true);
        api.setSspConfig("{\"sspCoName\":\"yrtc\",\"sspAppId\":\"1\",\"sspToken\":\"" +
                             rtc::Base64::Encode(std::string(32, 's')) + "\"}",
                         "TestSspKey-0042!");
    }
    Render render;
    engine_test::PlayStates player;
};

TEST(RtmpRoomSubscribe, EdgeAddressPlaysUntilThePublisherStops) {
    Room room;
    LogCapture log;
    ChildProcess ffmpeg;
    const std::string url = room.nginx.rtmpUrl("room1_u");
    publish(ffmpeg, url);
    ASSERT_TRUE(room.nginx.waitForPublisher("room1_u", std::chrono::seconds(10)));
    ASSERT_EQ("0 success", room.start(yalo::AUDIENCE));
    room.api.setEdges({url, room.nginx.rtmpUrl("other")});
    Results r;
    engine()->subscribeStream("u", nullptr, [&r](int c, std::string m, std::string id) { r.add(std::to_string(c) + " " + m + " " + id); },
                              yalo::LIVE, "", yalo::HOST, yalo::RtmpPublishConfig::QUALITY_HD);
    ASSERT_TRUE(waitUntil([&] { return room.render.count() >= 10; }, 10000)) << log.lines().size();
    EXPECT_EQ("u 320x240 " + std::to_string(yalo::PIXEL_FORMAT_I420), room.render.lastFrame());
    EXPECT_EQ(1u, room.service.requests("/s3/live/edges").size());

    ffmpeg.stop();
    ASSERT_TRUE(waitUntil([&] { return room.player.has("u 2"); }, 10000));
    ASSERT_TRUE(DotPoint::getInstance()->waitIdle(5000));
    // The report names the address masked, as the log does.
    const std::string masked = platform_os::maskStreamUrl(url);
    bool reported = false;
    for (const auto& request : room.service.requests("/moss-lantern/publish/add"))
        for (const auto& field : request.form)
            reported = reported || (field.second.find(masked) != std::string::npos &&
                                    field.second.find("15") != std::string::npos);
    EXPECT_TRUE(reported) << masked;
    engine()->unSubscribeStream("u", "");
    EXPECT_EQ("0 success", room.release());
    EXPECT_EQ(0u, r.rest(0).size());  // the play itself answers nobody
    for (const auto& line : log.lines()) EXPECT_EQ(std::string::npos, line.find("SECRET")) << line;
}

// The RTC stack answers -21: the stream is played from its RTMP address,
// the one of the asked quality, else the first.
TEST(RtmpRoomSubscribe, RtcAnswerMinus21PlaysTheRtmpAddressOfTheQuality) {
    Room room;
    LogCapture log;
    FakeYRTC fake;
    yrtc::setRtcEntryForTesting(&fake);
    fake.setAnswer("subscribe", FakeYRTC::Answer{-21, "use rtmp"});
    room.config.roomMode = yalo::RTC_RTMP;
    ASSERT_EQ("0 success", room.start(yalo::AUDIENCE));
    room.api.setEdgesRaw("{\"errNo\":0,\"data\":[{\"rtmpUrl_fhd\":\"" + room.nginx.rtmpUrl("fhd") +
                         "\",\"rtmpUrl\":\"" + room.nginx.rtmpUrl("hd") + "\"}]}");
    struct Case {
        yalo::RtmpPublishConfig::RTMP_QUALITY quality;
        std::string stream;
    };
    for (const Case& c : {Case{yalo::RtmpPublishConfig::QUALITY_HD, "hd"},
                          Case{yalo::RtmpPublishConfig::QUALITY_SD, "fhd"}}) {
        SCOPED_TRACE(c.stream);
        log.clear();
        ChildProcess ffmpeg;
        publish(ffmpeg, room.nginx.rtmpUrl(c.stream));
        ASSERT_TRUE(room.nginx.waitForPublisher(c.stream, std::chrono::seconds(10)));
        Results r;
        const std::string uid = "q" + c.stream;
        engine()->subscribeStream(uid, nullptr,
                                  [&r](int code, std::string, std::string id) { r.add(std::to_string(code) + " " + id); },
                                  yalo::LIVE, "", yalo::AUDIENCE, c.quality);
        EXPECT_EQ("0 " + uid, r.next(10000));
        EXPECT_EQ(-1, engine()->subscribeState(uid));
        EXPECT_EQ(c.stream == "hd" ? 1 : 0, log.count("quality: 2, url: "));
        engine()->unSubscribeStream(uid, "");
        drainWork();
        ffmpeg.stop();
    }
    const auto edges = room.service.requests("/s3/live/edges");
    ASSERT_EQ(2u, edges.size());
    EXPECT_NE(std::string::npos, edges[0].rawQuery.find("streamName=room1_qhd"));
    EXPECT_EQ("0 success", room.release());
    fake.drain();
    yrtc::setRtcEntryForTesting(nullptr);
}
