// The C caller against the built library, as an outside program: a device
// test without a room (lists, preview, an MP4 recording, the voice test,
// release twice) and an RTMP room publishing to nginx-rtmp, with the service
// doubles on 127.0.0.1.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>

#include "ytesting/api_server_double.h"
#include "ytesting/peers.h"
#include "ytesting/process.h"
#include "ytesting/service_double.h"
#include "ytesting/streaming_service_double.h"
#include "ytesting/temp_dir.h"

using namespace ytesting;

namespace {

// Without YALO_BIN_DIR the current directory is used, so the caller and the library must then both
// lie there.
std::string binDir() {
    const char* dir = std::getenv("YALO_BIN_DIR");
    return dir ? dir : ".";
}

ServiceDouble::Options plainHttp() {
    ServiceDouble::Options o;
    o.https = false;
    return o;
}

// The child's collected output and its exit status. The default of -1 keeps an unfilled record
// from passing the tests' check for 0.
struct CallerRun {
    std::string output;
    int status = -1;
};

// Runs the caller to its end in one of its modes. Data, configuration and work files all go below
// the test's temporary directory, so runs share no state with each other or with the user's own
// folders.
CallerRun runCaller(const std::string& mode, const TempDir& dir, const std::string& service) {
    ChildProcess caller;
    ProcessOptions options;
    // The camera list is fixed here and the tests depend on it: two entries, separated by a
    // semicolon, give "camera count 2", and the first one's name and id come back as "Cam
    // A|cam-a".
    options.env = {"XDG_DATA_HOME=" + dir.subdir("data"), "XDG_CONFIG_HOME=" + dir.subdir("config"),
                   "YALO_SYNTHETIC_CAMERAS=Cam A|cam-a|640x480@15;Cam B|cam-b|320x240@15"};
    caller.start(binDir() + "/yalo_capi_c_caller",
                 {mode, binDir() + "/libYaloMediaCoreSDK.so", dir.subdir("work"), service}, options);
    CallerRun run;
    // A caller that hangs gives no status within 60 seconds and is then stopped, with stop()
    // supplying the status. The output is read after either end, so it is complete when the tests
    // search it.
    auto status = caller.waitForExit(std::chrono::seconds(60));
    run.status = status ? *status : caller.stop();
    run.output = caller.output();
    return run;
}

// Finds a whole line, not a part of one: "camera count 2" does not match "camera count 20". The
// newline put in front lets the first line match too; a last line without its newline is not
// found.
bool hasLine(const std::string& output, const std::string& line) {
    return ("\n" + output).find("\n" + line + "\n") != std::string::npos;
}

// Counts the publish reports whose form value "data" carries this action number. The closing \b
// keeps action 1 from matching 12, and a request counts once however often the pattern occurs in
// it.
int reportsOfAction(const ServiceDouble& service, int action) {
    const std::regex pattern("\"action\"\\s*:\\s*" + std::to_string(action) + "\\b");
    int n = 0;
    for (const auto& r : service.requests("/moss-lantern/publish/add"))
        n += std::regex_search(r.formValue("data"), pattern) ? 1 : 0;
    return n;
}

// Takes the duration from ffprobe's [FORMAT] section, not from a stream's section before it. [^]*?
// is used because a dot would stop at a line end. Without a numeric duration the result is -1,
// which fails the lower bound in the test.
double durationOf(const std::string& probe) {
    std::smatch m;
    static const std::regex format("\\[FORMAT\\][^]*?\nduration=([0-9.]+)");
    return std::regex_search(probe, m, format) ? std::stod(m[1]) : -1;
}

}  // namespace

TEST(CCaller, DeviceTestWithoutARoom) {
    TempDir dir;
    ServiceDouble service(plainHttp());
    StreamingServiceDouble store(service);
    ApiServerDouble api(service);
    service.start();
    const CallerRun run = runCaller("device", dir, service.baseUrl());
    // Stops here on a failed run and prints the whole output, since the lines searched for below
    // would mostly be missing and hide the real cause.
    ASSERT_EQ(0, run.status) << run.output;
    const std::string& out = run.output;
    EXPECT_TRUE(hasLine(out, "camera count 2")) << out;
    EXPECT_TRUE(hasLine(out, "camera 0 Cam A|cam-a")) << out;
    EXPECT_TRUE(hasLine(out, "camera default cam-a")) << out;
    // The number of microphones is left open: a first digit other than zero is enough, so 1 and 12
    // pass and 0 fails. The same holds for the speakers.
    EXPECT_TRUE(std::regex_search(out, std::regex("\nmic count [1-9]"))) << out;
    EXPECT_TRUE(std::regex_search(out, std::regex("\nspeaker count [1-9]"))) << out;
    EXPECT_TRUE(std::regex_search(out, std::regex("\nmic default [^\n]+"))) << out;
    EXPECT_TRUE(hasLine(out, "answer init 0 initDeviceSdk success")) << out;
    EXPECT_TRUE(hasLine(out, "answer preview 0 start preview success")) << out;
    EXPECT_TRUE(hasLine(out, "answer record 0 startRecordMp4 succeed!")) << out;
    EXPECT_TRUE(hasLine(out, "answer recordstop 0 stop finished")) << out;
    // The voice test started (false) and reported levels five times a second.
    EXPECT_TRUE(hasLine(out, "mictest notstarted 0")) << out;
    std::smatch levels;
    ASSERT_TRUE(std::regex_search(out, levels, std::regex("\nmictest levels ([0-9]+)"))) << out;
    EXPECT_GE(std::stoi(levels[1]), 4) << out;
    // The first release answers 0 with an empty text, hence the space at the end of the line. The
    // second one must still answer, with -5002 and a text that is not empty.
    EXPECT_TRUE(hasLine(out, "answer release 0 ")) << out;
    EXPECT_TRUE(std::regex_search(out, std::regex("\nanswer release -5002 [^\n]+"))) << out;
    std::smatch lines;
    ASSERT_TRUE(std::regex_search(out, lines, std::regex("\nlog lines ([0-9]+) electron ([0-9]+)"))) << out;
    EXPECT_GT(std::stoi(lines[1]), 10);
    EXPECT_EQ("1", lines[2].str());

    const std::string probe = ffprobe(dir.subdir("work") + "/recording.mp4");
    EXPECT_NE(std::string::npos, probe.find("codec_name=h264")) << probe;
    EXPECT_NE(std::string::npos, probe.find("codec_name=aac")) << probe;
    const double seconds = durationOf(probe);
    // The length is held to a window, not to an exact value, and the lower bound also catches the
    // -1 of a missing duration.
    EXPECT_GT(seconds, 4.0) << probe;
    EXPECT_LT(seconds, 6.5) << probe;
}

TEST(CCaller, RtmpRoomPublishesToNginx) {
    TempDir dir;
    ServiceDouble service(plainHttp());
    StreamingServiceDouble store(service);
    ApiServerDouble api(service);
    service.start();
    NginxRtmp nginx;
    nginx.start();
    // The push address has to be in place before the caller runs, and it exists only once nginx
    // has been set up.
    api.setPushUrls("", nginx.rtmpUrl("capi"));
    const CallerRun run = runCaller("rtmp", dir, service.baseUrl());
    ASSERT_EQ(0, run.status) << run.output;
    const std::string& out = run.output;
    EXPECT_TRUE(hasLine(out, "answer init 0 success")) << out;
    EXPECT_TRUE(std::regex_search(out, std::regex("\nanswer publish 0 [^\n]*"))) << out;
    EXPECT_TRUE(hasLine(out, "answer unpublish 0 unpublish rtmp successed")) << out;
    EXPECT_TRUE(hasLine(out, "answer release 0 success")) << out;
    EXPECT_TRUE(hasLine(out, "extra answers 0")) << out;
    // At least one report of each of the three actions is asked for, so repeated reports do not
    // fail the test.
    EXPECT_GE(reportsOfAction(service, 1), 1);
    EXPECT_GE(reportsOfAction(service, 2), 1);
    EXPECT_GE(reportsOfAction(service, 6), 1);

    // The server is stopped before the probe, so that the recording is no longer being written
    // while ffprobe reads it.
    nginx.stop();
    const std::string probe = ffprobe(nginx.recordingOf("capi"));
    EXPECT_NE(std::string::npos, probe.find("codec_name=h264")) << probe;
    EXPECT_NE(std::string::npos, probe.find("codec_name=aac")) << probe;
    // 640x480 is the size of Cam A; Cam B would show 320x240.
    EXPECT_NE(std::string::npos, probe.find("width=640")) << probe;
    EXPECT_NE(std::string::npos, probe.find("height=480")) << probe;
}
