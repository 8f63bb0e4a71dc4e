// Settings files, profile tables, texts and the 10 ms PCM re-chunker.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cwchar>
#include <fstream>
#include <vector>

#include "media_utils.h"
#include "platform_os/inifile.h"
#include "room_config_copy.h"

namespace {

// Creates the folder and replaces the file's content. The path must contain a slash, since all
// before the last one is taken as the folder. The stream is a temporary, so the file is written
// and closed before the function returns.
void writeFile(const std::string& path, const std::string& text) {
    std::string folder = path.substr(0, path.rfind('/'));
    std::system(("mkdir -p '" + folder + "'").c_str());
    std::ofstream(path, std::ios::binary) << text;
}

}  // namespace

TEST(Settings, FilesLiveUnderTheLocalAppDataFolder) {
    const char* home = std::getenv("XDG_DATA_HOME");
    // The test needs XDG_DATA_HOME in its environment and stops here without it, because building
    // a string from a null pointer is undefined.
    ASSERT_NE(nullptr, home);
    EXPECT_EQ(std::string(home) + "/YALOLiveStream/config.ini", Utils::configPath(true));
    EXPECT_EQ(std::string(home) + "/Yalomind/Learner/config.ini", Utils::configPath(false));
}

TEST(Settings, SwitchesNumbersAndTheCut) {
    writeFile(Utils::configPath(true), "[sdk]\nuseNewApm=TRUE\nuseNewSubscribe=true\nqsv=1\nempty=\n"
                                       "videoBitrate=12abc\nvideo_width=text\nlong=" + std::string(300, 'x') + "\n");
    writeFile(Utils::configPath(false), "[sdk]\napiServer=http://127.0.0.1:1\nbSupportObs=false\n");
    // The result tells whether a non-empty value was found, not whether the switch is on: "TRUE"
    // and "1" are found, return true and still switch off. In the rows that change, the initial
    // value is the opposite of the expected one, so a missing write would show.
    struct Case {
        const char* key;
        bool initial;
        bool present;
        bool expected;
    } cases[] = {
        {"useNewApm", true, true, false},  // only the exact text "true" switches on
        {"useNewSubscribe", false, true, true},
        {"qsv", true, true, false},
        {"empty", true, false, true},   // empty leaves the switch as it was
        {"absent", true, false, true},  // so does a missing key
    };
    for (const auto& c : cases) {
        bool value = c.initial;
        EXPECT_EQ(c.present, Utils::readConfigSwitch(c.key, value, true)) << c.key;
        EXPECT_EQ(c.expected, value) << c.key;
    }
    // Leading digits are taken and the rest is ignored, so 12abc gives 12. Text without any gives
    // 0, which a caller cannot tell from a stored 0.
    EXPECT_EQ(12, Utils::readConfigInt("videoBitrate", true));
    EXPECT_EQ(0, Utils::readConfigInt("video_width", true));
    // Values are cut, not refused: of the 300 characters 255 arrive, which together with the
    // terminator fill a buffer of 256.
    EXPECT_EQ(std::string(255, 'x'), Utils::readConfigString("long", true));
    char buf[256];
    EXPECT_EQ(255, Utils::readSdkConfig("long", buf, sizeof buf));
    EXPECT_EQ(std::string(255, 'x'), buf);
    EXPECT_EQ(0, Utils::readConfig("absent", buf, sizeof buf, true));
    // The product file is a different file.
    EXPECT_EQ("http://127.0.0.1:1", Utils::readConfigString("apiServer", false));
    EXPECT_EQ("", Utils::readConfigString("apiServer", true));
    bool obs = true;
    Utils::readConfigSwitch("bSupportObs", obs, false);
    EXPECT_FALSE(obs);
}

TEST(Settings, WriteThenReadAnew) {
    ASSERT_TRUE(Utils::writeConfig("roomId", "room-1", true));
    ASSERT_TRUE(Utils::writeConfig("uid", "u-1", true));
    EXPECT_EQ("room-1", Utils::readConfigString("roomId", true));
    // No caching: a change to the file is seen at the next read.
    platform_os::iniWriteString(Utils::configPath(true), "sdk", "roomId", "room-2");
    EXPECT_EQ("room-2", Utils::readConfigString("roomId", true));
    // Rewriting roomId, through either function, must leave the other keys of the section in
    // place.
    EXPECT_EQ("u-1", Utils::readConfigString("uid", true));
}

TEST(ProfileTables, VideoAndAudio) {
    // The last two rows, 9 and 0, are not in the range 1 to 8 and get 320x240, the size of profile
    // 4.
    struct V {
        int profile, w, h;
    } video[] = {{1, 120, 90}, {2, 176, 144}, {3, 240, 180}, {4, 320, 240}, {5, 480, 360},
                 {6, 640, 480}, {7, 1280, 720}, {8, 1920, 1080}, {9, 320, 240}, {0, 320, 240}};
    for (const auto& v : video) {
        int w = 0, h = 0;
        Utils::videoProfileToSize(v.profile, w, h);
        EXPECT_EQ(v.w, w) << v.profile;
        EXPECT_EQ(v.h, h) << v.profile;
    }
    // 0 has its own entry and gives 0, while an unknown number such as 77 falls back to 32000. A
    // caller has to expect a rate of 0.
    int audio[][2] = {{0, 0}, {1, 8000}, {2, 16000}, {3, 32000}, {4, 44100}, {5, 48000}, {77, 32000}};
    for (auto& a : audio) EXPECT_EQ(a[1], Utils::audioProfileToSampleRate(a[0])) << a[0];
}

TEST(Texts, RunningTimeStampsAndFlag) {
    // 90061 seconds are 25 x 3600 + 60 + 1. Hours run on past 24 and are not turned into days.
    EXPECT_EQ("SYSTEM_RUNNING:[25:01:01]", Utils::formatRunningTime(90061));
    EXPECT_EQ("SYSTEM_RUNNING:[00:00:59]", Utils::formatRunningTime(59));
    EXPECT_EQ(0u, Utils::getSdkBuildTime().find("SDK_build time : "));
    EXPECT_EQ(32u, Utils::getSdkBuildTime().size());
    EXPECT_EQ("a_b", Utils::makeStreamName("a", "b"));
    // The three leading bytes are the UTF-8 byte order mark; it is dropped and does not appear as
    // a character of its own.
    EXPECT_EQ(L"\u4e2d", Utils::utf8ToWideString("\xEF\xBB\xBF\xE4\xB8\xAD"));
    EXPECT_EQ("\xE4\xB8\xAD", Utils::wideToUtf8String(L"\u4e2d"));
    // The ANSI side is GBK whatever the platform, so this character takes two bytes there, three
    // in UTF-8 and one wide character.
    EXPECT_EQ("\xD6\xD0", Utils::utf8ToAnsiString("\xE4\xB8\xAD"));
    // Texts longer than 256 characters pass whole when the buffer holds them.
    std::string longText;
    for (int i = 0; i < 400; ++i) longText += "\xE4\xB8\xAD";
    std::vector<char> ansi(1024);
    // 400 characters make 1200 bytes in UTF-8 and 800 in GBK. The result leaves out the
    // terminator, so the buffer needs 801 bytes; with 800 the call below gives 0 and an empty text
    // instead of a cut one.
    EXPECT_EQ(800, Utils::utf8ToAnsi(longText.c_str(), ansi.data(), 1024));
    std::vector<char> back(2048);
    EXPECT_EQ(1200, Utils::ansiToUtf8(ansi.data(), back.data(), 2048));
    EXPECT_EQ(longText, back.data());
    EXPECT_EQ(0, Utils::utf8ToAnsi(longText.c_str(), ansi.data(), 800));  // no room for the terminator
    EXPECT_EQ('\0', ansi[0]);
    std::vector<wchar_t> wide(512);
    // This function gives 0 for the valid text and also for the malformed bytes below, so its
    // result says nothing about success. The Count variant does: 401 with the terminator, or 0 on
    // failure.
    EXPECT_EQ(0, Utils::utf8ToWide(longText.c_str(), 0, wide.data(), 512));
    EXPECT_EQ(401, Utils::utf8ToWideCount(longText.c_str(), 0, wide.data(), 512));
    EXPECT_EQ(400u, std::wcslen(wide.data()));
    EXPECT_EQ(0, Utils::utf8ToWideCount("\xFF\xFE", 2, wide.data(), 512));
    EXPECT_EQ(0, Utils::utf8ToWide("\xFF\xFE", 2, wide.data(), 512));
    // The two failed conversions above left the wide buffer as it was, so its 400 characters are
    // still there: 1200 bytes and the terminator.
    EXPECT_EQ(1201, Utils::wideToUtf8Count(wide.data(), 0, back.data(), 2048));
    // Unlike utf8ToAnsi, which gave 800 for the same text, this result includes the terminator.
    EXPECT_EQ(801, Utils::wideToAnsi(wide.data(), ansi.data(), 1024));
    EXPECT_FALSE(Utils::getSysVersion().empty());
    // Returns the value before the change. The second exchange puts the process-wide flag back to
    // false for whatever runs later.
    EXPECT_FALSE(Utils::exchangeReportFlag(true));
    EXPECT_TRUE(Utils::getReportFlag());
    EXPECT_TRUE(Utils::exchangeReportFlag(false));
    const std::string info = Utils::getSystemInfo();
    EXPECT_EQ(0u, info.find("CPU Name:")) << info;
    EXPECT_NE(std::string::npos, info.find(",Memory Usage Rate:")) << info;
    EXPECT_NE(std::string::npos, info.find(", systemVersion:")) << info;
}

namespace {

// Holds a copy of the samples, so a chunk can still be checked after the callback has returned and
// the buffer has moved on.
struct Chunk {
    std::vector<int16_t> samples;
    int64_t ts;
};

// Frames numbered from `first`: sample value = frame number (both channels).
std::vector<int16_t> frames(int first, int count, int channels) {
    std::vector<int16_t> v;
    for (int i = 0; i < count; ++i) {
        for (int c = 0; c < channels; ++c) v.push_back(static_cast<int16_t>(first + i));
    }
    return v;
}

}  // namespace

TEST(AudioRechunk, StereoPushesOf480FramesAt48kHz) {
    AudioBuffer buffer;
    std::vector<Chunk> chunks;
    auto collect = [&](const int16_t* s, int bytes, int64_t ts) {
        // The callback gets a size in bytes, and a sample has two: 1920 bytes are 960 samples, or
        // 480 stereo frames.
        chunks.push_back(Chunk{std::vector<int16_t>(s, s + bytes / 2), ts});
    };
    const int64_t t0 = 1000000000;
    auto p1 = frames(0, 480, 2);
    Utils::mixAudioTimestamp(buffer, p1.data(), 480, 2, 48000, t0, collect);
    EXPECT_TRUE(chunks.empty());  // one full chunk held as leftover
    auto p2 = frames(480, 480, 2);
    Utils::mixAudioTimestamp(buffer, p2.data(), 480, 2, 48000, t0 + 10000000, collect);
    ASSERT_EQ(1u, chunks.size());
    EXPECT_EQ(t0, chunks[0].ts);  // the first push's timestamp
    EXPECT_EQ(1920u, chunks[0].samples.size() * 2);
    EXPECT_EQ(0, chunks[0].samples.front());
    EXPECT_EQ(479, chunks[0].samples.back());
    // A long push is cut into chunks with running timestamps.
    auto p3 = frames(960, 1200, 2);
    // 480 frames are held from the second push and 1200 arrive, 1680 in all. Three chunks go out
    // and 240 frames stay behind. Time stamps are in nanoseconds and advance by 10000000 for each
    // chunk.
    Utils::mixAudioTimestamp(buffer, p3.data(), 1200, 2, 48000, t0 + 20000000, collect);
    ASSERT_EQ(4u, chunks.size());
    for (size_t i = 0; i < chunks.size(); ++i) {
        EXPECT_EQ(t0 + static_cast<int64_t>(i) * 10000000, chunks[i].ts);
        EXPECT_EQ(static_cast<int16_t>(480 * i), chunks[i].samples.front()) << i;
        EXPECT_EQ(static_cast<int16_t>(480 * i + 479), chunks[i].samples.back()) << i;
    }
}

TEST(AudioRechunk, ShortPushAfterLeftoverOnlyTopsUp) {
    AudioBuffer buffer;
    std::vector<Chunk> chunks;
    auto collect = [&](const int16_t* s, int bytes, int64_t ts) {
        chunks.push_back(Chunk{std::vector<int16_t>(s, s + bytes / 2), ts});
    };
    auto a = frames(0, 100, 2);  // 100 frames held
    Utils::mixAudioTimestamp(buffer, a.data(), 100, 2, 48000, 5, collect);
    auto b = frames(100, 50, 2);  // shorter than the 380 frames missing
    Utils::mixAudioTimestamp(buffer, b.data(), 50, 2, 48000, 6, collect);
    EXPECT_TRUE(chunks.empty());
    // 150 frames are held, so 330 of these 400 complete the chunk and 70 remain. Its time stamp is
    // 5, that of the push which brought its oldest frame.
    auto c = frames(150, 400, 2);
    Utils::mixAudioTimestamp(buffer, c.data(), 400, 2, 48000, 7, collect);
    ASSERT_EQ(1u, chunks.size());
    for (size_t i = 0; i < chunks[0].samples.size(); i += 2) {
        ASSERT_EQ(static_cast<int16_t>(i / 2), chunks[0].samples[i]) << i;  // frames 0..479 in order
    }
    EXPECT_EQ(5, chunks[0].ts);
    // 10 ms that do not fit the buffer are refused, and clear() starts over.
    Utils::mixAudioTimestamp(buffer, c.data(), 80, 9, 48000, 8, collect);  // 8640 bytes
    EXPECT_EQ(1u, chunks.size());
    buffer.clear();
    auto d = frames(0, 481, 1);
    // One frame more than 10 ms is enough to send a chunk at once, whereas exactly 480 would be
    // held. The time stamp 99 shows that clear() also dropped the 70 stereo frames left before.
    Utils::mixAudioTimestamp(buffer, d.data(), 481, 1, 48000, 99, collect);
    ASSERT_EQ(2u, chunks.size());
    EXPECT_EQ(99, chunks[1].ts);
}

TEST(RoomConfigCopy, RtmpStackGetsFixedRatesAndTheCustomisedSize) {
    yalo::RoomConfig e;
    e.spkId = "spk";
    e.micId = "mic";
    e.camId = "cam";
    // This rate and the 30 frames per second differ from the fixed 48000 and 20 expected below, so
    // copying them through would fail the test.
    e.samplesPerSec = 16000;
    e.videoFps = 30;
    e.videoBitrate = 800;
    e.keyFramePeriod = 40;
    e.audioChannels = 2;
    e.audioBitrate = 64;
    e.renderVideoFormat = yalo::PIXEL_FORMAT_NV21;
    e.videoWidth = 640;
    e.videoHeight = 480;
    // Set from the start but without effect on the first copy, which keeps 640x480. Only the
    // profile VideoProfile_Customize, set near the end, makes these two replace the normal size.
    e.customizeWidth = 1000;
    e.customizeHeight = 500;
    e.apiServer = "http://127.0.0.1:1";
    e.bTest = true;
    e.bRecord = false;
    e.bMirror = true;
    e.roomMode = yalo::RTC_LIVE;
    auto c = makeRtmpRoomConfig(e);
    EXPECT_EQ("spk", c->spkId);
    EXPECT_EQ("mic", c->micId);
    EXPECT_EQ("cam", c->camId);
    EXPECT_EQ(48000, c->samplesPerSec);
    EXPECT_EQ(20, c->videoFps);
    EXPECT_EQ(800, c->videoBitrate);
    EXPECT_EQ(40, c->keyFramePeriod);
    EXPECT_EQ(2, c->audioChannels);
    EXPECT_EQ(64, c->audioBitrate);
    EXPECT_EQ(3, c->renderVideoFormat);
    EXPECT_EQ(640, c->videoWidth);
    EXPECT_EQ(480, c->videoHeight);
    EXPECT_EQ("http://127.0.0.1:1", c->apiServer);
    EXPECT_TRUE(c->bTest && !c->bRecord && c->bMirror);
    EXPECT_EQ(1, c->roomMode);
    e.videoProfile = yalo::VideoProfile_Customize;
    c = makeRtmpRoomConfig(e);
    EXPECT_EQ(1000, c->videoWidth);
    EXPECT_EQ(500, c->videoHeight);
}
