// The room configuration record: defaults, enumeration texts, the start-up
// log text and the service addresses taken from the settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <iterator>
#include <string>
#include <thread>

#include "YaloMediaEngineTypes.h"
#include "engine_room_config.h"
#include "media_utils.h"
#include "ytesting/temp_dir.h"

namespace {

struct Render : yalo::ExtVideoRender {
    void OnVideoData(const char**, const int*, const char*, int, int, const int*, yalo::VideoPixelFormat) override {}
};
// These compile with empty bodies, so the base classes supply a default for every callback. The
// tests need only their addresses, as non-null handlers.
struct Events : yalo::RoomEventHandler {};
struct Sounds : yalo::SoundEventHandler {};

// Points the data folder at a fresh folder for the test's lifetime.
class DataFolder {
public:
    // Must be constructed before any RoomConfig whose addresses a test checks, because the record
    // reads the settings as it is built. The old value is copied at once, since setenv may
    // invalidate the pointer from getenv.
    DataFolder() {
        const char* old = std::getenv("XDG_DATA_HOME");
        old_ = old ? old : "";
        setenv("XDG_DATA_HOME", dir_.path().c_str(), 1);
    }
    // A variable that was unset comes back as an empty one, which the XDG base directory rules
    // treat the same way.
    ~DataFolder() { setenv("XDG_DATA_HOME", old_.c_str(), 1); }

private:
    // Members are built before the constructor body runs, so the path is ready for setenv, and
    // destroyed only after the destructor body has pointed the variable back.
    ytesting::TempDir dir_{"room_config"};
    std::string old_;
};

// Expected text for a default record with the addresses from setServers(). For the handlers and
// sources 1 means the pointer is null, the reverse of what the label suggests. extVideoSource and
// EndTime each appear twice, and the order of lines is part of the check.
const char kGoldenNoHandlers[] =
    "===========[init sdk room config]==========\n"
    "extVideoSource:1\n"
    "extAudioSource:1\n"
    "extVideoRender:1\n"
    "eventHandler:1\n"
    "soundEventHandler:1\n"
    "extVideoSource:1\n"
    "spkId:\n"
    "micId:\n"
    "camId:\n"
    "samplesPerSec:48000\n"
    "videoFps:20\n"
    "videoBitrate:300\n"
    "keyFramePeriod:60\n"
    "audioChannels:1\n"
    "audioBitrate:32\n"
    "bVideoCrop:0\n"
    "videoWidth:320\n"
    "videoHeight:240\n"
    "customizeWidth:352\n"
    "customizeHeight:332\n"
    "msgHttpServer:http://127.0.0.1:1\n"
    "apiServer:http://127.0.0.1:2\n"
    "recordStartServer:http://127.0.0.1:3\n"
    "uploadLogServer:https://127.0.0.1:4\n"
    "dotHttpServer:http://127.0.0.1:5\n"
    "bTest:0\n"
    "bRecord:1\n"
    "bMirror:1\n"
    "bDeviceTest:0\n"
    "StartTime:1567038600000\n"
    "EndTime:1567049400000\n"
    "RecordSaveDay:7\n"
    "bPlaybackRecord:1\n"
    "useYaloRtc:0\n"
    "renderVideoFormat:PIXEL_FORMAT_RGB32\n"
    "videoProfile:VideoProfile_320_240p\n"
    "audioProfile:AudioProfile_48000\n"
    "roomMode:RTC\n"
    "liveroomId:\n"
    "m_opus_optimization:0\n"
    "bPrepareLesson:0\n"
    "tag:\n"
    "noiseSuppressionMode: 0\n"
    "EndTime:1567049400000\n"
    "===========================================\n";

// Expected text with every printed field changed from its default. A samplesPerSec of -1 shows as
// 4294967295 (2^32 - 1) and a StartTime of -1 as 2^64 - 1, while videoFps and noiseSuppressionMode
// keep their sign. Values outside an enumeration print the bare type name, and the device ids pass
// through unescaped.
const char kGoldenAllSet[] =
    "===========[init sdk room config]==========\n"
    "extVideoSource:0\n"
    "extAudioSource:0\n"
    "extVideoRender:0\n"
    "eventHandler:0\n"
    "soundEventHandler:0\n"
    "extVideoSource:0\n"
    "spkId:spk 1\n"
    "micId:mic&2\n"
    "camId:\xe6\x91\x84\xe5\x83\x8f\n"
    "samplesPerSec:4294967295\n"
    "videoFps:-5\n"
    "videoBitrate:800\n"
    "keyFramePeriod:40\n"
    "audioChannels:2\n"
    "audioBitrate:64\n"
    "bVideoCrop:1\n"
    "videoWidth:640\n"
    "videoHeight:480\n"
    "customizeWidth:1000\n"
    "customizeHeight:500\n"
    "msgHttpServer:m\n"
    "apiServer:a\n"
    "recordStartServer:r\n"
    "uploadLogServer:u\n"
    "dotHttpServer:d\n"
    "bTest:1\n"
    "bRecord:0\n"
    "bMirror:0\n"
    "bDeviceTest:1\n"
    "StartTime:18446744073709551615\n"
    "EndTime:2000\n"
    "RecordSaveDay:30\n"
    "bPlaybackRecord:0\n"
    "useYaloRtc:1\n"
    "renderVideoFormat:VideoPixelFormat\n"
    "videoProfile:VideoProfile_Customize\n"
    "audioProfile:AudioProfile\n"
    "roomMode:RTMP\n"
    "liveroomId:lr\n"
    "m_opus_optimization:1\n"
    "bPrepareLesson:1\n"
    "tag:t\n"
    "noiseSuppressionMode: -2\n"
    "EndTime:2000\n"
    "===========================================\n";

// Call it only while a DataFolder is alive, or it writes into the user's own settings. Every entry
// has different values, so two settings swapped by mistake would show up.
void setServers() {
    Utils::writeConfig("msgHttpServer", "http://127.0.0.1:1", true);
    Utils::writeConfig("apiServer", "http://127.0.0.1:2", true);
    Utils::writeConfig("recordStartServer", "http://127.0.0.1:3", true);
    Utils::writeConfig("uploadLogServer", "https://127.0.0.1:4", true);
    Utils::writeConfig("dotHttpServer", "http://127.0.0.1:5", true);
    Utils::writeConfig("backupApiServers", "http://127.0.0.1:6,http://127.0.0.1:7", true);
    Utils::writeConfig("ntpServers", "127.0.0.1:12306,127.0.0.2:12306", true);
}

}  // namespace

TEST(RoomConfigRecord, DefaultsOfANewRecord) {
    // A fresh folder holds no settings, so the record falls back on its built-in addresses.
    DataFolder folder;
    const yalo::RoomConfig c;
    EXPECT_EQ(nullptr, c.extVideoSource);
    EXPECT_EQ(nullptr, c.extAudioSource);
    EXPECT_EQ(nullptr, c.extVideoRender);
    EXPECT_EQ(nullptr, c.eventHandler);
    EXPECT_EQ(nullptr, c.soundEventHandler);
    EXPECT_EQ(nullptr, c.livePlayerCallback);
    EXPECT_TRUE(c.spkId.empty() && c.micId.empty() && c.camId.empty() && c.extraInfo.empty() && c.tag.empty() &&
                c.liveroomId.empty());
    EXPECT_EQ(yalo::VideoProfile_320_240p, c.videoProfile);
    EXPECT_EQ(yalo::AudioProfile_48000, c.audioProfile);
    // Paired by position with expected below, so a new field goes into the same place in both. A
    // failure prints just the index: 3 is resetVideoBitrate, 7 is videoWidth.
    const int numbers[] = {c.samplesPerSec, c.videoFps,   c.videoBitrate,   c.resetVideoBitrate,
                           c.keyFramePeriod, c.audioChannels, c.audioBitrate, c.videoWidth,
                           c.videoHeight,   c.customizeWidth, c.customizeHeight, c.RecordSaveDay,
                           c.frameSpaceBreak, c.noiseSuppressionMode};
    const int expected[] = {48000, 20, 300, 600, 60, 1, 32, 320, 240, 352, 332, 7, 250, 0};
    for (size_t i = 0; i < std::size(numbers); ++i) EXPECT_EQ(expected[i], numbers[i]) << i;
    EXPECT_EQ(yalo::RTC, c.roomMode);
    EXPECT_EQ(yalo::PIXEL_FORMAT_RGB32, c.renderVideoFormat);
    EXPECT_EQ(1567038600000LL, c.StartTime);
    EXPECT_EQ(1567049400000LL, c.EndTime);
    // The default lesson span is three hours: 1567049400000 - 1567038600000 = 10800000 ms.
    EXPECT_EQ(3 * 3600 * 1000LL, c.EndTime - c.StartTime);
    // Flags: bRecord, bMirror, bPlaybackRecord and bSkipTimeRecord on.
    const bool flags[] = {c.bVideoCrop, c.bTest,          c.bRecord,         c.bMirror,
                          c.bDeviceTest, c.bPlaybackRecord, c.bPrepareLesson,  c.useYaloRtc,
                          c.bSkipTimeRecord, c.bNewMediaSideType, c.m_opus_optimization};
    // Same pairing as the numbers above; the true entries sit at indexes 2, 3, 5 and 8.
    const bool expectedFlags[] = {false, false, true, true, false, true, false, false, true, false, false};
    for (size_t i = 0; i < std::size(flags); ++i) EXPECT_EQ(expectedFlags[i], flags[i]) << i;
    // Built-in deployment addresses: HTTP(S) base URLs and IPv4 lists.
    EXPECT_EQ(c.apiServer, c.msgHttpServer);
    EXPECT_EQ(c.apiServer, c.recordStartServer);
    // rfind with position 0 matches only at the start of the text, so this checks the scheme
    // without fixing the host.
    EXPECT_EQ(0u, c.apiServer.rfind("http://", 0));
    EXPECT_EQ(0u, c.uploadLogServer.rfind("https://", 0));
    EXPECT_EQ(0u, c.dotHttpServer.rfind("http://", 0));
    // Two colons mean two host:port entries, and the next line checks that the first port is
    // followed by the separating comma.
    EXPECT_EQ(2u, std::count(c.ntpServers.begin(), c.ntpServers.end(), ':'));
    EXPECT_NE(std::string::npos, c.ntpServers.find(":12306,"));
    // One comma separates two backup addresses.
    EXPECT_EQ(1u, std::count(c.backupApiServers.begin(), c.backupApiServers.end(), ','));
}

TEST(RoomConfigRecord, ServiceAddressesComeFromTheSettings) {
    DataFolder folder;
    // The order matters: the settings have to be written before the record is constructed, as that
    // is when it takes its addresses.
    setServers();
    yalo::RoomConfig c;
    EXPECT_EQ("http://127.0.0.1:1", c.msgHttpServer);
    EXPECT_EQ("http://127.0.0.1:2", c.apiServer);
    EXPECT_EQ("http://127.0.0.1:3", c.recordStartServer);
    EXPECT_EQ("https://127.0.0.1:4", c.uploadLogServer);
    EXPECT_EQ("http://127.0.0.1:5", c.dotHttpServer);
    EXPECT_EQ("http://127.0.0.1:6,http://127.0.0.1:7", c.backupApiServers);
    EXPECT_EQ("127.0.0.1:12306,127.0.0.2:12306", c.ntpServers);
    // Copies are independent.
    yalo::RoomConfig copy = c;
    // Changing the copy must leave the text held by the original alone.
    copy.apiServer = "x";
    EXPECT_EQ("http://127.0.0.1:2", c.apiServer);
}

TEST(RoomConfigRecord, EnumerationTextsInsideAndOutsideTheirTables) {
    struct Case {
        std::string text, expected;
    };
    // Each enumeration is tried with values inside its table and one past it, where the answer is
    // the bare type name. AudioProfile is also tried with -1, because a check of the upper bound
    // alone would let a negative value index in front of the table.
    const Case cases[] = {
        {yalo::audioProfileToString(yalo::AudioProfile_Default), "AudioProfile_Default"},
        {yalo::audioProfileToString(yalo::AudioProfile_44100), "AudioProfile_44100"},
        {yalo::audioProfileToString(static_cast<yalo::AudioProfile>(6)), "AudioProfile"},
        {yalo::audioProfileToString(static_cast<yalo::AudioProfile>(-1)), "AudioProfile"},
        {yalo::roomModeToString(yalo::RTC_RTMP), "RTC_RTMP"},
        {yalo::roomModeToString(yalo::RTMP), "RTMP"},
        {yalo::roomModeToString(static_cast<yalo::RoomMode>(4)), "RoomMode"},
        {yalo::videoPixelFormatToString(yalo::PIXEL_FORMAT_UNKNOWN), "PIXEL_FORMAT_UNKNOWN"},
        {yalo::videoPixelFormatToString(yalo::PIXEL_FORMAT_AVC_ANNEXB), "PIXEL_FORMAT_AVC_ANNEXB"},
        {yalo::videoPixelFormatToString(yalo::PIXEL_FORMAT_RGB32), "PIXEL_FORMAT_RGB32"},
        {yalo::videoPixelFormatToString(static_cast<yalo::VideoPixelFormat>(12)), "VideoPixelFormat"},
        {yalo::videoProfileToString(yalo::VideoProfile_Default), "VideoProfile_Default"},
        {yalo::videoProfileToString(yalo::VideoProfile_1920_1080p), "VideoProfile_1920_1080p"},
        {yalo::videoProfileToString(yalo::VideoProfile_Customize), "VideoProfile_Customize"},
        {yalo::videoProfileToString(static_cast<yalo::VideoProfile>(10)), "VideoProfile"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.expected, c.text);
    // Every value inside a table has its own text.
    for (int v = 0; v <= 11; ++v) {
        // Checks only that 0 to 11 avoid the fallback text; 12, tried above, is the first value to
        // receive it.
        EXPECT_NE("VideoPixelFormat", yalo::videoPixelFormatToString(static_cast<yalo::VideoPixelFormat>(v))) << v;
    }
}

TEST(RoomConfigRecord, LogTextWithoutAndWithEveryHandler) {
    DataFolder folder;
    setServers();
    yalo::RoomConfig none;
    // Compares the whole text, so adding, renaming or moving a line in toString() means editing
    // both expected texts.
    EXPECT_EQ(kGoldenNoHandlers, none.toString());

    Render render;
    Events events;
    Sounds sounds;
    // Plain integers serve as sources because the text shows only whether the pointer is null.
    int videoSource = 0, audioSource = 0;
    yalo::RoomConfig all;
    all.extVideoSource = &videoSource;
    all.extAudioSource = &audioSource;
    all.extVideoRender = &render;
    all.eventHandler = &events;
    all.soundEventHandler = &sounds;
    all.spkId = "spk 1";
    all.micId = "mic&2";
    // Non-ASCII bytes have to come out exactly as they went in.
    all.camId = "\xe6\x91\x84\xe5\x83\x8f";
    all.samplesPerSec = -1;  // printed unsigned
    all.videoFps = -5;
    all.videoBitrate = 800;
    all.keyFramePeriod = 40;
    all.audioChannels = 2;
    all.audioBitrate = 64;
    all.bVideoCrop = true;
    all.videoWidth = 640;
    all.videoHeight = 480;
    all.customizeWidth = 1000;
    all.customizeHeight = 500;
    all.msgHttpServer = "m";
    all.apiServer = "a";
    all.recordStartServer = "r";
    all.uploadLogServer = "u";
    all.dotHttpServer = "d";
    all.bTest = true;
    all.bRecord = false;
    all.bMirror = false;
    all.bDeviceTest = true;
    all.StartTime = -1;  // printed as unsigned 64-bit
    all.EndTime = 2000;
    all.RecordSaveDay = 30;
    all.bPlaybackRecord = false;
    all.useYaloRtc = true;
    // 99 lies outside the table, so the expected line ends in the type name. The audio profile 7
    // below does the same for its own table.
    all.renderVideoFormat = static_cast<yalo::VideoPixelFormat>(99);
    all.videoProfile = yalo::VideoProfile_Customize;
    all.audioProfile = static_cast<yalo::AudioProfile>(7);
    all.roomMode = yalo::RTMP;
    all.liveroomId = "lr";
    all.m_opus_optimization = true;
    all.bPrepareLesson = true;
    all.tag = "t";
    all.noiseSuppressionMode = -2;
    // This and the flag below are set to show that they do not appear: the expected text has no
    // line for either.
    all.extraInfo = "not printed";
    all.bNewMediaSideType = true;
    const std::string text = all.toString();
    EXPECT_EQ(kGoldenAllSet, text);
    // 46 lines are the heading, the closing rule and 44 field lines, two of which are repeats.
    EXPECT_EQ(46, std::count(text.begin(), text.end(), '\n'));
}

TEST(RoomConfigRecord, EngineCopyIsOneProcessWideRecord) {
    // Held by reference: a copy would not show that the later calls return the same object.
    yalo::RoomConfig& a = yalo::engineRoomConfig();
    a.tag = "shared";
    EXPECT_EQ(&a, &yalo::engineRoomConfig());
    EXPECT_EQ("shared", yalo::engineRoomConfig().tag);
    // The record outlives this test, so the tag is removed again for tests that run later in the
    // process.
    a.tag.clear();
}

// A replacement is copy-on-write: a thread that is reading the record it
// found keeps it whole and unchanged while the process moves to a new one.
TEST(RoomConfigRecord, ReplacementLeavesTheRecordInUseWhole) {
    // This reference is kept across all 200 replacements and read again at the end, so a replaced
    // record must stay allocated.
    yalo::RoomConfig& before = yalo::engineRoomConfig();
    // Written before the reader starts, because changing a string in place while another thread
    // copies it would be a data race.
    before.apiServer = "http://127.0.0.1:1/before-the-replacement";
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!stop) {
            // Fetched anew on each round, so the reader moves on to newer records while it may
            // still be copying from one just replaced.
            const yalo::RoomConfig& seen = yalo::engineRoomConfig();
            const std::string server = seen.apiServer;  // a whole text, never a freed one
            // Every address used here, the first one included, begins with this prefix, so any
            // other start means a damaged read.
            if (server.rfind("http://127.0.0.1:", 0) != 0) ++torn;
        }
    });
    for (int i = 0; i < 200; ++i) {
        yalo::RoomConfig next;
        // The address and the bitrate both follow i, so the final record can be recognised: the
        // last round, i = 199, gives port 201 and bitrate 499. The long texts do not fit the
        // inline buffer of common string implementations, so a freed record would more likely be
        // noticed.
        next.apiServer = "http://127.0.0.1:" + std::to_string(2 + i) + "/replacement-number-" + std::to_string(i);
        next.videoBitrate = 300 + i;
        yalo::replaceEngineRoomConfig(next);
    }
    stop = true;
    // Joining comes before the results are read, and a std::thread destroyed while still joinable
    // would end the program.
    reader.join();
    EXPECT_EQ(0, torn.load());
    EXPECT_EQ("http://127.0.0.1:1/before-the-replacement", before.apiServer);
    // Replacement installs a different object, so a reference taken earlier keeps showing the old
    // values; code that needs the current ones has to call engineRoomConfig() again. The last
    // replacement stays in force after this test.
    EXPECT_NE(&before, &yalo::engineRoomConfig());
    EXPECT_EQ(499, yalo::engineRoomConfig().videoBitrate);
    EXPECT_EQ("http://127.0.0.1:201/replacement-number-199", yalo::engineRoomConfig().apiServer);
}
