// Set-up, publish, subscribe and the calls forwarded to the RTC stack.
#include "YRtcExtVideoSource.h"

#include <cwchar>

#include "YaloAudioDevice.h"
#include "engine_app_data.h"
#include "engine_room_config.h"
#include "room_config_copy.h"
#include "rtc_base/logging.h"
#include "sdk_globals.h"
#include "yaloAVEngineOri.h"
#include "yrtc_entry.h"

namespace {

const char kRtcConfigVersion[] = "2020110301";
const int kStatisticsIntervalMs = 3000;
const char kDefaultPublicPingHost[] = "www.baidu.com";

// A window handle as the stack's subscribe takes it (its canvas is an int
// the stack does not use): passed only when it fits, never cut.
int canvasAsInt(void* canvas) {
    const intptr_t value = reinterpret_cast<intptr_t>(canvas);
    return value >= 0 && value <= INT32_MAX ? static_cast<int>(value) : 0;
}

// "min_buf"/"max_buf" of the product config.ini: found and numeric.
bool readBufferSetting(const char* key, int* value) {
    const std::string text = Utils::readConfigString(key, false);
    if (text.empty()) return false;
    const std::wstring wide = Utils::utf8ToWideString(text);
    *value = static_cast<int>(std::wcstol(wide.c_str(), nullptr, 10));
    return true;
}

// The statistics handlers' line for each record.
void logQuality(bool local, const std::string& streamId, const yrtc::StreamStatistics& s) {
    RTC_LOG(LS_INFO) << (local ? "YrtcPublisherCallback::OnPublishQualityUpdate ,streamId:"
                               : "YrtcPlayCallback::OnPlayQualityUpdate ,streamId:")
                     << streamId << (local ? ",publish rtt:" : ",play rtt:") << s.rtt << ",fps:" << s.fps
                     << ",lost:" << s.pktLost << ",quality:" << s.quality << ",videoBitRate:" << s.videoBitrate
                     << ",audioBitRate:" << s.audioBitrate << ",audioLevel:" << s.audioVol;
}

}  // namespace

YRtcExtVideoSource::YRtcExtVideoSource(RtcAdapterOptions options)
    : options_(std::move(options)),
      rtcServerPing_(options_.ping),
      apiServerPing_(options_.ping),
      publicHostPing_(options_.ping) {
    if (!options_.nowMs) options_.nowMs = [] { return Utils::getTickCountMs(); };
    if (!options_.outsideAvEngine) options_.outsideAvEngine = [] { return GetIYaloAVEngine(); };
    if (!options_.builtInAvEngine) options_.builtInAvEngine = []() -> IYaloAVEngine* { return GetYaloAVEngineOri(); };
    if (options_.publicPingHost.empty())
        options_.publicPingHost = yalo::serviceSetting("publicPingHost", kDefaultPublicPingHost);
}

YRtcExtVideoSource::~YRtcExtVideoSource() {
    // Only this adapter leaves the capture: other consumers keep receiving.
    stopOwnCapture();
    stopLocalRecording();
    stopVoiceRecord();
    stopNetSpeedChecker();
    stopPingTests();
}

uint32_t YRtcExtVideoSource::nowMs() { return options_.nowMs(); }

yrtc::IYRTC* YRtcExtVideoSource::entry(const char* operation) {
    yrtc::IYRTC* rtc = yrtc::rtcEntry();
    if (!rtc) RTC_LOG(LS_ERROR) << "YRtcExtVideoSource::" << operation << " the RTC stack is not available";
    return rtc;
}

std::shared_ptr<yrtc::RoomConfig> YRtcExtVideoSource::buildConfig(const yalo::RoomConfig& config) {
    std::shared_ptr<yrtc::RoomConfig> rtcConfig = makeRtcRoomConfig(config);
    channels_ = rtcConfig->audioChannels;
    sampleRate_ = rtcConfig->samplesPerSec;
    fps_ = rtcConfig->videoFps;
    rtcConfig->extVideoSource = this;
    rtcConfig->extAudioSource = this;
    return rtcConfig;
}

void YRtcExtVideoSource::init(std::string appId, std::string token, std::string userId, std::string roomId,
                              int role, yalo::RoomConfig config, int width, int height,
                              yrtc::ResultCallback callback) {
    RTC_LOG(LS_INFO) << "YRtcExtVideoSource::init uid:" << userId << ",roomId:" << roomId << ",role:" << role;
    std::shared_ptr<yrtc::RoomConfig> rtcConfig = buildConfig(config);
    audioBitrate_ = rtcConfig->audioBitrate;
    width_ = width;
    height_ = height;

    int minBuf = 0, maxBuf = 0;
    if (readBufferSetting("min_buf", &minBuf) && readBufferSetting("max_buf", &maxBuf) && minBuf > 0 &&
        minBuf < maxBuf) {
        rtcConfig->minBuffer = minBuf;
        rtcConfig->maxBuffer = maxBuf;
        RTC_LOG(LS_INFO) << "YRtcExtVideoSource::init audio buffer window " << minBuf << ".." << maxBuf;
    }
    rtcConfig->lite = sdkUseYrtc11.load();
    rtcConfig->encodedDataCallBack = static_cast<rtcadapter::StackEncodedSink*>(this);
    rtcConfig->version = kRtcConfigVersion;
    rtcConfig->monitorUid = static_cast<unsigned int>(sdkMonitorId.load() & 0xFFFFFFFFu);
    rtcConfig->videoRenderCallback = &YRtcExtVideoSource::forwardRemoteVideo;

    yrtc::IYRTC* rtc = entry("init");
    if (!rtc) {
        if (callback) callback(-1, "rtc stack unavailable");
        return;
    }
    rtc->setLocalStatisticsListener(
        [](std::string streamId, yrtc::StreamStatistics s) {
            logQuality(true, streamId, s);
            AppData::getInstance()->setLocalStatistics(rtcadapter::fromRtcLocal(s));
        },
        kStatisticsIntervalMs);
    rtc->setRemoteStatisticsListener(
        [](std::string streamId, yrtc::StreamStatistics s) {
            logQuality(false, streamId, s);
            yalo::StreamStatistics record = rtcadapter::fromRtcRemote(s);
            AppData::getInstance()->updateStreamState(rtcadapter::userOfStream(streamId), &record, 1);
        },
        kStatisticsIntervalMs);
    rtc->setTimeStatisticsListener([](std::string streamId, yrtc::TimeStatistics t) {
        const DotStructTiming timing = rtcadapter::fromRtcTiming(t);
        AppData::getInstance()->reportStreamState(streamId, &timing);
    });
    getYaloAudioDevice()->setDevice(kYaloSpeaker, rtcConfig->spkId.c_str());
    rtc->init(appId, token, userId, roomId, role, rtcConfig, callback, 1);
}

void YRtcExtVideoSource::InitKamo(std::string kamoServer, std::string userId, std::string roomId, int width,
                                  int height, bool audioProcessing, yalo::RoomConfig config,
                                  yrtc::ResultCallback eventCallback, yrtc::UrlRewriter urlCheck) {
    RTC_LOG(LS_INFO) << "YRtcExtVideoSource::InitKamo";
    kamoMode_ = true;
    std::shared_ptr<yrtc::RoomConfig> rtcConfig = buildConfig(config);
    width_ = width;
    height_ = height;
    rtcConfig->highPassFilter = audioProcessing;  // the audio-processing switch of the Kamo streams
    yrtc::IYRTC* rtc = entry("InitKamo");
    if (!rtc) {
        if (eventCallback) eventCallback(-1, "rtc stack unavailable");
        return;
    }
    RTC_LOG(LS_INFO) << "YRtcExtVideoSource::InitKamo setLocalStatisticsListener";
    rtc->setLocalStatisticsListener(
        [](std::string streamId, yrtc::StreamStatistics s) {
            logQuality(true, streamId, s);
            AppData::getInstance()->setLocalStatistics(rtcadapter::fromKamoLocal(s));
        },
        kStatisticsIntervalMs);
    RTC_LOG(LS_INFO) << "YRtcExtVideoSource::InitKamo setLocalStatisticsListener setRemoteStatisticsListener";
    rtc->setRemoteStatisticsListener(
        [](std::string streamId, yrtc::StreamStatistics s) {
            logQuality(false, streamId, s);
            yalo::StreamStatistics record = rtcadapter::fromKamoRemote(s);
            AppData::getInstance()->updateStreamState(rtcadapter::userOfStream(streamId), &record, 1);
        },
        kStatisticsIntervalMs);
    RTC_LOG(LS_INFO) << "YRtcExtVideoSource::InitKamo initKamoSdk";
    // The stack keeps the event callback and answers the initialisation
    // through it; the URL check rewrites its signalling addresses.
    rtc->initKamo(kamoServer, userId, roomId, rtcConfig, urlCheck, eventCallback);
    RTC_LOG(LS_INFO) << "YRtcExtVideoSource::InitKamo finished";
}

void YRtcExtVideoSource::setKamoRecordPrefix(std::string prefix) {
    if (yrtc::IYRTC* rtc = entry("setRecordPrefix")) rtc->setRecordPrefix(prefix);
}

void YRtcExtVideoSource::publish(RtcPublishParams params, std::string recordPath, yrtc::ResultCallback callback) {
    RTC_LOG(LS_INFO) << "YRtcExtVideoSource::publish";
    yrtc::IYRTC* rtc = entry("publish");
    if (!rtc) {
        onPublishResult(-1, "rtc stack unavailable", recordPath, callback);
        return;
    }
    auto wrapper = [this, recordPath, callback](int code, std::string message) {
        onPublishResult(code, message, recordPath, callback);
    };
    rtc->publish(AppData::getInstance()->publishStreamId(), static_cast<int>(params.streamMode),
                 params.forward ? 1 : 0, params.ltrRecoverPeriod, wrapper);
}

void YRtcExtVideoSource::onPublishResult(int code, const std::string& message, const std::string& recordPath,
                                         const yrtc::ResultCallback& callback) {
    RTC_LOG(LS_INFO) << "YRtcExtVideoSource::publish result code:" << code << ",msg:" << message;
    if (code != 0) {
        startPingTests();
    } else {
        if (yalo::engineRoomConfig().bRecord) startLocalRecording(recordPath);
        StartAVCapture();
    }
    if (callback) callback(code, message);
}

void YRtcExtVideoSource::unPublish(yrtc::ResultCallback callback) {
    RTC_LOG(LS_INFO) << "YRtcExtVideoSource::unPublish";
    StopAVCapture();
    if (yrtc::IYRTC* rtc = entry("unPublish")) {
        rtc->unpublish(callback);
    } else if (callback) {
        callback(-1, "rtc stack unavailable");
    }
    stopLocalRecording();
}

void YRtcExtVideoSource::SubscribeStream(std::string userId, void* canvas, int mode, yrtc::SubscribeCallback callback,
                                         int value, int streamKind) {
    RTC_LOG(LS_INFO) << "YRtcExtVideoSource::SubscribeStream before UnScribeStream" << userId;
    UnScribeStream(userId);
    RTC_LOG(LS_INFO) << "YRtcExtVideoSource::SubscribeStream end UnScribeStream";
    auto wrapper = [this, callback](int code, std::string message, std::string uid) {
        if (code != 0) startPingTests();
        if (callback) callback(code, message, uid);
    };
    yrtc::IYRTC* rtc = entry("SubscribeStream");
    if (!rtc) {
        wrapper(-1, "rtc stack unavailable", userId);
        return;
    }
    rtc->subscribe(userId, canvasAsInt(canvas), mode, wrapper, value != 0, streamKind == 2 ? 1 : 2);
    RTC_LOG(LS_INFO) << "YRtcExtVideoSource::SubscribeStream end subscribeStream";
}

void YRtcExtVideoSource::UnScribeStream(std::string userId) {
    RTC_LOG(LS_INFO) << "YRtcExtVideoSource::UnScribeStream before " << userId;
    if (yrtc::IYRTC* rtc = entry("UnScribeStream")) rtc->unSubscribeStream(userId);
    RTC_LOG(LS_INFO) << "YRtcExtVideoSource::UnScribeStream end " << userId;
}

void YRtcExtVideoSource::setStreamDisconnectListener(yrtc::SubscribeCallback listener) {
    yrtc::IYRTC* rtc = entry("setStreamDisconnectListener");
    if (!rtc) return;
    rtc->setStreamDisconnectCallback([this, listener](int code, std::string message, std::string uid) {
        startPingTests();
        if (listener) listener(code, message, uid);
    });
}

void YRtcExtVideoSource::publishKamo(bool convert2Rtmp, bool checkNetwork, bool roiFeature) {
    RTC_LOG(LS_INFO) << "YRtcExtVideoSource::publishKamo() publishKamo convert2Rtmp" << (convert2Rtmp ? 1 : 0)
                     << ", roiFeature:" << (roiFeature ? 1 : 0);
    yrtc::IYRTC* rtc = entry("publishKamo");
    if (rtc) {
        rtc->publishKamo(convert2Rtmp, roiFeature,
                         [](int code, std::string message) { AppData::getInstance()->onPublishResult(code, message); });
    } else {
        AppData::getInstance()->onPublishResult(-1, "rtc stack unavailable");
    }
    RTC_LOG(LS_INFO) << "YRtcExtVideoSource::publishKamo() StartAVCapture";
    if (convert2Rtmp)
        StartAVCapture();
    else
        StartAVCapture2();
    rtc = entry("getRtcKamoHost");
    const std::string host = rtc ? rtc->getRtcKamoHost() : std::string();
    if (checkNetwork) startNetSpeedChecker(host);
}

void YRtcExtVideoSource::unpublishKamo(bool convert2Rtmp) {
    RTC_LOG(LS_INFO) << "YRtcExtVideoSource::unpublishKamo() convert2Rtmp" << (convert2Rtmp ? 1 : 0);
    if (convert2Rtmp)
        StopAVCapture();
    else
        StopAVCapture2();
    if (yrtc::IYRTC* rtc = entry("unpublishKamo")) rtc->unpublishKamo(AppData::getInstance()->getUnPublishCallback());
    stopNetSpeedChecker();
}

void YRtcExtVideoSource::subscribeKamo(std::string userId, int first, int second, int64_t window,
                                       yrtc::SubscribeCallback callback) {
    RTC_LOG(LS_INFO) << "YRtcExtVideoSource::subscribeKamo " << userId;
    yrtc::IYRTC* rtc = entry("subscribeKamo");
    if (!rtc) {
        if (callback) callback(-1, "rtc stack unavailable", userId);
        return;
    }
    rtc->subscribeKamo(userId, first, second, window, callback);
}

void YRtcExtVideoSource::unsubscribeKamo(std::string userId) {
    if (yrtc::IYRTC* rtc = entry("unsubscribeKamo")) rtc->unsubscribeKamo(userId);
}

void YRtcExtVideoSource::stopKamo(bool convert2Rtmp) {
    RTC_LOG(LS_INFO) << "YRtcExtVideoSource::stopKamo";
    unpublishKamo(convert2Rtmp);
    if (yrtc::IYRTC* rtc = entry("stopKamo")) {
        rtc->unsubscribeKamo("");
        rtc->releaseKamo(yrtc::ResultCallback());
    }
}

void YRtcExtVideoSource::updateRtcStream(int forward, yrtc::ResultCallback callback) {
    yrtc::IYRTC* rtc = entry("updateRtcStream");
    if (!rtc) {
        if (callback) callback(-1, "rtc stack unavailable");
        return;
    }
    rtc->updateRtcStream(forward != 0, callback);
}

void YRtcExtVideoSource::release() {
    RTC_LOG(LS_INFO) << "YRtcExtVideoSource::release";
    unPublish(yrtc::ResultCallback());
    UnScribeStream("");
    if (yrtc::IYRTC* rtc = entry("release")) rtc->release(yrtc::ResultCallback());
    stopPingTests();
    // Nothing of the publish may outlive the release: the delay checker and
    // the voice recording stop here too.
    stopNetSpeedChecker();
    stopVoiceRecord();
    kamoMode_ = false;
    RTC_LOG(LS_INFO) << "YRtcExtVideoSource::release finished";
}

void YRtcExtVideoSource::muteRemoteVideo(std::string userId, bool mute) {
    if (yrtc::IYRTC* rtc = entry("muteRemoteVideo")) rtc->muteRemoteVideo(userId, mute);
}

void YRtcExtVideoSource::muteRemoteAudio(std::string userId, bool mute) {
    if (yrtc::IYRTC* rtc = entry("muteRemoteAudio")) rtc->muteRemoteAudio(userId, mute);
}

void YRtcExtVideoSource::muteAllRemoteVideo(bool mute) {
    if (yrtc::IYRTC* rtc = entry("muteAllRemoteVideo")) rtc->muteAllRemoteVideo(mute);
}

void YRtcExtVideoSource::muteAllRemoteAudio(bool mute) {
    if (yrtc::IYRTC* rtc = entry("muteAllRemoteAudio")) rtc->muteAllRemoteAudio(mute);
}

int YRtcExtVideoSource::sendMediaSideInfo(const uint8_t* data, int length) {
    yrtc::IYRTC* rtc = entry("sendMediaSideInfo");
    return rtc ? static_cast<int>(rtc->sendMediaSideInfo(data, length, true, true)) : 0;
}

void YRtcExtVideoSource::setMediaSideInfoListener(yrtc::SideInfoCallback listener) {
    if (yrtc::IYRTC* rtc = entry("setMediaSideInfoListener")) rtc->setMediaSideInfoCallback(listener);
}

bool YRtcExtVideoSource::AddRender(std::string streamId, void* canvas) {
    yrtc::IYRTC* rtc = entry("AddRender");
    return rtc ? rtc->AddRender(streamId, canvas) : false;
}

bool YRtcExtVideoSource::DelRender(std::string streamId, void* canvas) {
    yrtc::IYRTC* rtc = entry("DelRender");
    return rtc ? rtc->DelRender(streamId, canvas) : false;
}

int YRtcExtVideoSource::setAudioBufferMode(int mode) {
    yrtc::IYRTC* rtc = entry("setAudioBufferMode");
    if (!rtc) return -1;
    rtc->enterDissMode(mode != 0);
    return 0;
}

int YRtcExtVideoSource::setRtcString(std::string text) {
    yrtc::IYRTC* rtc = entry("setRtcString");
    if (!rtc) return -1;
    rtc->setRecordPrefix(text);
    return 0;
}

IYaloAVEngine* YRtcExtVideoSource::outsideAvEngine() { return options_.outsideAvEngine(); }

int getRtcPlayoutAudio(int16_t* buffer, int count) {
    yrtc::IYRTC* rtc = yrtc::rtcEntry();
    return rtc ? rtc->getPlayoutAudio(buffer, count) : 0;
}
