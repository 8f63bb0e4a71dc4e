// The MP4 recorder in its process-wide form, capturing in real time from the
// AV engine stand-in's synthetic camera and tone microphone: the recording is
// checked with ffprobe, attachments through the stand-in's call log.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "Mp4Recorder.h"
#include "YaloAVEngineControl.h"
#include "engine_room_config.h"
#include "ytesting/elementary.h"
#include "ytesting/temp_dir.h"

namespace {

std::vector<std::string> captureCalls() {
    std::vector<std::string> out;
    for (const std::string& c : yaloAVEngineControl()->callLog())
        if (c.rfind("AVCapture", 0) == 0) out.push_back(c);
    return out;
}

}  // namespace

TEST(Mp4RecorderCapture, EightSecondsFromTheAVEngineAndFailedStartsAttachNothing) {
    setenv("YALO_SYNTHETIC_CAMERAS", "Cam|cam-0|320x240@20", 1);
    ytesting::TempDir dir("mp4capture");
    yalo::RoomConfig& room = yalo::engineRoomConfig();
    room.customizeWidth = 320;
    room.customizeHeight = 240;
    room.videoFps = 20;
    room.videoBitrate = 400;
    room.samplesPerSec = 48000;
    room.audioChannels = 1;
    room.audioBitrate = 64;
    Mp4Recorder* rec = GetMp4Recorder();
    yaloAVEngineControl()->clearCallLog();

    EXPECT_FALSE(rec->StartRecord(dir.file("missing/x.mp4").c_str()));
    EXPECT_TRUE(captureCalls().empty());

    const std::string path = dir.file("lesson.mp4");
    ASSERT_TRUE(rec->StartRecord(path.c_str()));
    EXPECT_TRUE(yaloAVEngineControl()->captureOpen());
    std::this_thread::sleep_for(std::chrono::seconds(8));
    rec->StopRecord();
    EXPECT_FALSE(yaloAVEngineControl()->captureOpen());
    EXPECT_EQ(captureCalls(), (std::vector<std::string>{"AVCaptureStart", "AVCaptureStop"}));

    const auto v = ytesting::probeStream(path, "v:0");
    EXPECT_EQ(v.codec, "h264");
    EXPECT_NEAR(double(v.frames), 160.0, 30.0);  // 20 pictures a second; room for a loaded machine
    EXPECT_NEAR(v.duration, 8.0, 0.8);
    const auto a = ytesting::probeStream(path, "a:0");
    EXPECT_EQ(a.codec, "aac");
    EXPECT_EQ(a.sampleRate, 48000);
    EXPECT_EQ(a.channels, 1);
    EXPECT_NEAR(a.duration, 8.0, 0.8);
    // Camera pictures come at a real, uneven pace; the recording still
    // decodes without a single message (no two pictures on one tick).
    EXPECT_EQ(ytesting::decodeErrors(path), "");
    const auto packets = ytesting::probePackets(path, "v:0");
    ASSERT_FALSE(packets.empty());
    EXPECT_TRUE(packets[0].key);
    for (size_t i = 1; i < packets.size(); ++i) {
        EXPECT_GT(packets[i].pts, packets[i - 1].pts) << "packet " << i;  // stamps of the file rise strictly
        EXPECT_GT(packets[i].duration, 0) << "packet " << i;
    }
}
