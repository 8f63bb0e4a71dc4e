// An RTMP room end to end: the engine asks the live service for its push
// address and publishes the AV engine's camera and microphone through its
// RTMP adapter to nginx-rtmp, where ffprobe reads the recording back; the
// RTMPS publish to two targets; each operation answers its caller once.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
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
#include "yrtc_entry.h"
#include "ytesting/api_server_double.h"
#include "ytesting/fake_yrtc.h"
#include "ytesting/peers.h"
#include "ytesting/service_double.h"
#include "ytesting/streaming_service_double.h"
#include "ytesting/temp_dir.h"

using namespace ytesting;
using yalo::YaloMediaEngineImpl;

namespace {

using engine_test::Results;

// These point to static members, so engine() and drainWork() need no Room object at the call.
constexpr auto engine = &engine_test::NginxRoom::engine;
constexpr auto drainWork = &engine_test::NginxRoom::drainWork;

// The first value under the key. A missing key gives "?", which fails a text comparison with a
// readable message, while std::stoull throws on it.
std::string queryValue(const RecordedRequest& r, const std::string& key) {
    for (const auto& kv : r.query)
        if (kv.first == key) return kv.second;
    return "?";
}

}  // namespace

// The services, nginx-rtmp and the room record of one case.
using Room = engine_test::NginxRoom;

// Expects a recording that is no longer being written: both cases stop nginx before they call
// this. ffprobe's whole text is printed on a mismatch.
void expectAvc(const std::string& recording) {
    const std::string probe = ffprobe(recording);
    EXPECT_NE(std::string::npos, probe.find("codec_name=h264")) << probe;
    EXPECT_NE(std::string::npos, probe.find("codec_name=aac")) << probe;
}

// A host's recorded RTC publish that the RTC stack answers -21 publishes to
// the service's push addresses instead.
TEST(RtmpRoomPublish, RecordedRtcPublishAnsweredMinus21GoesToThePushAddresses) {
    Room room;
    LogCapture log;
    FakeYRTC fake;
    // The fake is a local of this case, so it is installed before the room starts and taken out
    // again only after the release and the drain.
    yrtc::setRtcEntryForTesting(&fake);
    room.api.setSspConfig("{\"sspCoName\":\"yrtc\",\"sspAppId\":\"1\",\"sspToken\":\"" +
                              std::string("c3Nzc3Nzc3Nzc3Nzc3Nzc3Nzc3Nzc3Nzc3Nzc3Nzc3M=") + "\"}",
                          "TestSspKey-0042!");
    // The same key that setSspConfig was given above. Both are set before the start.
    Utils::writeConfig("sspKey", "TestSspKey-0042!", true);
    room.config.roomMode = yalo::RTC_RTMP;
    ASSERT_EQ("0 success", room.start(yalo::HOST));
    ASSERT_NE(nullptr, engine()->m_rtmpVideoSource);
    // The refusal and the push address must both be in place before publishRTC, which meets them
    // in that order: -21 from the stack first, then the address from the service.
    fake.setAnswer("publish", FakeYRTC::Answer{-21, "use rtmps"});
    room.api.setPushUrls("", room.nginx.rtmpUrl("fallback"));
    Results pub;
    engine()->publishRTC(pub.callback(), yalo::LIVE, "", false, false);
    ASSERT_TRUE(room.nginx.waitForPublisher("fallback", std::chrono::seconds(10)));
    const std::string outcome = pub.next();
    // rfind with position 0 can match only at the very start, so "0 success" passes and "-21 use
    // rtmps" does not.
    EXPECT_EQ(0, outcome.rfind("0 ", 0)) << outcome;
    // The record service hears one begin, although the publish moved from RTC to RTMP on the way.
    EXPECT_EQ(1u, room.service.requests("/rtcrecordproxy/recordbegin").size());
    // Until the server has recorded some media (a loaded machine starts slowly).
    const std::string recording = room.nginx.recordingOf("fallback");
    // Polls for about 15 seconds at most (150 times 100 ms). Running out of tries is no failure
    // here, since the codec check at the end decides. The error_code overload keeps a file that
    // does not exist yet from throwing.
    for (int i = 0; i < 150; ++i) {
        std::error_code error;
        const auto size = std::filesystem::file_size(recording, error);
        if (!error && size > 20000) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ("0 success", room.release());
    fake.drain();
    yrtc::setRtcEntryForTesting(nullptr);
    // Stopped before the probe, so that ffprobe reads a file nginx has finished with.
    room.nginx.stop();
    expectAvc(room.nginx.recordingOf("fallback"));
    // next() took the one expected answer, so a second answer to the same caller would still be
    // queued here.
    EXPECT_EQ(0u, pub.size());
    for (const auto& line : log.lines()) EXPECT_EQ(std::string::npos, line.find("SECRET")) << line;
}

TEST(RtmpRoomPublish, OriginsAddressToNginxThenRtmpsToTwoTargets) {
    Room room;
    ServiceDouble& service = room.service;
    ApiServerDouble& api = room.api;
    NginxRtmp& nginx = room.nginx;
    LogCapture log;

    // A reference, so the fields set below land in the room's own config. They have to be set
    // before start.
    yalo::RoomConfig& config = room.config;
    config.roomMode = yalo::RTMP;
    const int64_t now = time(nullptr);
    // The two times differ in unit: the start is in milliseconds, the end in seconds. The service
    // must still be asked in seconds, so classBegin is compared with now - 600.
    config.StartTime = (now - 600) * 1000;  // milliseconds
    config.EndTime = now + 7200;             // more than an hour ahead
    ASSERT_EQ("0 success", room.start(yalo::HOST));
    ASSERT_NE(nullptr, engine()->m_rtmpVideoSource);

    // The live service's address, then the adapter's connection outcome, once.
    api.setPushUrls("", nginx.rtmpUrl("cam"));
    Results pub;
    engine()->publishRTMP(pub.callback());
    ASSERT_TRUE(nginx.waitForPublisher("cam", std::chrono::seconds(10))) << nginx.process().describe();
    const std::string outcome = pub.next();
    EXPECT_EQ(0, outcome.rfind("0 ", 0)) << outcome;
    const auto origins = service.requests("/s3/live/origins");
    // Stops the case here when the count is wrong, because origins[0] is indexed next.
    ASSERT_EQ(1u, origins.size());
    EXPECT_EQ(std::to_string(now - 600), queryValue(origins[0], "classBegin"));
    // The end sent is about one hour from now, not the room's own end two hours ahead. The ten
    // seconds above that cover the time between reading now and the publish.
    const uint64_t over = std::stoull(queryValue(origins[0], "classOver"));
    EXPECT_GE(over, static_cast<uint64_t>(now + 3600));
    EXPECT_LE(over, static_cast<uint64_t>(now + 3610));
    EXPECT_EQ("room1_42", queryValue(origins[0], "streamName"));
    // Lets the recording gather media before the publish ends, as ffprobe needs something to
    // identify.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));

    Results unpub;
    engine()->unPublishRTMP(unpub.callback());
    EXPECT_EQ("0 unpublish rtmp successed", unpub.next());
    // The work thread is emptied first, then a short wait gives a late answer time to arrive. Only
    // then do the zero sizes show that the publish and the unpublish each answered once.
    drainWork();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(0u, unpub.size());
    EXPECT_EQ(0u, pub.size());

    // Two targets through the RTMPS publish.
    std::list<yalo::RtmpPublishConfig> targets(2);
    auto it = targets.begin();
    it->width = 640, it->height = 360;
    // Bounded by the array, and terminated even if the address were too long.
    snprintf(it->url, sizeof(it->url), "%s", nginx.rtmpUrl("a").c_str());
    ++it;
    it->width = 320, it->height = 180;
    snprintf(it->url, sizeof(it->url), "%s", nginx.rtmpUrl("b").c_str());
    // Only the second target names a quality; the first keeps the default.
    it->quality = yalo::RtmpPublishConfig::QUALITY_SD;
    Results rtmps;
    EXPECT_TRUE(engine()->publishRTMPS(targets, rtmps.callback()));
    EXPECT_TRUE(nginx.waitForPublisher("a", std::chrono::seconds(10)));
    EXPECT_TRUE(nginx.waitForPublisher("b", std::chrono::seconds(10)));
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    Results all;
    // One call ends both targets, and its caller still hears a single answer.
    engine()->unPublishAllStream(all.callback());
    EXPECT_EQ("0 unpublish rtmp successed", all.next());
    drainWork();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(0u, all.size());
    // The publish may have answered or not by now, but never twice.
    EXPECT_LE(rtmps.size(), 1u);

    // The gates: a monitor publishes nothing; without the outside AV engine -2002.
    engine()->m_userRole = yalo::MONITOR;
    Results monitor;
    engine()->publishRTMP(monitor.callback());
    // Put back before the next gate, so that the call below is refused for the AV engine and not
    // for the role.
    engine()->m_userRole = yalo::HOST;
    engine()->bSupportObs = false;
    Results noObs;
    engine()->publishRTMP(noObs.callback());
    EXPECT_EQ("-2002 not support obs", noObs.next());
    // Restored before the release, so the room closes in the state it started in.
    engine()->bSupportObs = true;
    drainWork();
    // Checked only after the drain, when an answer posted to the work thread would have shown up.
    EXPECT_EQ(0u, monitor.size());

    EXPECT_EQ("0 success", room.release());
    nginx.stop();
    for (const auto& stream : {std::string("cam"), std::string("a"), std::string("b")}) {
        SCOPED_TRACE(stream);
        expectAvc(nginx.recordingOf(stream));
        const std::string probe = ffprobe(nginx.recordingOf(stream));
        // The widths are those set on the two targets, which shows that each address received its
        // own picture size. The "cam" stream is checked for its codecs only.
        if (stream == "a") {
            EXPECT_NE(std::string::npos, probe.find("width=640")) << probe;
        } else if (stream == "b") {
            EXPECT_NE(std::string::npos, probe.find("width=320")) << probe;
        }
    }
    for (const auto& line : log.lines()) EXPECT_EQ(std::string::npos, line.find("SECRET")) << line;
}
