// The live-room plug-in over the real media engine, in the headless plug-in host: two
// page elements start the engine in an RTMP room of the service double, one publishes
// the synthetic camera and microphone to a local nginx-rtmp, the other subscribes the
// same stream; the microphone is recorded into an MP3 file; the release reaches both;
// no token reaches a log.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "ytesting/api_server_double.h"
#include "ytesting/peers.h"
#include "ytesting/plugin_host.h"
#include "ytesting/service_double.h"
#include "ytesting/streaming_service_double.h"
#include "ytesting/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

// Both values are unlikely to occur by chance, so a hit in the searches at the end of the test
// means that the value itself was written there.
constexpr const char* kToken = "tok-e2e-5c1d9a7f";
constexpr const char* kAppId = "appid-e2e-3b8e";

// Every file below a folder that contains text.
std::vector<std::string> FilesContaining(const std::string& folder, const std::string& text) {
    std::vector<std::string> out;
    std::error_code e;
    // With the error_code a missing folder does not throw but yields the end iterator, so the
    // result is empty just as when nothing matches. A caller that needs the difference must check
    // that files exist.
    for (auto it = fs::recursive_directory_iterator(folder, e); it != fs::recursive_directory_iterator(); it.increment(e)) {
        if (e || !it->is_regular_file()) continue;
        std::ifstream in(it->path(), std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        if (all.str().find(text) != std::string::npos) out.push_back(it->path().string());
    }
    return out;
}

size_t FileCount(const std::string& folder) {
    size_t n = 0;
    std::error_code e;
    for (auto it = fs::recursive_directory_iterator(folder, e); it != fs::recursive_directory_iterator(); it.increment(e))
        n += !e && it->is_regular_file();
    return n;
}

class LiveRoomE2E : public ytesting::PluginHostTest {
protected:
    void SetUp() override {
        // Set before the plug-in is loaded, so that what it keeps under the user's data and config
        // folders lands in the temporary folder of this test.
        setenv("XDG_DATA_HOME", dir.subdir("data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", dir.subdir("config").c_str(), 1);
        // The trailing slash lets the tests append relative paths such as records/lesson/voice.mp3
        // directly.
        root = dir.subdir("root") + "/";
        ytesting::WritePpapiJson({{"yppapi-roo-path", root}});
    }
    ytesting::TempDir dir{"yppzego-e2e"};
    std::string root;
};

// One long scenario, because each stage needs the one before: start, publish, subscribe, record,
// release, then the search of the logs. ASSERT stands where the rest would be pointless after a
// failure, EXPECT where it can go on.
TEST_F(LiveRoomE2E, TwoElementsRunAnRtmpClassThroughTheRealEngine) {
    ytesting::ServiceDouble::Options plain;
    plain.https = false;
    ytesting::ServiceDouble service(plain);
    ytesting::StreamingServiceDouble store(service);
    ytesting::ApiServerDouble api(service);
    service.start();
    ytesting::NginxRtmp nginx;
    nginx.start();
    const std::string url = nginx.rtmpUrl("e2e");
    api.setPushUrls("", url);
    // The edge list names the same address as the push url, so publisher and subscriber meet at
    // one stream on the local server.
    api.setEdges({url});

    loadPlugin(YPPZEGO_PLUGIN, false);
    // Element b has the size of the published video, 320 x 240, which is also the size expected of
    // its snapshots further down.
    PP_Instance a = create(), b = create(320, 240);

    const std::string base = service.baseUrl();
    json room = {{"roomMode", 3},           {"apiServer", base},      {"msgHttpServer", base},
                 {"dotHttpServer", base},   {"uploadLogServer", base}, {"recordStartServer", base},
                 {"bRecord", false},        {"videoProfile", 4}};
    // Only a asks for the start; b is sent nothing and must still get the answer.
    send(a, "initSDK",
         {{"appId", kAppId}, {"token", kToken}, {"streamId", 1001}, {"roomId", "room-e2e"}, {"role", 0},
          {"roomConfig", room}});
    for (PP_Instance id : {a, b}) {
        json r = reply(id, "initSDK_cb", 20s);
        ASSERT_FALSE(r.is_null()) << "the start reaches every element";
        ASSERT_EQ(r["errNo"], 0) << r;
        // Holds for b's answer as well: the broadcast carries the userData of the element that
        // made the call.
        EXPECT_EQ(r["userData"]["instance"], a);
    }

    json cams = call(a, "getCameraList");
    ASSERT_EQ(cams["errNo"], 0);
    ASSERT_FALSE(cams["devices"].empty()) << cams;
    EXPECT_FALSE(cams["default"].get<std::string>().empty()) << cams;

    json r = [&] {
        send(a, "publishStream", {{"streamType", "rtmp"}, {"url", url}, {"hwnd", 0}});
        return reply(a, "publishStream_cb", 20s);
    }();
    ASSERT_EQ(r["errNo"], 0) << r;
    // The engine's answer alone does not show that the server has the stream, and the probe below
    // needs a publisher to read from.
    ASSERT_TRUE(nginx.waitForPublisher("e2e", 10s));
    const std::string probe = ytesting::ffprobe(url, 15s);
    EXPECT_NE(probe.find("codec_name=h264"), std::string::npos) << probe;
    EXPECT_NE(probe.find("codec_name=aac"), std::string::npos) << probe;
    // At the configured size: the room's video profile 4 is 320 x 240.
    std::smatch size;
    // Matches two neighbouring lines of the probe's output, so both numbers belong to the same
    // stream: width=320 followed by height=240 gives the groups 320 and 240.
    ASSERT_TRUE(std::regex_search(probe, size, std::regex("\nwidth=(\\d+)\nheight=(\\d+)"))) << probe;
    EXPECT_EQ(size[1].str() + "x" + size[2].str(), "320x240") << probe;

    // The stream id is the one a started with, sent here as text, and it must come back unchanged
    // in the answer.
    send(b, "subscribeStream", {{"streamType", "rtmp"}, {"streamId", "1001"}, {"url", url}});
    r = reply(b, "subscribeStream_cb", 20s);
    EXPECT_EQ(r["errNo"], 0) << r;
    EXPECT_EQ(r["streamId"], "1001");

    // The subscribed picture is drawn into b's element, and it moves.
    std::vector<uint8_t> first, later;
    int w = 0, h = 0;
    auto until = std::chrono::steady_clock::now() + 15s;
    // Takes four bytes a pixel and looks at the first three. A pixel of 16, 16, 16 still counts as
    // black, while 17, 0, 0 counts as a picture, so a nearly black surface does not pass. An empty
    // buffer gives false.
    auto drawn = [](const std::vector<uint8_t>& px) {
        for (size_t i = 0; i + 3 < px.size(); i += 4)
            if (px[i] > 16 || px[i + 1] > 16 || px[i + 2] > 16) return true;
        return false;
    };
    // Polls until a snapshot shows something or 15 seconds are over. Since the loop can also end
    // by time, drawn is tested once more below.
    while (!(snapshot(b, &w, &h, &first) && drawn(first)) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(drawn(first)) << "no subscribed picture in the element";
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);
    bool moved = false;
    until = std::chrono::steady_clock::now() + 5s;
    while (!moved && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(100ms);
        // The sizes are compared first, so that a snapshot of another size is not taken for
        // movement; what counts is a changed byte in a picture of equal size.
        moved = snapshot(b, &w, &h, &later) && later.size() == first.size() && later != first;
    }
    EXPECT_TRUE(moved) << "the subscribed picture does not change";
    EXPECT_FALSE(reply(b, "onVideoDataUpdate", 5s).is_null()) << "the watch saw drawn frames";

    // The microphone into an MP3 file inside the plug-in's root.
    const std::string mp3 = root + "records/lesson/voice.mp3";
    send(a, "startRecordAudio", {{"audioFile", mp3}});
    r = reply(a, "startRecordAudio_cb", 10s);
    ASSERT_EQ(r["errNo"], 0) << r;
    // Real time has to pass for the recording to gain length. The check below asks for a duration
    // of just 1 or more, which leaves room for a slow start of the capture.
    std::this_thread::sleep_for(2500ms);
    send(a, "stopRecordAudio");
    r = reply(a, "stopRecordAudio_cb", 10s);
    ASSERT_EQ(r["errNo"], 0) << r;
    EXPECT_GE(r["duration"].get<int>(), 1) << r;
    // Probed after the stop has been answered, not while the recording still runs.
    const std::string audio = ytesting::ffprobe(mp3, 10s);
    EXPECT_NE(audio.find("codec_name=mp3"), std::string::npos) << audio;

    send(a, "unPublishStream");
    EXPECT_EQ(reply(a, "unPublishStream_cb", 10s)["errNo"], 0);
    // Sent by b although a made the start, which shows that one element's release ends the SDK for
    // both.
    send(b, "releaseSDK");
    for (PP_Instance id : {a, b}) {
        json got = reply(id, "releaseSDK_cb", 20s);
        ASSERT_FALSE(got.is_null()) << "the release reaches every element";
        EXPECT_EQ(got["errNo"], 0) << got;
    }
    for (const auto& c : host.TakeConsole()) {
        EXPECT_EQ(c.text.find(kToken), std::string::npos) << c.text;
        EXPECT_EQ(c.text.find(kAppId), std::string::npos) << c.text;
    }
    // The host and the servers go down before the folders are searched, so lines written during
    // the shutdown are searched too.
    host.Shutdown();
    nginx.stop();
    service.stop();

    // Plug-in log and the media core's log: written, and without the secrets in clear.
    EXPECT_GT(FileCount(root + "log"), 1u);
    EXPECT_EQ(FilesContaining(root, kToken), std::vector<std::string>());
    // The application id stays out of the plug-in's log (the media core logs its own).
    for (const auto& f : FilesContaining(root, kAppId))
        EXPECT_NE(f.substr(f.rfind('/') + 1).rfind("yppzego_", 0), 0u) << f;
    // The data folder chosen in SetUp lies beside root, not below it, so it needs a search of its
    // own.
    EXPECT_EQ(FilesContaining(dir.path() + "/data", kToken), std::vector<std::string>());
}

}  // namespace
