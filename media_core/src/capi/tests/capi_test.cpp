// The flat API in process: the room record's translation, the sound-level
// bridge, the text results, the log functions, the callback adapters, the
// statistics copy, the pixel conversion and the forwards of each family as
// the engine logs them.
#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "YaloMediaEngineImpl.h"
#include "c_callbacks.h"
#include "log_capture.h"
#include "sdk_globals.h"
#include "yalo_c.h"

namespace {

using yalo::YaloMediaEngineImpl;

// Waits until the engine has run a marker task. This relies on posted work running in order: when
// the marker runs, whatever was queued before it has run too. The promise may be captured by
// reference because the function does not return before it is set.
void drainWork() {
    std::promise<void> done;
    YaloMediaEngineImpl::getInstance()->post([&done] { done.set_value(); });
    done.get_future().wait();
}

// Clears the whole record as a C caller does with memset: null pointers, empty texts, zero numbers
// and false flags. Tests then set the fields they care about.
yalo_c::RoomConfig zeroRecord() {
    yalo_c::RoomConfig c;
    std::memset(&c, 0, sizeof(c));
    return c;
}

TEST(CApiRoomRecord, EveryCarriedFieldIsCopiedAndTheRestKeepTheirDefaults) {
    // An all-zero record: empty texts and zero numbers replace the defaults.
    const yalo::RoomConfig defaults;
    yalo::RoomConfig r = yalo_c::translateRoomConfig(zeroRecord());
    for (const std::string* text : {&r.msgHttpServer, &r.apiServer, &r.recordStartServer, &r.uploadLogServer,
                                    &r.dotHttpServer, &r.backupApiServers, &r.spkId, &r.extraInfo, &r.tag})
        EXPECT_EQ("", *text);
    EXPECT_EQ(0, r.videoFps);
    EXPECT_EQ(0, r.RecordSaveDay);
    EXPECT_FALSE(r.bRecord);
    // The zero in the record reads as VideoProfile_Default, so a cleared record selects that
    // profile.
    EXPECT_EQ(yalo::VideoProfile_Default, r.videoProfile);
    // What the C record does not carry.
    EXPECT_EQ(defaults.ntpServers, r.ntpServers);
    // Shows that the default holds something; otherwise the comparison above would also pass with
    // two empty values.
    EXPECT_FALSE(r.ntpServers.empty());
    EXPECT_EQ(defaults.bSkipTimeRecord, r.bSkipTimeRecord);
    EXPECT_EQ(defaults.bNewMediaSideType, r.bNewMediaSideType);
    EXPECT_EQ(defaults.frameSpaceBreak, r.frameSpaceBreak);
    EXPECT_EQ(defaults.liveroomId, r.liveroomId);
    EXPECT_EQ(defaults.m_opus_optimization, r.m_opus_optimization);
    EXPECT_EQ(defaults.noiseSuppressionMode, r.noiseSuppressionMode);
    // The sound handler does not come from the record: the translation always puts the bridge
    // there.
    EXPECT_EQ(yalo_c::NodeJsCppCallback::instance(), r.soundEventHandler);

    // A field filled to its end without a terminator: its 512 bytes, nothing
    // of the next field.
    yalo_c::RoomConfig c = zeroRecord();
    std::memset(c.spkId, 'a', sizeof(c.spkId));
    std::strcpy(c.micId, "mic-1");
    std::memset(c.backupApiServers, 'b', sizeof(c.backupApiServers));
    c.reserved = 0x41414141;  // 'AAAA' behind it is not read
    std::memset(c.tag, 't', sizeof(c.tag));
    // Only the address of marker matters. The pointer fields are compared for identity, and the
    // one cast to an event handler points at an int, so nothing may call through it.
    int marker = 0;
    c.extVideoSource = &marker;
    c.extAudioSource = &c;
    c.eventHandler = reinterpret_cast<yalo::RoomEventHandler*>(&marker);
    c.videoProfile = yalo::VideoProfile_Customize;
    c.samplesPerSec = 16000;
    c.keyFramePeriod = 45;
    c.audioBitrate = 24;
    c.roomMode = yalo::RTMP;
    c.renderVideoFormat = yalo::PIXEL_FORMAT_I420;
    c.bVideoCrop = true;
    c.videoWidth = 640;
    c.customizeHeight = 200;
    std::strcpy(c.apiServer, "http://api");
    std::strcpy(c.dotHttpServer, "http://dot");
    std::strcpy(c.extraInfo, "extra");
    // Both times need more than 32 bits, so a copy narrowed to int on its way would show up in the
    // comparison.
    c.StartTime = 1700000000123LL;
    c.EndTime = 1700000999456LL;
    c.RecordSaveDay = 3;
    c.bTest = true;
    c.bPrepareLesson = true;
    c.useYaloRtc = true;
    r = yalo_c::translateRoomConfig(c);
    EXPECT_EQ(std::string(512, 'a'), r.spkId);
    EXPECT_EQ("mic-1", r.micId);
    EXPECT_EQ(std::string(512, 'b'), r.backupApiServers);
    EXPECT_EQ(std::string(512, 't'), r.tag);
    EXPECT_EQ(&marker, r.extVideoSource);
    EXPECT_EQ(&c, r.extAudioSource);
    EXPECT_EQ(reinterpret_cast<yalo::RoomEventHandler*>(&marker), r.eventHandler);
    EXPECT_EQ(yalo::VideoProfile_Customize, r.videoProfile);
    EXPECT_EQ(16000, r.samplesPerSec);
    EXPECT_EQ(45, r.keyFramePeriod);
    EXPECT_EQ(24, r.audioBitrate);
    EXPECT_EQ(yalo::RTMP, r.roomMode);
    EXPECT_EQ(yalo::PIXEL_FORMAT_I420, r.renderVideoFormat);
    EXPECT_TRUE(r.bVideoCrop);
    EXPECT_EQ(640, r.videoWidth);
    EXPECT_EQ(200, r.customizeHeight);
    EXPECT_EQ("http://api", r.apiServer);
    EXPECT_EQ("http://dot", r.dotHttpServer);
    EXPECT_EQ("extra", r.extraInfo);
    EXPECT_EQ(1700000000123LL, r.StartTime);
    EXPECT_EQ(1700000999456LL, r.EndTime);
    EXPECT_EQ(3, r.RecordSaveDay);
    EXPECT_TRUE(r.bTest && r.bPrepareLesson && r.useYaloRtc);
    // These flags stayed zero in the record while three others were set, so a flag copied from the
    // wrong neighbour is caught.
    EXPECT_FALSE(r.bMirror || r.bRecord || r.bDeviceTest || r.bPlaybackRecord);
}

// The levels are kept in a global because the C callback is a plain function pointer, which
// carries no context and cannot capture a local list.
std::vector<int> gLevels;
void onLevel(int level) { gLevels.push_back(level); }

TEST(CApiSoundBridge, LevelsAreCutToWholeNumbersAndStopSilencesTheBridge) {
    yalo_c::NodeJsCppCallback* bridge = yalo_c::NodeJsCppCallback::instance();
    // onLevel is also used by the callback test below, so the list may hold levels from there and
    // has to be emptied first.
    gLevels.clear();
    yalo_c::SpeakVolumnStopMonitor();  // before any start
    // No callback is set at this point, so the level is dropped instead of being kept for a later
    // start.
    bridge->onSoundLevel(0, 12.0f);
    yalo_c::SpeakVolumnStartMonitor(onLevel);
    bridge->onSoundLevel(0, 57.9f);
    bridge->onSoundLevel(1, 100.0f);  // the speaker's levels reach the same callback
    bridge->onSoundLevel(1, 0.99f);
    yalo_c::SpeakVolumnStopMonitor();
    yalo_c::SpeakVolumnStopMonitor();
    bridge->onSoundLevel(0, 33.0f);
    // Of the six levels, 12.0 came before the start and 33.0 after the stop, so both are missing.
    // The others lose their fraction without rounding: 57.9 gives 57, 100.0 gives 100 and 0.99
    // gives 0.
    EXPECT_EQ((std::vector<int>{57, 100, 0}), gLevels);
}

TEST(CApiText, ResultsLiveInOneBufferPerFunctionCutAt511Bytes) {
    const char* first = yalo_c::getVersion();
    // The text is copied out at once, because the next call writes into the same buffer.
    const std::string version = first;
    EXPECT_EQ(YaloMediaEngineImpl::getInstance()->getVersion(), version);
    // This compares the two addresses, not the texts: both calls must return the same static
    // buffer.
    EXPECT_EQ(first, yalo_c::getVersion());

    // A session id of 600 and more characters (room id + clock).
    YaloMediaEngineImpl::getInstance()->setIdentity("app", "tok", std::string(600, 'r'));
    const char* talk = yalo_c::startVideoTalk("peer", nullptr, nullptr);
    // The session id begins with the room id, so the cut after 511 bytes falls inside the 600
    // letters and none of the clock part is left.
    EXPECT_EQ(std::string(511, 'r'), std::string(talk));
    // The talk is ended before the next start, since that start overwrites the text behind this
    // pointer.
    yalo_c::stopVideoTalk(talk, "peer");
    YaloMediaEngineImpl::getInstance()->setIdentity("app", "tok", "room");
    const char* again = yalo_c::startVideoTalk("peer", nullptr, nullptr);
    EXPECT_EQ(talk, again);
    EXPECT_EQ(0, std::string(again).rfind("room", 0));
    // The room id and the clock digits stay below 20 characters. A longer result would mean that
    // the rest of the earlier 511 letters was still readable behind the new text.
    EXPECT_LT(std::strlen(again), 20u);
    yalo_c::stopVideoTalk(again, "peer");
    // The talks' queued work has to finish before the identity is cleared. The engine is one
    // instance for the whole process, so the tests that follow would otherwise start with this
    // test's room.
    drainWork();
    YaloMediaEngineImpl::getInstance()->setIdentity("", "", "");
}

int gSinkCalls = 0;
void sink(const char*) { ++gSinkCalls; }

TEST(CApiLog, PrefixedLinesOnlyWhenInformationPassesAndTheSinkCanBeRemoved) {
    {
        LogCapture log;
        yalo_c::printMsgToLog("hello from the shell");
        yalo_c::printMsgToLog(nullptr);
        EXPECT_EQ(1, log.count("== electron == hello from the shell"));
        // The null message is logged as the bare prefix, not skipped, which makes two prefixed
        // lines but only one with the text.
        ASSERT_EQ(2, log.count("== electron == "));
    }
    {
        // With the capture at warning level the information line does not pass, and printMsgToLog
        // has no other way into the log.
        LogCapture warnings(rtc::LS_WARNING);
        yalo_c::printMsgToLog("filtered");
        EXPECT_EQ(0, warnings.count("filtered"));
    }
    yalo_c::setLogSink(sink);
    auto hook = sdkLogCallback();
    // Both the hook and the function it holds are tested, since either may be empty. After the
    // removal below, either kind of emptiness is accepted.
    ASSERT_TRUE(hook && *hook);
    (*hook)("line");
    EXPECT_EQ(1, gSinkCalls);
    yalo_c::setLogSink(nullptr);
    hook = sdkLogCallback();
    EXPECT_TRUE(!hook || !*hook);
}

// The callbacks below write their values into one line in the order received, so a swapped
// argument changes the text: code 0, value 7 and "stop finished" give "0 7 stop finished".
std::vector<std::string> gCalls;
void resultFn(int code, const char* text) { gCalls.push_back(std::to_string(code) + " " + text); }
void streamFn(int code, const char* a, const char* b) {
    gCalls.push_back(std::to_string(code) + " " + a + " " + b);
}
void stopFn(int code, int value, const char* text) {
    gCalls.push_back(std::to_string(code) + " " + std::to_string(value) + " " + text);
}
void twoFn(int a, int b) { gCalls.push_back(std::to_string(a) + " " + std::to_string(b)); }
// Keeps the address of the sound data, which the text line does not show. The test compares it
// with its own buffer to prove that the adapter hands the samples on without copying them.
char* gAudioData = nullptr;
void audioFn(int a, int b, int c, char* data, int length) {
    gAudioData = data;
    gCalls.push_back(std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c) + " " +
                     std::to_string(length));
}

TEST(CApiCallbacks, EachFormPassesItsValuesInOrderAndANullPointerIsSilent) {
    gCalls.clear();
    // The last byte is not valid UTF-8, so any conversion or check along the way would change the
    // text and fail the comparison.
    const std::string utf8 = "\xe4\xbd\xa0\xe5\xa5\xbd \xff";  // bytes as they are
    yalo_c::adapt(yalo_c::ResultCallback(resultFn))(-3, utf8);
    yalo_c::adapt(yalo_c::StreamResultCallback(streamFn))(4, "msg", "uid");
    yalo_c::adapt(yalo_c::RecordStopCallback(stopFn))(0, 7, "stop finished");
    yalo_c::adapt(yalo_c::SoundLevelCallback(twoFn))(11, 22);
    char buffer[8];
    yalo_c::adapt(yalo_c::AudioDataCallback(audioFn))(1, 2, 3, buffer, 8);
    EXPECT_EQ((std::vector<std::string>{"-3 " + utf8, "4 msg uid", "0 7 stop finished", "11 22", "1 2 3 8"}), gCalls);
    EXPECT_EQ(buffer, gAudioData);

    gCalls.clear();
    // The callback type is written out because a bare nullptr would not say which form of adapt is
    // meant. The adapted null must still be callable: an empty std::function would throw here.
    yalo_c::adapt(yalo_c::ResultCallback(nullptr))(1, "x");
    yalo_c::adapt(yalo_c::StreamResultCallback(nullptr))(1, "x", "y");
    yalo_c::adapt(yalo_c::CodeCallback(nullptr))(1);
    yalo_c::adapt(yalo_c::RecordStopCallback(nullptr))(1, 2, "x");
    yalo_c::adapt(yalo_c::SoundLevelCallback(nullptr))(1, 2);
    yalo_c::adapt(yalo_c::AudioDataCallback(nullptr))(1, 2, 3, buffer, 8);
    EXPECT_TRUE(gCalls.empty());

    // The microphone test's levels are logged, with or without a callback.
    LogCapture log;
    yalo_c::adaptMicLevel(nullptr)(42);
    yalo_c::adaptMicLevel(onLevel)(43);
    EXPECT_EQ(1, log.count("mic vol 42"));
    EXPECT_EQ(1, log.count("mic vol 43"));
}

TEST(CApiStatistics, UnknownUserGivesFalseAndAFreshRecord) {
    yalo_c::StreamStatistics s;
    // A filler other than zero makes a field that was not written visible. The zeros expected
    // below must therefore come from the copy, although the call returns false.
    std::memset(&s, 0xab, sizeof(s));
    EXPECT_FALSE(yalo_c::getRemoteStreamStatistics("nobody", s));
    EXPECT_EQ(0, s.pktLost);
    EXPECT_EQ(0, s.pullAudioViewFps);
    EXPECT_EQ(0.0, s.audioBreakRate);
    EXPECT_EQ(0.0f, s.audioVol);
    // True is what a fresh engine record carries in the field copied here, so "valid" alone does
    // not tell that the user was found; the return value does.
    EXPECT_TRUE(s.valid);
    EXPECT_EQ(0, s.extraValue);
    EXPECT_STREQ("", s.rtmp_stream_index);
    EXPECT_STREQ("", s.rtmp_stream_url);
    // A null record or count from a C caller (which declares pointers) is
    // refused, nothing is written.
    auto stats = reinterpret_cast<bool (*)(yalo_c::StreamStatistics*)>(
        reinterpret_cast<void (*)()>(&yalo_c::getLocalStreamStatistics));
    // The cast works because the platform passes a reference the same way as a pointer, which is
    // also what a C caller relies on.
    EXPECT_FALSE(stats(nullptr));
    auto mics = reinterpret_cast<yalo::DeviceInfo* (*)(int*)>(reinterpret_cast<void (*)()>(&yalo_c::getMicList));
    EXPECT_EQ(nullptr, mics(nullptr));
}

TEST(CApiConversion, ArgbIsCroppedIntoI420WithoutRotation) {
    // 4x2 pixels, bytes B, G, R, A: the left half white, the right half red.
    uint8_t argb[4 * 2 * 4];
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) {
            // Each pixel takes four bytes and each row four pixels, so pixel x 2 in row 1 begins
            // at byte (1 * 4 + 2) * 4 = 24.
            uint8_t* p = argb + (y * 4 + x) * 4;
            const bool white = x < 2;
            // Red and alpha are full in both halves; only blue and green tell white from red.
            // Swapped colour bytes would turn the right half blue and miss the expected values.
            p[0] = white ? 255 : 0, p[1] = white ? 255 : 0, p[2] = 255, p[3] = 255;
        }
    // A 2x2 picture in I420 has four Y values but a single U and a single V, as each of these
    // covers a block of 2x2 pixels.
    uint8_t yPlane[4], u[1], v[1];
    std::memset(yPlane, 0, sizeof(yPlane));
    // The right half: crop x 2, 2x2.
    yalo_c::covertToI420(argb, sizeof(argb), yPlane, 2, u, 1, v, 1, 2, 0, 4, 2, 2, 2);
    // Pure red is about 82, 90 and 240 for Y, U and V in the limited range of BT.601. The
    // tolerance leaves room for rounding in the converter.
    for (uint8_t value : yPlane) EXPECT_NEAR(82, value, 2);  // red
    EXPECT_NEAR(90, u[0], 3);
    EXPECT_NEAR(240, v[0], 3);
    yalo_c::covertToI420(argb, sizeof(argb), yPlane, 2, u, 1, v, 1, 0, 0, 4, 2, 2, 2);
    // The same input with the crop at x 0 gives 235, the limited range's white, which proves that
    // the crop position picks the columns.
    for (uint8_t value : yPlane) EXPECT_NEAR(235, value, 2);  // white
    // The converter's refusal of null planes is dropped, nothing is written.
    yalo_c::covertToI420(argb, sizeof(argb), nullptr, 2, u, 1, v, 1, 0, 0, 4, 2, 2, 2);
}

// Each family's forwards reach the engine with their arguments in order (as
// the engine logs them); a null text arrives as an empty one; a call without
// its room record never reaches the engine.
TEST(CApiForwards, ArgumentsReachTheEngineInOrder) {
    // One forward and the text its call must leave in the log. The line holds the arguments as the
    // engine prints them, so swapped or lost ones do not match.
    struct Case {
        std::function<void()> call;
        std::string line;
    };
    const std::vector<Case> cases = {
        {[] { yalo_c::muteRemoteVideo("u7", true); }, "muteRemoteVideo uId = u7 , bMute = 1"},
        {[] { yalo_c::muteRemoteAudio(nullptr, false); }, "muteRemoteAudio uId =  , bMute = 0"},
        {[] { yalo_c::muteLocalAudio(true); }, "muteLocalAudio bMute = 1"},
        {[] { yalo_c::stopVideoTalk("s1", "r2"); }, "stopVideoTalk, sessid: s1,remoteUserId: r2"},
        {[] { yalo_c::rejectVideoTalk("s3"); }, "rejectVideoTalk: s3"},
        {[] { yalo_c::acceptVideoTalk("s4", nullptr); }, "acceptVideoTalk, sessId: s4"},
        {[] { yalo_c::stopLinkMic("lm"); }, "stopLinkMic:lm"},
        {[] { yalo_c::startRecordAudio(true, "/tmp/none/a.mp3", nullptr); },
         "startRecordAudio bTest = 1 , audioPath = /tmp/none/a.mp3"},
        {[] { yalo_c::startPlayAudio("/tmp/none/b.mp3", true, nullptr); },
         "startPlayAudio audioPath = /tmp/none/b.mp3 , repeat_play = 1"},
        {[] { yalo_c::stopPlayAudio(); }, "stopPlayAudio"},
        {[] { yalo_c::startSoundLevelMonitor(nullptr, 321); }, "startSoundLevelMonitor, monitorCycleMs:321"},
        {[] { yalo_c::startAudioListener(nullptr, 16000, 2, 1); }, "samplesPerSec:16000,channels:2"},
        {[] { yalo_c::pauseRecordMp4(nullptr); }, "pauseRecordMp4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // Each case gets its own capture, opened before the call, so that a line logged by an
        // earlier case cannot satisfy a later one. The queue is drained before the check because
        // the engine may log from its own work.
        LogCapture log;
        c.call();
        drainWork();
        EXPECT_TRUE(log.has(c.line));
    }

    LogCapture log;
    yalo_c::initSdk("app", "tok", 1, "room", yalo::HOST, nullptr, resultFn, nullptr, nullptr);
    yalo_c::initDeviceSdk(nullptr, resultFn, nullptr);
    // Draining matters most for the two checks of absence: a call that had reached the engine's
    // queue would have been logged by now.
    drainWork();
    EXPECT_TRUE(log.has("yalo_c::initSdk without a room record"));
    EXPECT_TRUE(log.has("yalo_c::initDeviceSdk without a room record"));
    EXPECT_FALSE(log.has("YaloMediaEngineImpl::initSdk"));
    EXPECT_FALSE(log.has("YaloMediaEngineImpl::initDeviceSdk"));
}

}  // namespace
