// The YPP dispatcher and reply path in a plug-in run by the headless host, and the image
// encoder's output read back by ffprobe.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "sysutil.h"
#include "ypepper/host.h"
#include "ytesting/peers.h"
#include "ytesting/temp_dir.h"

namespace {

using nlohmann::json;

class DispatchHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(host.Load(YPP_DISPATCH_TEST_PLUGIN, &error)) << error;
        instance = host.CreateInstance();
        ASSERT_NE(instance, 0);
    }
    void TearDown() override { host.Shutdown(); }

    // Sends one page message and returns what the plug-in posted for it (as text).
    std::vector<ypp::PostedMessage> send(const std::string& text) {
        host.TakeMessages();
        host.TakeConsole();
        EXPECT_TRUE(host.PostText(instance, text));
        host.Sync();
        return host.TakeMessages();
    }
    json one(const std::string& text) {
        auto posted = send(text);
        EXPECT_EQ(posted.size(), 1u) << text;
        if (posted.empty()) return json();
        EXPECT_TRUE(posted[0].is_string) << "replies are JSON text";
        return json::parse(posted[0].text, nullptr, false);
    }
    bool consoleHas(PP_LogLevel level, const std::string& part) {
        for (const auto& c : console)
            if (c.level == level && c.text.find(part) != std::string::npos) return true;
        return false;
    }

    ypp::Host host;
    PP_Instance instance = 0;
    std::vector<ypp::ConsoleLine> console;
};

TEST_F(DispatchHostTest, RoutesRequestsAndShapesReplies) {
    json reply = one(R"({"method":"echo","callback":"cb1","parameters":{"a":1,"instance":99,"userData":"forged"}})");
    EXPECT_EQ(reply["callback"], "cb1");
    json p = reply["parameters"];
    EXPECT_EQ(p["errNo"], 0);
    EXPECT_EQ(p["errMsg"], "");
    EXPECT_EQ(p["nativeMethod"], "echo");
    EXPECT_EQ(p["a"], 1);
    EXPECT_EQ(p["instance"], instance) << "the dispatcher's instance replaces the page's";
    EXPECT_FALSE(p.contains("userData")) << "the page never sees the routing record";
    json received = json::parse(p["received"].get<std::string>());
    EXPECT_EQ(received["userData"], (json{{"method", "echo"}, {"callback", "cb1"}}));

    // Without "parameters" the handler still gets instance and routing record.
    reply = one(R"({"method":"echo","callback":"cb2"})");
    EXPECT_EQ(reply["parameters"]["instance"], instance);
    EXPECT_EQ(reply["callback"], "cb2");

    // The module table is consulted first.
    EXPECT_EQ(one(R"({"method":"who","callback":"w"})")["parameters"]["table"], "module");
}

TEST_F(DispatchHostTest, ErrorsOfTheEnvelope) {
    // "parameters" present but no object: -1, no handler runs.
    for (const char* params : {"\"text\"", "[1,2]", "5", "null"}) {
        json reply = one(std::string(R"({"method":"echo","callback":"cb","parameters":)") + params + "}");
        EXPECT_EQ(reply["callback"], "cb") << params;
        EXPECT_EQ(reply["parameters"], (json{{"errNo", -1}, {"errMsg", "parameters type error."}, {"nativeMethod", "echo"}}))
            << params;
    }
    // Unknown method: the raw answer without the callback envelope.
    auto posted = send(R"({"method":"nope","callback":"cb","parameters":{}})");
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(json::parse(posted[0].text), (json{{"errMsg", "method not found"}, {"errNo", -99999}, {"method", "nope"}}));
    // Not JSON at all: no method.
    EXPECT_EQ(one("not json")["errNo"], -99999);
    // A dictionary instead of text: logged and dropped.
    host.TakeMessages();
    host.TakeConsole();
    ASSERT_TRUE(host.PostJson(instance, R"({"method":"echo"})"));
    host.Sync();
    EXPECT_TRUE(host.TakeMessages().empty());
    console = host.TakeConsole();
    EXPECT_TRUE(consoleHas(PP_LOGLEVEL_ERROR, "message type not supported"));
}

TEST_F(DispatchHostTest, ReplyPathAndTiming) {
    // A slow handler (150 ms on the dispatcher's clock) is logged as a warning; a quick one is not.
    one(R"({"method":"slow","callback":"s","parameters":{"ms":150}})");
    console = host.TakeConsole();
    EXPECT_TRUE(consoleHas(PP_LOGLEVEL_WARNING, "method:slow use time 150ms."));
    one(R"({"method":"slow","callback":"s","parameters":{"ms":100}})");
    console = host.TakeConsole();
    EXPECT_FALSE(consoleHas(PP_LOGLEVEL_WARNING, "use time"));

    // A failed result is logged as an error, a good one is not.
    json reply = one(R"({"method":"fail","callback":"f","parameters":{}})");
    EXPECT_EQ(reply["parameters"]["errNo"], -5);
    console = host.TakeConsole();
    EXPECT_TRUE(consoleHas(PP_LOGLEVEL_ERROR, "\"errNo\" : -5"));

    // Posted from another thread while the main thread waits for it.
    auto posted = send(R"({"method":"fromThread","callback":"t","parameters":{}})");
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(json::parse(posted[0].text)["callback"], "t");

    // A result without routing record: empty callback and nativeMethod.
    reply = one(R"({"method":"bare","callback":"b"})");
    EXPECT_EQ(reply["callback"], "");
    EXPECT_EQ(reply["parameters"], (json{{"errNo", 0}, {"errMsg", ""}, {"x", 1}, {"nativeMethod", ""}}));
}

// Every page message is logged whole at DEBUG: the URLs it carries reach the log
// masked (user information, stream keys, path tokens, fragments and every query
// value but harmless ones), in the console and the file alike.
TEST_F(DispatchHostTest, PageMessagesReachTheLogWithTheirUrlsMasked) {
    const struct {
        const char* url;
        const char* shown;
        std::vector<const char*> secrets;
    } cases[] = {
        {"rtmp://user:PASSWORD@host/live/STREAMKEY?k=SECRET#frag", "rtmp://***@host/live/***?k=***#***",
         {"user", "PASSWORD", "STREAMKEY", "SECRET", "frag"}},
        {"https://cdn/hls/a1b2c3d4e5f6a7b8c9d0/index.m3u8?uid=7", "https://cdn/hls/***/index.m3u8?uid=7",
         {"a1b2c3d4e5f6a7b8c9d0"}},
        {"https://cdn/__token__=exp=17~hmac=9f8e77/live/index.m3u8", "https://cdn/***/live/index.m3u8", {"9f8e77"}},
        {"https://cdn/dash/Zm9vYmFyYmF6cXV4MTIz/manifest.mpd", "https://cdn/dash/***/manifest.mpd",
         {"Zm9vYmFyYmF6cXV4MTIz"}},
        {"https://h/a.flv?auth=A1&Policy=P1&jwt=J1&session=S1&key=K1&hdnts=H1",
         "https://h/***.flv?auth=***&Policy=***&jwt=***&session=***&key=***&hdnts=***",
         {"A1", "P1", "J1", "S1", "K1", "H1"}},
        {"https://h/p?BARETOKEN", "https://h/p?***", {"BARETOKEN"}},
        {"https://h/p?tok%65n=T0K1", "https://h/p?tok%65n=***", {"T0K1"}},
        {"srt://h:9000?mode=caller&passphrase=PASS1234", "srt://h:9000?mode=***&passphrase=***", {"PASS1234"}},
        {"webrtc://h/live/WKEY", "webrtc://h/live/***", {"WKEY"}},
        {"https://h/p?redirect=rtmp://user:PASS@h2/app/NKEY", "https://h/p?redirect=rtmp://***@h2/app/***",
         {"PASS", "NKEY"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        one(std::string(R"({"method":"echo","callback":"m","parameters":{"url":")") + c.url + R"("}})");
        console = host.TakeConsole();
        std::string logged;
        for (const auto& line : console)
            if (line.level == PP_LOGLEVEL_LOG && line.text.find("\"method\":\"echo\"") != std::string::npos)
                logged = line.text;
        ASSERT_FALSE(logged.empty()) << "the page message's DEBUG line";
        EXPECT_NE(logged.find(c.shown), std::string::npos) << logged;
        for (const char* secret : c.secrets) EXPECT_EQ(logged.find(secret), std::string::npos) << secret << " in " << logged;
    }
}

TEST_F(DispatchHostTest, ImageEncoderGivesBase64Jpeg) {
    json reply = one(R"({"method":"image","callback":"i","parameters":{"width":96,"height":64}})");
    std::string base64 = reply["parameters"]["videoData"];
    ASSERT_FALSE(base64.empty());
    EXPECT_EQ(base64.find('\n'), std::string::npos);
    EXPECT_EQ(base64.find('\r'), std::string::npos);
    std::string jpeg;
    ASSERT_EQ(SysUtil::Base64Decode(base64, jpeg), 0);
    ytesting::TempDir dir("dispatch-image");
    std::string path = dir.write("snap.jpg", jpeg);
    std::string probe = ytesting::ffprobe(path);
    EXPECT_NE(probe.find("codec_name=mjpeg"), std::string::npos) << probe;
    EXPECT_NE(probe.find("width=96"), std::string::npos) << probe;
    EXPECT_NE(probe.find("height=64"), std::string::npos) << probe;
    // The top is red: decode one pixel of the first row with ffmpeg.
    std::string raw = dir.file("top.rgb");
    ASSERT_EQ(ytesting::runFfmpeg({"-i", path, "-vf", "format=rgb24,crop=1:1:10:2", "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", raw}), 0);
    std::string rgb = ytesting::readFile(raw);
    ASSERT_EQ(rgb.size(), 3u);
    EXPECT_GT(static_cast<uint8_t>(rgb[0]), 240);
    EXPECT_LT(static_cast<uint8_t>(rgb[2]), 15);

    for (const char* params : {R"({"width":0,"height":64})", R"({"width":96,"height":0})", R"({})"}) {
        reply = one(std::string(R"({"method":"image","callback":"i","parameters":)") + params + "}");
        EXPECT_EQ(reply["parameters"]["videoData"], "") << params;
    }
}

}  // namespace
