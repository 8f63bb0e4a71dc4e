// The legacy interface's link-mic: the Kamo flavour (the local stream also
// sent over the RTC stack, the partner received there and mixed into the CDN
// publish) and the live-room flavour (a reduced start-up as the link-mic user
// on the work thread, the partner played into a window and its audio mixed
// into the legacy publish). The operations run on the caller's thread.
#include <chrono>
#include <cstring>

#include <unistd.h>

#include "DotPoint.h"
#include "MediaInfoReceiver.h"
#include "RtmpPublisher.h"
#include "YRtcExtVideoSource.h"
#include "YaloMediaEngineImpl.h"
#include "ZegoWrapper.h"
#include "engine_room_config.h"
#include "legacy_publish.h"
#include "rtc_base/logging.h"
#include "zego/zego_liveroom.h"

namespace yalo {

namespace {

const char kEngine[] = "YaloMediaEngineImpl::";

uint64_t wallMs() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

std::string field(const char* text, size_t size) { return std::string(text, strnlen(text, size)); }

}  // namespace

// The tips mode of the legacy publish: the tips library hears of the call
// instead of any media change.
bool YaloMediaEngineImpl::linkMicTipsMode() const { return m_bywayMode.load(); }
void YaloMediaEngineImpl::linkMicTips(const std::string& text) {
    if (OrvantoTipsLianmaiParamFn param = orvantoEntries().tipsLianmaiParam) param(text.c_str());
}

// ---- the outside AV engine's speaker switches ----

void YaloMediaEngineImpl::linkMicSpeakerEcho() {
    if (!bSupportObs.load()) return;
    IYaloAVEngine* av = outsideEngine();
    if (!av) return;
    av->SetSpeakerMonitor(true, 0.5f);
    RTC_LOG(LS_INFO) << "GetIYaloAVEngine()->SetSpeakerStatus(YaloAVEngineSpeakerStatus::Speaker_Echo)";
    av->SetSpeakerStatus(Speaker_Echo);
}

void YaloMediaEngineImpl::linkMicSpeakerNormal() {
    if (!bSupportObs.load()) return;
    IYaloAVEngine* av = outsideEngine();
    if (!av) return;
    av->SetSpeakerStatus(Speaker_Normal);
    av->SetSpeakerMonitor(false, 1.0f);
}

int YaloMediaEngineImpl::legacySdkMode() const { return rtmpSdkConfig->sdk_mode; }

// ---- Kamo link-mic ----

void YaloMediaEngineImpl::startLianmai() {
    if (linkMicTipsMode()) {
        linkMicTips(std::string("uid=") + field(rtmpSdkConfig->userId, sizeof(rtmpSdkConfig->userId)) + "&roomId=" +
                    field(rtmpSdkConfig->roomId, sizeof(rtmpSdkConfig->roomId)));
        if (auto sink = m_pEvent.load()) sink->on_linkmic_stream_connected();
        return;
    }
    if (m_lianmaiState != 0) {
        RTC_LOG(LS_INFO) << "startLianmai but , Disconnect != m_lianmaiState";
        return;
    }
    lianmaiActive = true;
    m_lianmaiState = 1;
    RTC_LOG(LS_INFO) << "start lianmai";
    if (legacySdkMode() == 1) {
        if (auto sink = m_pEvent.load()) sink->on_linkmic_stream_connected();
        RTC_LOG(LS_INFO) << "rtc mode not support it";
    } else {
        RTC_LOG(LS_INFO) << "rtmp mode start lianmai publish Kamo";
        publishKamo(false);
    }
    linkMicSpeakerEcho();
}

void YaloMediaEngineImpl::stopLianmai() {
    if (linkMicTipsMode()) return;
    RTC_LOG(LS_INFO) << kEngine << "stopLianmai";
    lianmaiActive = false;
    if (m_lianmaiState == 0) {
        RTC_LOG(LS_INFO) << "stopLianmai but , Disconnect == m_lianmaiState";
        return;
    }
    m_lianmaiState = 0;
    RTC_LOG(LS_INFO) << "stop lianmai";
    if (legacySdkMode() == 0) {
        RTC_LOG(LS_INFO) << "rtmp mode stop lianmai unPublishKamo";
        unPublishKamo(false);
        RTC_LOG(LS_INFO) << kEngine << "call RegisterExtVideoSource NULL";
        GetRtmpPublisher()->setLianmaiState(0);
    } else {
        RTC_LOG(LS_INFO) << "rtc mode not support it";
    }
    if (!lianmaiStreamId.empty()) {
        RTC_LOG(LS_INFO) << kEngine << "stopLianmai unSubscribeKamo lianmaiStreamId" << lianmaiStreamId;
        unSubscribeKamo(lianmaiStreamId);
    }
    linkMicSpeakerNormal();
    RTC_LOG(LS_INFO) << kEngine << "stopLianmai finished";
}

int YaloMediaEngineImpl::hungup(const char* streamId) {
    const std::string id = streamId ? streamId : "";
    RTC_LOG(LS_INFO) << kEngine << "hungup: " << id;
    unSubscribeKamo(id);
    if (lianmaiStreamId == id) lianmaiStreamId.clear();
    return 0;
}

void YaloMediaEngineImpl::call(const char* streamId) {
    const std::string id = streamId ? streamId : "";
    if (linkMicTipsMode()) {
        linkMicTips(id);
        if (auto sink = m_pEvent.load()) sink->on_linkmic_call(id.c_str());
        return;
    }
    RTC_LOG(LS_INFO) << kEngine << "call";
    if (legacySdkMode() != 1) {
        // While the adapter exists the publisher mixes the RTC playout (the
        // partner) into the RTMP audio.
        const std::shared_ptr<YRtcExtVideoSource> source = rtcSource();
        RTC_LOG(LS_INFO) << kEngine << "call RegisterExtVideoSource:" << source.get();
        GetRtmpPublisher()->setPlayoutAudio([](int16_t* out, int samples) { getRtcPlayoutAudio(out, samples); });
        GetRtmpPublisher()->setLianmaiState(source ? 1 : 0);
    }
    if (!lianmaiStreamId.empty()) {
        RTC_LOG(LS_INFO) << kEngine << "call there are lianmaiStreamId" << lianmaiStreamId;
        unSubscribeKamo(lianmaiStreamId);
    }
    RTC_LOG(LS_INFO) << kEngine << "call subscribeKamo " << id;
    subscribeKamo(id, false, true, nullptr);
    lianmaiStreamId = id;
}

// ---- live-room link-mic ----

void YaloMediaEngineImpl::startLianmaiZego(uint32_t uid, std::string roomId) {
    if (linkMicTipsMode()) {
        linkMicTips(std::string("uid=") + field(rtmpSdkConfig->userId, sizeof(rtmpSdkConfig->userId)) + "&roomId=" +
                    field(rtmpSdkConfig->roomId, sizeof(rtmpSdkConfig->roomId)));
        if (auto sink = m_pEvent.load()) sink->on_linkmic_stream_connected();
        return;
    }
    if (zegoLianmaiState != 0) {
        RTC_LOG(LS_INFO) << kEngine << "startLianmaiZego startLianmai but, Disconnect != m_lianmaiState";
        return;
    }
    zegoLinkMicActive = true;
    zegoLianmaiActive = true;
    zegoLianmaiState = 1;
    RTC_LOG(LS_INFO) << "startLianmaiZego...";
    linkMicSpeakerEcho();

    const PubConfig pub = *rtmpSdkConfig;
    RoomConfig config;
    const uint64_t now = wallMs();
    config.StartTime = static_cast<decltype(config.StartTime)>(now);
    config.EndTime = static_cast<decltype(config.EndTime)>(now + 3600 * 1000);
    config.eventHandler = nullptr;
    config.useYaloRtc = false;
    config.extVideoRender = nullptr;
    config.roomMode = RTC;
    if (const int rate = Utils::audioProfileToSampleRate(config.audioProfile)) config.samplesPerSec = rate;
    config.videoFps = static_cast<int32_t>(pub.fps);
    config.videoBitrate = static_cast<int32_t>(pub.bitrate / 1000);
    config.videoProfile = VideoProfile_Customize;
    config.audioChannels = legacyStereo.load() ? 2 : 1;
    const int audioBitrate = legacyAudioBitrate.load();
    if (audioBitrate >= 8000 && audioBitrate <= 192000) config.audioBitrate = audioBitrate / 1000;
    if (outputWidth > 0 && outputHeight > 0) {
        config.customizeWidth = outputWidth;
        config.customizeHeight = outputHeight;
    }
    config.eventHandler = static_cast<RoomEventHandler*>(this);
    config.bPlaybackRecord = false;

    // The room running before the link-mic comes back at its stop.
    if (!savedIdentity_.saved) {
        savedIdentity_.saved = true;
        savedIdentity_.appId = sdkAppId;
        savedIdentity_.token = sdkToken;
        savedIdentity_.roomText = sdkRoomText;
        savedIdentity_.userId = sdkUserId.load();
        savedIdentity_.role = sdkUserRole.load();
        savedIdentity_.config = engineRoomConfig();
        savedIdentity_.engineAppId = appId();
        savedIdentity_.engineToken = token();
        savedIdentity_.engineRoomId = this->roomId();
        savedIdentity_.engineUserId = userId.load();
        savedIdentity_.engineRole = m_userRole.load();
    }
    replaceEngineRoomConfig(config);
    // The deployment's link-mic credentials (never logged).
    sdkAppId = Utils::readConfigString("lianmai_app_key", true);
    sdkToken = Utils::readConfigString("lianmai_token", true);
    sdkRoomText = roomId;
    sdkUserId = uid;
    sdkUserRole = HOST;
    post([this] { publishZegoLianmai_w(); });
}

void YaloMediaEngineImpl::restoreLinkMicIdentity() {
    if (!savedIdentity_.saved) return;
    sdkAppId = savedIdentity_.appId;
    sdkToken = savedIdentity_.token;
    sdkRoomText = savedIdentity_.roomText;
    sdkUserId = savedIdentity_.userId;
    sdkUserRole = savedIdentity_.role;
    replaceEngineRoomConfig(savedIdentity_.config);
    setIdentity(savedIdentity_.engineAppId, savedIdentity_.engineToken, savedIdentity_.engineRoomId);
    userId = savedIdentity_.engineUserId;
    m_userRole = savedIdentity_.engineRole;
    savedIdentity_ = SavedIdentity();
}

// The reduced start-up of the live-room link-mic (work thread).
void YaloMediaEngineImpl::publishZegoLianmai_w() {
    RTC_LOG(LS_INFO) << "[asyncInvoker] YaloMediaEngineImpl::publishZegoLianmai_w";
    AppData* app = AppData::getInstance();
    DotPoint::getInstance()->init();
    AppData::setInitStartTime(Utils::getCurrentTimeMs());
    const uint64_t uid = sdkUserId.load();
    sdkSessionId = sdkRoomText + "_" + std::to_string(uid) + "_" + std::to_string(Utils::getTickCountMs());
    RoomConfig config = engineRoomConfig();
    RTC_LOG(LS_INFO) << kEngine << "publishZegoLianmai_w initsdk room config:" << roomConfigLogText(config)
                     << "upload path:" << sdkLogFolder << "record path:" << recordPath;
    AppData::startEventThread();
    app->setPublishCallback([this](int code, std::string text) { onPublishZegoLianmaiEvent(code, text); });
    app->setInitSdkCallback([this](int code, std::string text) { onZegoLinkMicInit(code, text); });
    if (const int rate = Utils::audioProfileToSampleRate(config.audioProfile)) {
        config.samplesPerSec = rate;
        replaceEngineRoomConfig(config);
    }
    bCameraOpen = false;
    const std::string appIdText = sdkAppId, roomText = sdkRoomText;
    setIdentity(appIdText, sdkToken, roomText);
    userId = static_cast<uint32_t>(uid);
    m_userRole = sdkUserRole.load();
    RTC_LOG(LS_INFO) << "sdk version:" << getVersion() << " | " << getpid();
    if (appIdText.empty() || uid == 0 || roomText.empty()) {
        RTC_LOG(LS_ERROR) << kEngine << "publishZegoLianmai_w init sdk param error appId = " << appIdText
                          << " | uId = " << uid << " | roomId = " << roomText;
        app->onInitSdkResult(-1001, "param error");
        return;
    }
    RTC_LOG(LS_INFO) << kEngine << "publishZegoLianmai_w sdk init, roomId:" << roomText << ",userId:" << uid
                     << ",roomMode:" << config.roomMode;
    const int role = m_userRole.load();
    if (role == HOST && !config.bPrepareLesson && !mediaInfoSender.start(false))
        app->onInitSdkResult(-1003, "getMaxMsgId failed");
    std::string coName, sspAppId, sspToken;
    if (config.roomMode == RTC) {
        auto failed = [app](int, std::string text) { app->onInitSdkResult(-1004, text); };
        if (!requestSspInfo(coName, sspAppId, sspToken, failed)) {
            RTC_LOG(LS_ERROR) << kEngine << "publishZego_w HttpSSP failed!";
            return;
        }
        sspCoName_ = coName;
        RTC_LOG(LS_INFO) << "SSPNAME:" << coName << ",isPush:" << isPush;
        zegoStarted = false;
        DotPoint::getInstance()->setSSPName(coName);
    }
    RTC_LOG(LS_INFO) << kEngine << "publishZego_w work thread init sdk";
    if (role == HOST && bSupportObs.load()) {
        if (IYaloAVEngine* av = outsideEngine()) {
            RTC_LOG(LS_INFO) << kEngine << "publishZego_w set speaker ctl monitor";
            av->SetSpeakerMonitor(true, 0.5f);
            RTC_LOG(LS_INFO) << kEngine << "publishZego_w set speaker ctl monitor finished";
        }
    }
    ZegoWrapper::setMediaInfoReceiver(mediaInfoReceiver);
    if (role != MONITOR && mediaInfoReceiver) {
        mediaInfoReceiver->start([](int code, std::string streamId) {
            RTC_LOG(LS_INFO) << "YaloMediaEngineImpl::publishZego_w receive mediaInfo event, code:" << code
                             << ",streamId:" << streamId;
        });
    }
    if (coName == "zego" && config.roomMode == RTC) {
        zegoAppIdText = sspAppId;
        zegoAppSign = sspToken;
        ZegoWrapper::setExternalAudioState(true);
        ZegoWrapper::initZego(sdkVendorLogFolder, bSupportObs.load(), 1);
    }
}

void YaloMediaEngineImpl::onPublishZegoLianmaiEvent(int code, std::string text) {
    auto sink = m_pEvent.load();
    if (!sink) {
        RTC_LOG(LS_INFO) << kEngine << "publishZegoLianmai_w m_pEvent is NULL";
        return;
    }
    if (code != 0) {
        RTC_LOG(LS_INFO) << kEngine << "publishZegoLianmai_w stream fail" << code << ", msg:" << text;
        ZegoWrapper::stopLinkMicAudio();
        sink->on_linkmic_stream_failed(code, text.c_str());
        return;
    }
    RTC_LOG(LS_INFO) << kEngine << "publishZegoLianmai_w on_linkmic_stream_connected";
    ZegoWrapper::startLinkMicAudio();
    sink->on_linkmic_stream_connected();
}

void YaloMediaEngineImpl::stopLianmaiZego() {
    if (linkMicTipsMode()) return;
    RTC_LOG(LS_INFO) << kEngine << "stopLianmaiZego...";
    if (zegoLianmaiState == 0) {
        RTC_LOG(LS_INFO) << kEngine << "stopLianmaiZego stopLianmai but, Disconnect == m_lianmaiState";
        return;
    }
    zegoLianmaiState = 0;
    RTC_LOG(LS_INFO) << kEngine << "stopLianmaiZego stop lianmai";
    if (zegoCalledUid != 0) {
        RTC_LOG(LS_INFO) << kEngine << "stopLianmaiZego uid" << zegoCalledUid;
        unSubscribeZegoLianmai(zegoCalledUid);
    }
    ZegoWrapper::stopLinkMicAudio();

    RTC_LOG(LS_INFO) << kEngine << "unPublishZegoLianmai...";
    if (m_userRole.load() == HOST && engineRoomConfig().bPlaybackRecord) {
        RTC_LOG(LS_INFO) << "unPublishZegoLianmai unpublish zego record stop";
        recordRequest(false, false, std::to_string(sdkUserId.load()), "");
    }
    RTC_LOG(LS_INFO) << kEngine << "unPublishZegoLianmai zego";
    ZegoWrapper::stopPublishZego();
    ZegoWrapper::setExternalAudioState(false);
    ZEGO::MEDIA_RECORDER::StopRecord(ZEGO::MEDIA_RECORDER::ZEGO_MEDIA_RECORD_CHN_MAIN);
    unPublishZegoLianmai();
    RTC_LOG(LS_INFO) << kEngine << "unPublishZegoLianmai zego finished";

    zegoLianmaiActive = false;
    zegoLinkMicActive = false;
    linkMicSpeakerNormal();
    // The main interface runs as the user it ran as before the link-mic.
    restoreLinkMicIdentity();
    RTC_LOG(LS_INFO) << kEngine << "stopLianmaiZego finished";
}

void YaloMediaEngineImpl::callZego(uint32_t uid, uint64_t hwnd) {
    RTC_LOG(LS_INFO) << kEngine << "callZego...";
    if (linkMicTipsMode()) {
        const std::string text = "uid=" + std::to_string(uid) + "&roomId=" +
                                 field(rtmpSdkConfig->roomId, sizeof(rtmpSdkConfig->roomId));
        linkMicTips(text);
        if (auto sink = m_pEvent.load()) sink->on_linkmic_call(text.c_str());
        return;
    }
    if (zegoCalledUid != 0) {
        RTC_LOG(LS_INFO) << kEngine << "call uid" << zegoCalledUid;
        unSubscribeZegoLianmai(zegoCalledUid);
    }
    RTC_LOG(LS_INFO) << kEngine << "call subscribeZegoLianmai uid: " << uid;
    subscribeZegoLianmai(uid, hwnd);
    zegoCalledUid = uid;
    if (IYaloAVEngine* av = outsideEngine()) {
        void* window = reinterpret_cast<void*>(static_cast<uintptr_t>(hwnd));
        av->SetLinkMicState(window, window != nullptr);
    }
}

void YaloMediaEngineImpl::hungupZego(uint32_t uid) {
    RTC_LOG(LS_INFO) << kEngine << "hungupZego: " << uid;
    unSubscribeZegoLianmai(uid);
    zegoCalledUid = 0;
    if (IYaloAVEngine* av = outsideEngine()) av->SetLinkMicState(nullptr, false);
}

void YaloMediaEngineImpl::subscribeZegoLianmai(uint32_t uid, uint64_t hwnd) {
    RTC_LOG(LS_INFO) << kEngine << "subscribeZegoLianmai zego...";
    if (!zegoLianmaiActive.load()) return;
    const bool toPublisher = legacySdkMode() == 0;
    if (toPublisher) {
        GetRtmpPublisher()->setLinkMicMixing(true);
    } else if (const std::shared_ptr<YRtcExtVideoSource> source = rtcSource()) {
        source->setLinkMicMixing(true);
    }
    // The partner's sound (the live room's audio thread) joins the mix queue
    // of whichever publish sends the legacy stream.
    ZegoWrapper::setPlayDataCallback([this, toPublisher](int16_t** samples, int* count) {
        if (!samples || !*samples || !count || *count <= 0) return;
        if (toPublisher) {
            GetRtmpPublisher()->mixAudioFrameSpk(*samples, *count);
        } else if (const std::shared_ptr<YRtcExtVideoSource> source = rtcSource()) {
            source->mixAudioFrameSpk(*samples, *count);
        }
    });
    void* canvas = reinterpret_cast<void*>(static_cast<uintptr_t>(hwnd));
    subscribeStream(std::to_string(uid), canvas, StreamResultCallback(), MEETING, "", HOST,
                    RtmpPublishConfig::QUALITY_FULL_HD);
    if (auto sink = m_pEvent.load()) sink->on_linkmic_call(std::to_string(uid).c_str());
    RTC_LOG(LS_INFO) << kEngine << "subscribeZegoLianmai zego finished";
}

void YaloMediaEngineImpl::unSubscribeZegoLianmai(uint32_t uid) {
    RTC_LOG(LS_INFO) << kEngine << "unSubscribeZegoLianmai zego...";
    if (!zegoLianmaiActive.load()) return;
    unSubscribeStreamSync(std::to_string(uid), "");
    ZegoWrapper::setPlayDataCallback(nullptr);
    if (legacySdkMode() == 1) {
        if (const std::shared_ptr<YRtcExtVideoSource> source = rtcSource()) source->setLinkMicMixing(false);
    } else {
        GetRtmpPublisher()->setLinkMicMixing(false);
    }
    RTC_LOG(LS_INFO) << kEngine << "unSubscribeZegoLianmai zego finished";
}

}  // namespace yalo
