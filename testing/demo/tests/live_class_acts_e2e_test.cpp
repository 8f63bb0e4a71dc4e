// The demo's live-room acts, shortened, against their own outputs: pages in
// ypp_host processes with the live-room plug-in, the service doubles, the RTC
// test media servers and nginx-rtmp on 127.0.0.1.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>

#include "live_class_acts.h"
#include "ytesting/net.h"
#include "ytesting/temp_dir.h"

namespace {

demo::ActOptions shortRun(const std::string& out) {
    demo::ActOptions o;
    o.out = out;
    const char* bin = std::getenv("YALO_BIN_DIR");
    o.bin = bin ? bin : ".";
    o.messages = 4;
    o.recordSeconds = 2;
    o.previewPictures = false;
    return o;
}

// "width=W\nheight=H" of the first video stream of an ffprobe text.
std::string sizeOf(const std::string& probe) {
    std::smatch m;
    if (!std::regex_search(probe, m, std::regex("codec_type=video[^]*?\nwidth=(\\d+)\nheight=(\\d+)"))) return "";
    return m[1].str() + "x" + m[2].str();
}

void expectCleanEnd(const demo::ActReport& r, const std::string& out) {
    for (int code : r.exitCodes) EXPECT_EQ(code, 0);
    EXPECT_FALSE(r.sanitizerReport) << "a page process's standard error names a sanitizer report";
    EXPECT_EQ(demo::filesHoldingSecrets(out, r.secrets, r.inputs), std::vector<std::string>());
    // Every request went to a double of the act (backup and time servers included).
    EXPECT_EQ(demo::requestsElsewhere(out), std::vector<std::string>());
    // The act's index entries name every file it leaves (paths from the run folder, out's parent).
    EXPECT_EQ(demo::filesNotListed(std::filesystem::path(out).parent_path().string(), r.files),
              std::vector<std::string>());
}

TEST(LiveClassDemo, rtcRoomOfTwoPages) {
    ytesting::TempDir dir("demo-rtc");
    const std::string out = dir.subdir("act1");
    const demo::ActReport r = demo::runRtcAct(shortRun(out));
    ASSERT_TRUE(r.failure.empty()) << r.failure;

    // Each element shows the other page's camera (told apart by width) and it moves.
    ASSERT_EQ(r.elements.size(), 2u);
    const demo::ElementPictures& ofTeacher = r.elements[0];
    const demo::ElementPictures& ofStudent = r.elements[1];
    EXPECT_TRUE(ofTeacher.changes()) << ::testing::PrintToString(ofTeacher.numbers);
    EXPECT_TRUE(ofStudent.changes()) << ::testing::PrintToString(ofStudent.numbers);
    // The estimate is good to a few per cent; the cameras differ by half.
    EXPECT_NEAR(ofTeacher.cameraWidth, 640, 160);
    EXPECT_NEAR(ofStudent.cameraWidth, 320, 80);

    EXPECT_EQ(r.snapshotWidth, 320) << r.snapshotProbe;
    EXPECT_EQ(r.snapshotHeight, 240) << r.snapshotProbe;
    EXPECT_EQ(r.infoReceived, r.infoExpected);
    EXPECT_EQ(r.infoSent, 4);
    EXPECT_TRUE(r.statisticsNonZero) << r.statistics;

    // The teacher's local recording: video and audio, every frame decodable, at the room's size.
    EXPECT_NE(r.recordingProbe.find("codec_type=video"), std::string::npos) << r.recordingProbe;
    EXPECT_NE(r.recordingProbe.find("codec_type=audio"), std::string::npos) << r.recordingProbe;
    EXPECT_EQ(sizeOf(r.recordingProbe), "640x480") << r.recordingProbe;
    std::smatch frames;
    ASSERT_TRUE(std::regex_search(r.recordingProbe, frames, std::regex("nb_read_frames=(\\d+)"))) << r.recordingProbe;
    EXPECT_GT(std::stoi(frames[1]), 10);
    // Its pictures are the camera's, none of them smeared (clean ones of the
    // pattern come out above 35 dB at the room's bitrate).
    std::smatch pictures;
    ASSERT_TRUE(std::regex_search(r.recordingProbe, pictures,
                                  std::regex("codec_type=video[^]*?\nnb_read_frames=(\\d+)")))
        << r.recordingProbe;
    EXPECT_EQ(r.recordingPictures, std::stoi(pictures[1]));
    EXPECT_GT(r.recordingWorstDb, 32.0) << "camera picture " << r.recordingWorstPicture;

    EXPECT_NE(r.mp3Probe.find("codec_name=mp3"), std::string::npos) << r.mp3Probe;
    EXPECT_NEAR(r.mp3Seconds, r.recordedSeconds, 1.0);

    EXPECT_EQ(r.releases, 4) << "each page's release reaches both its elements";
    EXPECT_GT(r.logUploads, 0) << "no log upload reached the service double";
    expectCleanEnd(r, out);
}

// The pages pointed at a service that is not there: the page answers with
// its own code and text, and the failure line shows the cause the media
// core logged (host, path, cause) beside them.
TEST(LiveClassDemo, rtcRoomOfADeadServiceShowsTheMediaCoreCause) {
    ytesting::TempDir dir("demo-dead");
    demo::ActOptions o = shortRun(dir.subdir("act1"));
    const std::string port = std::to_string(ytesting::freeTcpPort());
    o.service = "http://127.0.0.1:" + port;
    const demo::ActReport r = demo::runRtcAct(o);
    EXPECT_NE(r.failure.find("step \"teacher initSDK (host, local recording on)\" failed: initSDK answered "),
              std::string::npos)
        << r.failure;
    // The message store is asked first.
    EXPECT_NE(r.failure.find("\"errMsg\":\"getMaxMsgId failed\",\"errNo\":-1003"), std::string::npos) << r.failure;
    EXPECT_NE(r.failure.find("; the teacher's media-core log: [request ssp failed] host[127.0.0.1:" + port +
                             "] path[/msgstore/maxmsgid]"),
              std::string::npos)
        << r.failure;
    EXPECT_NE(r.failure.find("cause[connection refused]"), std::string::npos) << r.failure;
    EXPECT_EQ(r.failure.find("student's media-core log"), std::string::npos) << r.failure;
}

TEST(LiveClassDemo, rtmpRoomThroughNginx) {
    ytesting::TempDir dir("demo-rtmp");
    const std::string out = dir.subdir("act2");
    const demo::ActReport r = demo::runRtmpAct(shortRun(out));
    ASSERT_TRUE(r.failure.empty()) << r.failure;
    EXPECT_NE(r.streamProbe.find("codec_name=h264"), std::string::npos) << r.streamProbe;
    EXPECT_NE(r.streamProbe.find("codec_name=aac"), std::string::npos) << r.streamProbe;
    ASSERT_EQ(r.elements.size(), 1u);
    EXPECT_TRUE(r.elements[0].changes()) << ::testing::PrintToString(r.elements[0].numbers);
    EXPECT_NEAR(r.elements[0].cameraWidth, 640, 160);
    EXPECT_EQ(r.releases, 2);
    expectCleanEnd(r, out);
}

}  // namespace
