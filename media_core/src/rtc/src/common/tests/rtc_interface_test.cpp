// The RTC stack's entry interface and records: operation order (the engine
// and the standalone library call through the virtual table), the start
// values of the records, and the copy of the engine's room configuration.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "IYRTC.h"
#include "platform_os/appdata.h"
#include "platform_os/inifile.h"
#include "room_config_copy.h"
#include "ytesting/vtable.h"

namespace {

struct Slot {
    long slot;
    const char* name;
};

// Byte offset of a member within its record.
template <typename R, typename F>
long offsetIn(const R& r, const F& field) {
    return static_cast<long>(reinterpret_cast<const char*>(&field) - reinterpret_cast<const char*>(&r));
}

}  // namespace

TEST(RtcInterface, FortyFiveOperationsInTheirOrder) {
    using I = yrtc::IYRTC;
    // Operation 1 is the destructor (two slots); operation n >= 2 sits in slot n.
    const Slot ops[] = {
        {ytesting::vtableSlot(&I::init), "init"},
        {ytesting::vtableSlot(&I::initKamo), "initKamo"},
        {ytesting::vtableSlot(&I::releaseKamo), "releaseKamo"},
        {ytesting::vtableSlot(&I::release), "release"},
        {ytesting::vtableSlot(&I::publish), "publish"},
        {ytesting::vtableSlot(&I::updateRtcStream), "updateRtcStream"},
        {ytesting::vtableSlot(&I::unpublish), "unpublish"},
        {ytesting::vtableSlot(&I::subscribe), "subscribe"},
        {ytesting::vtableSlot(&I::unSubscribeStream), "unSubscribeStream"},
        {ytesting::vtableSlot(&I::muteLocalVideo), "muteLocalVideo"},
        {ytesting::vtableSlot(&I::muteLocalAudio), "muteLocalAudio"},
        {ytesting::vtableSlot(&I::setRemoteOption), "setRemoteOption"},
        {ytesting::vtableSlot(&I::muteRemoteVideo), "muteRemoteVideo"},
        {ytesting::vtableSlot(&I::muteRemoteAudio), "muteRemoteAudio"},
        {ytesting::vtableSlot(&I::muteAllRemoteVideo), "muteAllRemoteVideo"},
        {ytesting::vtableSlot(&I::muteAllRemoteAudio), "muteAllRemoteAudio"},
        {ytesting::vtableSlot(&I::sendMediaSideInfo), "sendMediaSideInfo"},
        {ytesting::vtableSlot(&I::setMediaSideInfoCallback), "setMediaSideInfoCallback"},
        {ytesting::vtableSlot(&I::setAudioFrameCallback), "setAudioFrameCallback"},
        {ytesting::vtableSlot(&I::setVideoFrameCallback), "setVideoFrameCallback"},
        {ytesting::vtableSlot(&I::setUnusedCallback), "setUnusedCallback"},
        {ytesting::vtableSlot(&I::setStreamDisconnectCallback), "setStreamDisconnectCallback"},
        {ytesting::vtableSlot(&I::setLocalStatisticsListener), "setLocalStatisticsListener"},
        {ytesting::vtableSlot(&I::setRemoteStatisticsListener), "setRemoteStatisticsListener"},
        {ytesting::vtableSlot(&I::setTimeStatisticsListener), "setTimeStatisticsListener"},
        {ytesting::vtableSlot(&I::setUnusedOption), "setUnusedOption"},
        {ytesting::vtableSlot(&I::startPreview), "startPreview"},
        {ytesting::vtableSlot(&I::stopPreview), "stopPreview"},
        {ytesting::vtableSlot(&I::setLogCallback), "setLogCallback"},
        {ytesting::vtableSlot(&I::publishKamo), "publishKamo"},
        {ytesting::vtableSlot(&I::unpublishKamo), "unpublishKamo"},
        {ytesting::vtableSlot(&I::getRtcKamoHost), "getRtcKamoHost"},
        {ytesting::vtableSlot(&I::subscribeKamo), "subscribeKamo"},
        {ytesting::vtableSlot(&I::unsubscribeKamo), "unsubscribeKamo"},
        {ytesting::vtableSlot(&I::getPlayoutAudio), "getPlayoutAudio"},
        {ytesting::vtableSlot(&I::setRecordPrefix), "setRecordPrefix"},
        {ytesting::vtableSlot(&I::startLinkMic), "startLinkMic"},
        {ytesting::vtableSlot(&I::stopLinkMic), "stopLinkMic"},
        {ytesting::vtableSlot(&I::passToLinkMic), "passToLinkMic"},
        {ytesting::vtableSlot(&I::enterDissMode), "enterDissMode"},
        {ytesting::vtableSlot(&I::AddRender), "AddRender"},
        {ytesting::vtableSlot(&I::DelRender), "DelRender"},
        {ytesting::vtableSlot(&I::getPublishIP), "getPublishIP"},
        {ytesting::vtableSlot(&I::getSubscribeIP), "getSubscribeIP"},
    };
    ASSERT_EQ(sizeof(ops) / sizeof(ops[0]), 44u);  // with the destructor: 45
    for (size_t i = 0; i < 44; ++i) EXPECT_EQ(ops[i].slot, long(i) + 2) << "operation " << i + 2 << " " << ops[i].name;
}

TEST(RtcInterface, InterfacesTheEngineImplementsKeepTheirOrder) {
    // destructor in slots 0 and 1 of each
    const Slot slots[] = {
        {ytesting::vtableSlot(&yrtc::ExtVideoSource::start), "video start"},
        {ytesting::vtableSlot(&yrtc::ExtVideoSource::stop), "video stop"},
        {ytesting::vtableSlot(&yrtc::ExtVideoSource::getVideoFrame), "getVideoFrame"},
        {ytesting::vtableSlot(&yrtc::ExtVideoSource::reset), "video reset"},
        {ytesting::vtableSlot(&yrtc::ExtAudioSource::start), "audio start"},
        {ytesting::vtableSlot(&yrtc::ExtAudioSource::stop), "audio stop"},
        {ytesting::vtableSlot(&yrtc::ExtAudioSource::getAudioFrame), "getAudioFrame"},
        {ytesting::vtableSlot(&yrtc::ExtAudioSource::mixPlayout), "mixPlayout"},
        {ytesting::vtableSlot(&yrtc::IStreamStatisticsObserver::onStreamStatistics), "onStreamStatistics"},
        {ytesting::vtableSlot(&yrtc::IStreamStatisticsObserver::onTimeStatistics), "onTimeStatistics"},
    };
    const long expected[] = {2, 3, 4, 5, 2, 3, 4, 5, 2, 3};
    for (size_t i = 0; i < sizeof(slots) / sizeof(slots[0]); ++i) EXPECT_EQ(slots[i].slot, expected[i]) << slots[i].name;
    // the recording sink's two operations come first, before its destructor
    EXPECT_EQ(ytesting::vtableSlot(&yrtc::EncodedDataCallBack::onEncodedVideo), 2);
    EXPECT_EQ(ytesting::vtableSlot(&yrtc::EncodedDataCallBack::onEncodedAudio), 3);
}

TEST(RtcInterface, RoomConfigDefaults) {
    const yrtc::RoomConfig c;
    EXPECT_EQ(c.extVideoSource, nullptr);
    EXPECT_EQ(c.extAudioSource, nullptr);
    EXPECT_FALSE(c.videoRenderCallback);
    EXPECT_EQ(c.encodedDataCallBack, nullptr);
    EXPECT_TRUE(c.spkId.empty() && c.micId.empty() && c.camId.empty());
    const std::vector<std::pair<int, int>> ints = {
        {c.samplesPerSec, 48000}, {c.videoFps, 20},        {c.videoBitrate, 300}, {c.keyFramePeriod, 60},
        {c.audioChannels, 1},     {c.audioBitrate, 32},    {c.renderVideoFormat, 11}, {c.videoWidth, 320},
        {c.videoHeight, 240},     {c.minBuffer, 0},        {c.maxBuffer, 0},       {c.pullOption, 200},
        {int(c.monitorUid), 0},
    };
    for (size_t i = 0; i < ints.size(); ++i) EXPECT_EQ(ints[i].first, ints[i].second) << "integer field " << i;
    EXPECT_EQ(c.apiServer, yrtc::serviceUrl());
    EXPECT_EQ(c.ntpServers, yrtc::kDefaultNtpServers);
    // two time servers, each host:port
    const std::string ntp = c.ntpServers;
    const size_t comma = ntp.find(',');
    ASSERT_NE(comma, std::string::npos);
    EXPECT_EQ(ntp.find(',', comma + 1), std::string::npos);
    EXPECT_NE(ntp.substr(0, comma).find(':'), std::string::npos);
    EXPECT_NE(ntp.substr(comma + 1).find(':'), std::string::npos);
    EXPECT_EQ(c.roomType, "live");
    EXPECT_TRUE(c.version.empty() && c.tag.empty());
    EXPECT_TRUE(c.bRecord && c.bMirror && c.highPassFilter && c.ntpCalibrate);
    EXPECT_FALSE(c.bTest || c.lite || c.useApm || c.httpGray || c.opusOptimization || c.extraSwitch);
}

TEST(RtcRecords, StartValues) {
    const yrtc::StreamStatistics s;
    for (int v : {s.pktLost, s.rtt, s.fps, s.vViewFps, s.vMediaFps, s.remoteA, s.remoteB, s.afps, s.aViewFps,
                  s.aMediaFps, s.remoteC, s.remoteD, s.videoBitrate, s.audioBitrate, s.videoBreakRate, s.remoteE,
                  s.audioBreakRate, s.quality, s.delay, s.remoteF, s.audioJitter, s.videoJitter, s.audioPktLost})
        EXPECT_EQ(v, -1);
    EXPECT_TRUE(s.remoteSeries.empty());

    const yrtc::TimeStatistics t;
    EXPECT_EQ(t.rtcHostElapsed, -1);
    EXPECT_EQ(t.retryRtcHost, 0);
    for (int v : {t.sdpOfferElapsed, t.iceElapsed, t.firstRtpElapsed, t.firstVideoElapsed, t.ntpOffsetMs})
        EXPECT_EQ(v, -1);
    EXPECT_EQ(t.firstVideoAbsTime, -1);
    EXPECT_EQ(t.lastVideoAbsTime, -1);
    EXPECT_TRUE(t.rtcHost.empty() && t.country.empty() && t.city.empty() && t.isp.empty());
}

TEST(RtcRecords, TimeStatisticsHoldsWallClockMilliseconds) {
    yrtc::TimeStatistics t;
    t.firstVideoAbsTime = 1700000000123LL;
    t.lastVideoAbsTime = 1700000005456LL;
    const yrtc::TimeStatistics copy = t;
    EXPECT_EQ(copy.firstVideoAbsTime, 1700000000123LL);
    EXPECT_EQ(copy.lastVideoAbsTime, 1700000005456LL);
    EXPECT_GT(offsetIn(t, t.lastVideoAbsTime), offsetIn(t, t.firstVideoAbsTime));
    EXPECT_GT(offsetIn(t, t.firstVideoAbsTime), offsetIn(t, t.firstVideoElapsed));
    EXPECT_GT(offsetIn(t, t.country), offsetIn(t, t.lastVideoAbsTime));
}

TEST(RtcRecords, PushStreamStatisticsFieldsInOrderWithStartValues) {
    const yrtc::PushStreamStatistics r;
    struct Field {
        long offset;
        int value;  // start value of an integer field
        const char* name;
    };
    // integers before the level, in their order
    const Field head[] = {
        {offsetIn(r, r.videoFractionLost), r.videoFractionLost, "videoFractionLost"},
        {offsetIn(r, r.audioFractionLost), r.audioFractionLost, "audioFractionLost"},
        {offsetIn(r, r.rttMs), r.rttMs, "rttMs"},
        {offsetIn(r, r.videoFps), r.videoFps, "videoFps"},
        {offsetIn(r, r.videoCaptureFps), r.videoCaptureFps, "videoCaptureFps"},
        {offsetIn(r, r.videoEncodeFps), r.videoEncodeFps, "videoEncodeFps"},
        {offsetIn(r, r.videoDecodeFps), r.videoDecodeFps, "videoDecodeFps"},
        {offsetIn(r, r.videoRenderFps), r.videoRenderFps, "videoRenderFps"},
        {offsetIn(r, r.videoKbps), r.videoKbps, "videoKbps"},
        {offsetIn(r, r.audioPacketRate), r.audioPacketRate, "audioPacketRate"},
        {offsetIn(r, r.audioCaptureRate), r.audioCaptureRate, "audioCaptureRate"},
        {offsetIn(r, r.audioEncodeRate), r.audioEncodeRate, "audioEncodeRate"},
        {offsetIn(r, r.audioDecodeRate), r.audioDecodeRate, "audioDecodeRate"},
        {offsetIn(r, r.audioPlayRate), r.audioPlayRate, "audioPlayRate"},
        {offsetIn(r, r.audioKbps), r.audioKbps, "audioKbps"},
    };
    for (size_t i = 0; i < 15; ++i) {
        EXPECT_EQ(head[i].offset, long(i * 4)) << head[i].name;
        EXPECT_EQ(head[i].value, -1) << head[i].name;
    }
    EXPECT_EQ(offsetIn(r, r.audioLevel), 15 * 4);
    EXPECT_EQ(r.audioLevel, 0.0f);
    EXPECT_EQ(offsetIn(r, r.videoStallSeconds), 16 * 4);
    EXPECT_EQ(offsetIn(r, r.videoFrameBreakCount), 17 * 4);
    EXPECT_EQ(r.videoStallSeconds, -1);
    EXPECT_EQ(r.videoFrameBreakCount, -1);
    EXPECT_GT(offsetIn(r, r.videoFrameBreakDurations), offsetIn(r, r.videoFrameBreakCount));
    EXPECT_TRUE(r.videoFrameBreakDurations.empty());
    // six integers after the list, in their order
    const Field tail[] = {
        {offsetIn(r, r.audioStallSeconds), r.audioStallSeconds, "audioStallSeconds"},
        {offsetIn(r, r.reserved), r.reserved, "reserved"},
        {offsetIn(r, r.networkDelayMs), r.networkDelayMs, "networkDelayMs"},
        {offsetIn(r, r.endToEndDelayMs), r.endToEndDelayMs, "endToEndDelayMs"},
        {offsetIn(r, r.audioJitter), r.audioJitter, "audioJitter"},
        {offsetIn(r, r.videoJitter), r.videoJitter, "videoJitter"},
    };
    const long afterList = offsetIn(r, r.videoFrameBreakDurations) + long(sizeof(r.videoFrameBreakDurations));
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(tail[i].offset, afterList + long(i * 4)) << tail[i].name;
        EXPECT_EQ(tail[i].value, -1) << tail[i].name;
    }
}

TEST(RoomConfigCopy, RtcStackGetsTheEngineFieldsOfTheSameName) {
    yalo::RoomConfig e;
    e.spkId = "spk";
    e.micId = "mic";
    e.camId = "cam";
    e.samplesPerSec = 16000;
    e.videoFps = 30;
    e.videoBitrate = 800;
    e.keyFramePeriod = 40;
    e.audioChannels = 2;
    e.audioBitrate = 64;
    e.renderVideoFormat = yalo::PIXEL_FORMAT_NV21;
    e.videoProfile = yalo::VideoProfile_Customize;  // the video size is copied whatever the profile
    e.videoWidth = 640;
    e.videoHeight = 480;
    e.customizeWidth = 1000;
    e.customizeHeight = 500;
    e.apiServer = "http://127.0.0.1:1";
    e.ntpServers = "127.0.0.1:2,127.0.0.1:3";
    e.bTest = true;
    e.bRecord = false;
    e.bMirror = false;
    e.tag = "t1";
    e.m_opus_optimization = true;
    e.roomMode = yalo::RTC_LIVE;
    auto c = makeRtcRoomConfig(e);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->spkId, "spk");
    EXPECT_EQ(c->micId, "mic");
    EXPECT_EQ(c->camId, "cam");
    const std::vector<std::pair<int, int>> ints = {
        {c->samplesPerSec, 16000}, {c->videoFps, 30},           {c->videoBitrate, 800}, {c->keyFramePeriod, 40},
        {c->audioChannels, 2},     {c->audioBitrate, 64},       {c->renderVideoFormat, 3}, {c->videoWidth, 640},
        {c->videoHeight, 480},
    };
    for (size_t i = 0; i < ints.size(); ++i) EXPECT_EQ(ints[i].first, ints[i].second) << "integer field " << i;
    EXPECT_EQ(c->apiServer, "http://127.0.0.1:1");
    EXPECT_EQ(c->ntpServers, "127.0.0.1:2,127.0.0.1:3");
    EXPECT_EQ(c->tag, "t1");
    EXPECT_TRUE(c->bTest);
    EXPECT_FALSE(c->bRecord);
    EXPECT_FALSE(c->bMirror);
    EXPECT_TRUE(c->opusOptimization);
    // fields the copy does not set keep their defaults
    const yrtc::RoomConfig d;
    EXPECT_EQ(c->roomType, d.roomType);
    EXPECT_EQ(c->ntpCalibrate, d.ntpCalibrate);
    EXPECT_EQ(c->extraSwitch, d.extraSwitch);
    EXPECT_EQ(c->pullOption, d.pullOption);
    EXPECT_EQ(c->minBuffer, 0);
    EXPECT_EQ(c->maxBuffer, 0);
    EXPECT_TRUE(c->version.empty());
    EXPECT_EQ(c->extVideoSource, nullptr);
    EXPECT_FALSE(c->lite);
}

// A room configuration that names no service address takes the configured
// one, never the built-in address (the grey query carries the token there).
TEST(RtcInterface, RoomConfigServiceAddressIsTheConfiguredOne) {
    const std::string ini = platform_os::localAppDataDir() + "/YALOLiveStream/config.ini";
    ASSERT_TRUE(platform_os::iniWriteString(ini, "sdk", "rtcServiceUrl", "http://127.0.0.1:9/configured"));
    EXPECT_EQ("http://127.0.0.1:9/configured", yrtc::RoomConfig().apiServer);
    ASSERT_TRUE(platform_os::iniWriteString(ini, "sdk", "rtcServiceUrl", ""));
    EXPECT_EQ(yrtc::kDefaultServiceUrl, yrtc::RoomConfig().apiServer);
}
