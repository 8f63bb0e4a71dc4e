// The extended live-room build over the real media engine and its synthetic microphone,
// in the headless plug-in host: a "recordTransfer" capture of a few seconds reaches the
// service double as one chunked MP3 upload, and the page gets the recognition reply.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "ytesting/elementary.h"
#include "ytesting/plugin_host.h"
#include "ytesting/service_double.h"
#include "ytesting/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const char* const kPath = "/audio2words/dynamic/recognize";

class ExtendedE2E : public ytesting::PluginHostTest {
protected:
    void SetUp() override {
        setenv("XDG_DATA_HOME", dir.subdir("data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", dir.subdir("config").c_str(), 1);
        service.start();
        ytesting::WritePpapiJson({{"yppapi-roo-path", dir.subdir("root") + "/"},
                                  {"yppzegox-recognizer-url", service.httpsUrl(kPath)},
                                  {"yppzegox-recognizer-ca-file", service.caPath()}});
    }
    void TearDown() override {
        host.Shutdown();
        service.stop();
    }
    ytesting::TempDir dir{"yppzegox-e2e"};
    ytesting::ServiceDouble service;
};

TEST_F(ExtendedE2E, RecordTransferOfTheMicrophoneIsRecognized) {
    const std::string answer = R"({"status":"1","result":"good morning"})";
    service.on(kPath, ytesting::Reply::json(answer));
    loadPlugin(YPPZEGOX_PLUGIN, false);
    PP_Instance id = create();
    send(id, "initSDK", {{"roomConfig", {{"bDeviceTest", true}}}});
    json r = reply(id, "initSDK_cb", 20s);
    ASSERT_EQ(r["errNo"], 0) << r;

    send(id, "startAudioListener", {{"type", "recordTransfer"}});
    std::this_thread::sleep_for(3s);
    send(id, "stopAudioListener", {{"type", "recordTransfer"}, {"recordId", "e2e-1"}});
    json result = reply(id, "stopAudioListener_cb", 20s);
    json stopped = reply(id, "stopAudioListener_cb", 20s);
    ASSERT_FALSE(result.is_null());
    EXPECT_EQ(result["errNo"], 1) << result;
    EXPECT_EQ(result["errMsg"], answer);
    EXPECT_EQ(result["recordId"], "e2e-1");
    EXPECT_EQ(stopped["errNo"], 0) << stopped;

    ASSERT_EQ(service.requestCount(kPath), 1u);
    ytesting::RecordedRequest req = service.lastRequest(kPath);
    EXPECT_TRUE(req.https);
    EXPECT_EQ(req.header("Transfer-Encoding"), "chunked");
    EXPECT_GT(req.body.size(), 4000u) << "a few seconds of MP3";
    std::ofstream(dir.file("upload.mp3"), std::ios::binary) << req.body;
    ytesting::ProbedStream probed = ytesting::probeStream(dir.file("upload.mp3"), "a:0");
    EXPECT_EQ(probed.codec, "mp3");
    EXPECT_EQ(probed.sampleRate, 44100);
    EXPECT_EQ(probed.channels, 1);
    EXPECT_GT(probed.duration, 1.5) << "the capture's seconds are in the upload";

    send(id, "releaseSDK");
    EXPECT_EQ(reply(id, "releaseSDK_cb", 20s)["errNo"], 0);
}

}  // namespace
