// Publishing the local camera and microphone: the work-thread bodies of the
// RTC, ZEGO and RTMP publishes and unpublishes, the cloud-recording requests
// of the host, the RTMPS fall-back and the automatic re-publish.
#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>

#include <json/json.h>

#include "HttpHelper.h"
#include "IRtmpSDK.h"
#include "IYaloAVEngine.h"
#include "media_shared/include/PubConfig.h"
#include "YRtcExtVideoSource.h"
#include "YRtmpExtVideoSource.h"
#include "YaloMediaEngineImpl.h"
#include "ZegoWrapper.h"
#include "engine_app_data.h"
#include "engine_room_config.h"
#include "media_utils.h"
#include "rtc_base/logging.h"
#include "sdk_globals.h"

namespace yalo {

namespace {

// Milliseconds passed through engineDelayMs; the result caps how long async_unPublishRTC waits for
// queued side information to go out.
const int kUnpublishDrainMs = 5000;

// Carries only a code and a text, so the result reaches whichever publish callback the dispatcher
// holds at that moment. A publish must therefore register its callback before the first report.
void report(int code, const std::string& text) { AppData::getInstance()->onPublishResult(code, text); }

// Room text, an underscore and the local user id: room "r1" and user 42 give "r1_42".
// recordRequest composes the same form for its StreamId, so the two must change together.
std::string ownStreamName() { return sdkRoomText + "_" + std::to_string(sdkUserId.load()); }

// The room's flag wins over the provider name: with useYaloRtc set, even "zego" takes the RTC
// adapter branch. Publish and unpublish both ask here, so they choose the same branch while the
// flag and the name stay the same.
bool rtcProvider(const std::string& coName) { return engineRoomConfig().useYaloRtc || coName == "yrtc"; }

// The role is only half of the condition: the callers also require the room's bPlaybackRecord
// before they send a recording request.
bool recordedRole(int role) { return role == HOST || role == WHITEBOARD; }

// Keeps the order of the server's answer. The URL goes into a fixed array through snprintf, which
// cuts a text that doesn't fit and still terminates it.
std::list<RtmpPublishConfig> toPublishConfigs(const std::vector<PushUrlResult>& found) {
    std::list<RtmpPublishConfig> out;
    for (const PushUrlResult& r : found) {
        RtmpPublishConfig c;
        c.width = r.width;
        c.height = r.height;
        snprintf(c.url, sizeof(c.url), "%s", r.url.c_str());
        // The number is cast without a range check. async_publishRTMPS later only asks whether it
        // equals QUALITY_SD, so any other value shares one encoder setting.
        c.quality = static_cast<RtmpPublishConfig::RTMP_QUALITY>(r.quality);
        out.push_back(c);
    }
    return out;
}

}  // namespace

// Gives two lowercase hex digits per digest byte, 32 characters for the 16 bytes of MD5. Empty
// input is valid and also gives a full digest.
static std::string md5HexDigest(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        // The high half of the byte comes first, so 0x3F becomes "3f".
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 15];
    }
    return out;
}

// ---- the RTMPS fall-back ----

bool YaloMediaEngineImpl::publishToPushUrls(const ResultCallback& callback) {
    sdkStreamName = ownStreamName();
    std::vector<PushUrlResult> found;
    // False means that no addresses came back and no publish was started. The callback has not
    // been called then, so the caller has to report the failure itself, as async_publishRTC does
    // with -7001.
    if (!Utils::requestRtmpPushUrl(found, true)) return false;
    // Returning true only means that the publish was handed over. Its outcome comes through this
    // lambda, which holds its own copy of the callback and so doesn't depend on this call's stack.
    publishRTMPS(toPublishConfigs(found), [callback](int code, std::string text) {
        RTC_LOG(LS_INFO) << "publishRTMPS error " << code << ",msg: " << text;
        if (callback) callback(code, text);
    });
    return true;
}

// ---- publishRTC ----

void YaloMediaEngineImpl::async_publishRTC(ResultCallback callback, StreamMode streamMode, bool forward, bool force) {
    RTC_LOG(LS_INFO) << "publish rtc_w";
    // Registered ahead of the branches, because report() doesn't take a callback: a result sent
    // earlier would go to the callback of a previous publish.
    AppData::getInstance()->setPublishCallback(callback);
    const RoomConfig& room = engineRoomConfig();
    // Only RTC and RTC_RTMP rooms publish through this method; any other mode ends here without a
    // result.
    if (room.roomMode != RTC && room.roomMode != RTC_RTMP) return;
    const std::string coName = nativeSspCoName();
    const int role = m_userRole.load();
    const bool recorded = recordedRole(role) && room.bPlaybackRecord;
    if (rtcProvider(coName)) {
        // Without isPush an ordinary publish ends here with -2001, before the adapter or the
        // recording server is touched. Passing force skips this test, but not the one after it.
        if (!force && !isPush) {
            RTC_LOG(LS_INFO) << "spurious publish success";
            isPublishing = false;
            report(-2001, "spurious publish failed");
            return;
        }
        if (!bSupportObs && sdkUserRole.load() != AUDIENCE) {
            RTC_LOG(LS_INFO) << "not support obs, will not publish";
            isPublishing = false;
            report(-2002, "not support obs");
            return;
        }
        // The local reference keeps the adapter alive to the end of this call, even if another
        // thread replaces or releases the member meanwhile.
        const std::shared_ptr<YRtcExtVideoSource> source = rtcSource();
        if (!source) return;
        source->setUseOutsideAvEngine(bSupportObs.load());
        if (room.roomMode == RTC_RTMP) {
            RTC_LOG(LS_INFO) << "mediaInfoSender  setSideInfoSendFunc m_rtcVideoSource";
            // The sender holds one send function, so the latest publish decides where side
            // information goes: to this adapter here, to the RTMP adapter in async_publishRTMPS,
            // or nowhere after a ZEGO publish in an RTC_RTMP room.
            installRtcSideInfoSend();
        }
        RtcPublishParams params{streamMode, forward, longTermRef, ltrRecoverPeriod};
        // True only when force had to overrule a missing isPush. With force and isPush both set it
        // stays false, because isPush alone already lets async_unPublishRTC through its check.
        forcedPublish = force && !isPush;
        if (!recorded) {
            RTC_LOG(LS_INFO) << "publish yrtc direct";
            // An unrecorded publish hands each result straight to the dispatcher, including -21,
            // which leads to the RTMPS fall-back only on the recorded path below.
            source->publish(params, recordPath, [](int code, std::string text) { report(code, text); });
            return;
        }
        RTC_LOG(LS_INFO) << "publish yrtc record begin";
        // The recording must have begun before the stream is published. The request is made
        // synchronously, and when it fails the publish ends with -2003 and source->publish is
        // never reached.
        if (!recordRequest(false, true, std::to_string(sdkUserId.load()), "")) {
            RTC_LOG(LS_INFO) << "publish yrtc record begin failed";
            report(-2003, "yrtc recoed begin failed!");
            return;
        }
        RTC_LOG(LS_INFO) << "publish yrtc record begin successed";
        source->publish(params, recordPath, [this, callback](int code, std::string text) {
            // Only -21 switches to the push addresses; other codes, 0 included, are the final
            // result. After the switch the outcome goes directly to the captured callback, and
            // report() is used only if the addresses can't be fetched.
            if (code != -21) {
                report(code, text);
                return;
            }
            if (!publishToPushUrls(callback)) report(-7001, "YaloRequestRtmpsErr yrtc");
        });
        return;
    }
    if (coName != "zego") return;
    RTC_LOG(LS_INFO) << "publish zego";
    RtcServerRequest request;
    request.streamName = ownStreamName();
    request.kind = 0;
    request.ssp = coName;
    // This field carries the stream mode of the publish, not the roomMode of the room
    // configuration that was tested above.
    request.roomMode = streamMode;
    request.retweet = true;
    // The server has to accept the stream before streamPublished is set or any media is sent; a
    // refusal ends the publish with -2004.
    if (!Utils::requestRtcServer(request)) {
        report(-2004, "request s3 origins failed");
        return;
    }
    streamPublished = true;
    // With sdkUseRtmps the ZEGO room publishes through the push addresses and returns before the
    // recording request. async_unPublishRTC tests the same flag before its recording stop, so
    // begin and stop requests stay paired.
    if (sdkUseRtmps.load()) {
        if (!publishToPushUrls(callback)) report(-7001, "YaloRequestRtmpsErr zego");
        return;
    }
    if (room.roomMode == RTC_RTMP) {
        RTC_LOG(LS_INFO) << "mediaInfoSender  setSideInfoSendFunc null";
        // Removes a send function that an earlier RTC or RTMPS publish may have left in the
        // sender, so side information no longer goes to that adapter.
        mediaInfoSender.setSideInfoSendFunc(nullptr);
    }
    if (recorded) {
        RTC_LOG(LS_INFO) << "publish zego record begin";
        if (!recordRequest(false, true, std::to_string(sdkUserId.load()), "")) {
            RTC_LOG(LS_INFO) << "publish zego record begin failed";
            report(-2003, "zego recoed begin failed!");
            return;
        }
        RTC_LOG(LS_INFO) << "publish zego record begin successed";
    } else {
        RTC_LOG(LS_INFO) << "publish zego direct";
    }
    // Success is not reported from here: in the ZEGO branch this method calls report() only for
    // its failures.
    ZegoWrapper::publishZego(role, recordPath);
}

// The lambda looks the adapter up on each send instead of keeping a reference. After publishKamo
// swaps the member, later sends therefore go to the new adapter without a new installation.
void YaloMediaEngineImpl::installRtcSideInfoSend() {
    // The sender's thread outlives the adapter: it reaches it under the lock,
    // so the release never frees an adapter in the middle of a send.
    mediaInfoSender.setSideInfoSendFunc([this](const unsigned char* data, int length) {
        std::lock_guard<std::mutex> lock(rtcSourceMutex_);
        // The sender gets 0 when the adapter took the data; a missing adapter and a refused send
        // both give -1.
        return m_rtcVideoSource && m_rtcVideoSource->sendMediaSideInfo(data, length) ? 0 : -1;
    });
}

// ---- the vendor link-mic's ZEGO start ----

// The legacy startPublish's video-size switch.
void YaloMediaEngineImpl::onVideoSizeResult(int code) {
    // The result is only logged: a failed size switch changes no state here and isn't passed to
    // the legacy sink.
    if (code == 0)
        RTC_LOG(LS_INFO) << "YaloMediaEngineImpl::startPublish\xE8\xA7\x86\xE9\xA2\x91\xE5\xB0\xBA\xE5\xAF\xB8"
                            "\xE5\x88\x87\xE6\x8D\xA2\xE6\x88\x90\xE5\x8A\x9F";
    else
        RTC_LOG(LS_ERROR) << "YaloMediaEngineImpl::startPublish\xE8\xA7\x86\xE9\xA2\x91\xE5\xB0\xBA\xE5\xAF\xB8"
                             "\xE5\x88\x87\xE6\x8D\xA2\xE5\xA4\xB1\xE8\xB4\xA5,error code: "
                          << code;
}

void YaloMediaEngineImpl::onZegoLinkMicInit(int code, std::string text) {
    // Loaded once, so the null checks and the calls below work on the same sink even if the global
    // is changed in between.
    auto sink = m_pEvent.load();
    if (code != 0) {
        RTC_LOG(LS_INFO) << "YaloMediaEngineImpl::publishZegoLianmai_w init sdk failed, release sdk";
        // The whole link-mic session goes: the stream's unpublish, the live
        // room, the side-information threads and the speaker monitor.
        unPublishZegoLianmai();
        zegoInitialized = false;
        zegoStarted = false;
        if (sink) sink->on_linkmic_stream_failed(code, text.c_str());
    } else {
        // These flags record that the SDK initialised, not that a stream is published: when the
        // server request below fails, they stay true and only streamPublished is left unset.
        zegoInitialized = true;
        zegoStarted = true;
        RTC_LOG(LS_INFO) << "YaloMediaEngineImpl::publishZegoLianmai_w publish zego...";
        RtcServerRequest request;
        request.streamName = ownStreamName();
        request.kind = 0;
        request.ssp = nativeSspCoName();
        request.roomMode = 1;
        request.retweet = true;
        if (!Utils::requestRtcServer(request)) {
            const char* failure = "YaloMediaEngineImpl::publishZegoLianmai_w request s3 origins failed";
            // A failed lookup is a failure to the legacy sink too.
            if (sink) sink->on_linkmic_stream_failed(-2004, failure);
            report(-2004, failure);
            return;
        }
        streamPublished = true;
        RTC_LOG(LS_INFO) << "YaloMediaEngineImpl::publishZegoLianmai_w publish zego direct";
        ZegoWrapper::publishZego(m_userRole.load(), recordPath);
    }
    RTC_LOG(LS_INFO) << "YaloMediaEngineImpl::publishZegoLianmai_w init sdk finished, code: " << code
                     << " ,msg:" << text;
}

// ---- the Kamo publish of the legacy interface ----

namespace {

// Tells the legacy event sink that a Kamo voice recording ended.
class LegacyVoiceRecordEvent : public IVoiceRecordEvent {
public:
    // The sink is loaded at the moment of the callback, so a sink that was set or cleared during
    // the recording is respected. A null path arrives as an empty string.
    void onVoiceRecord(const char* path) override {
        if (auto sink = m_pEvent.load()) sink->onVoiceRecord(path ? path : "");
    }
};

// One object serves all recordings. It has no fields of its own, so sharing it needs no lock, and
// the initialisation of a function-local static is thread-safe in C++11 and later.
IVoiceRecordEvent* legacyVoiceRecordEvent() {
    static LegacyVoiceRecordEvent* event = new LegacyVoiceRecordEvent();  // lives until the process ends
    return event;
}

// The signalling URLs of the Kamo streams pass through the legacy sink.
std::string checkKamoUrl(const std::string& url) {
    auto sink = m_pEvent.load();
    if (!sink) {
        RTC_LOG(LS_INFO) << "on_check_url m_pEvent is NULL";
        return url;
    }
    // The answer is copied into a string at once. A null answer gives an empty URL, not the
    // original one; the original passes through only when there is no sink.
    const char* answer = sink->on_check_url(url.c_str());
    return answer ? std::string(answer) : std::string();
}

// The Kamo publish result, for the legacy sink; sdkMode is the legacy
// publish configuration's at the time of the publish.
void onKamoPublishResult(int sdkMode, int code, const std::string& text) {
    auto sink = m_pEvent.load();
    if (!sink) {
        RTC_LOG(LS_INFO) << "YaloMediaEngineImpl::publishKamo m_pEvent is NULL";
        return;
    }
    // Mode 1 answers through on_error and on_rtmp_success, while any other mode uses the link-mic
    // pair of events. Each result triggers exactly one event.
    if (sdkMode == 1) {
        if (code != 0) {
            RTC_LOG(LS_INFO) << "start publish fail" << code << ", msg:" << text;
            sink->on_error(code, text.c_str());
        } else {
            RTC_LOG(LS_INFO) << "publishKamo on rtmp success";
            sink->on_rtmp_success();
        }
        return;
    }
    if (code != 0) {
        RTC_LOG(LS_INFO) << "start publish lianmai stream fail" << code << ", msg:" << text;
        sink->on_linkmic_stream_failed(code, text.c_str());
    } else {
        RTC_LOG(LS_INFO) << "publishKamo on rtmp success";
        sink->on_linkmic_stream_connected();
    }
}

}  // namespace

// Returns the folder with its closing separator and forward slashes: "D:\rec\a.mp4" gives
// "D:/rec/". A bare "a.mp4" gives an empty string, which makes publishKamo skip the voice
// recording.
std::string YaloMediaEngineImpl::voiceRecordFolder(const std::string& recordFileName) {
    const size_t cut = recordFileName.find_last_of("\\/");
    if (cut == std::string::npos) return std::string();
    std::string folder = recordFileName.substr(0, cut + 1);
    for (char& c : folder)
        if (c == '\\') c = '/';
    return folder;
}

void YaloMediaEngineImpl::publishKamo(bool convert2Rtmp) {
    RTC_LOG(LS_INFO) << "YaloMediaEngineImpl::publishKamo() convert2Rtmp" << (convert2Rtmp ? 1 : 0);
    // A copy, so that the settings used below all come from one state of the configuration,
    // whatever is written to it during the publish.
    const PubConfig pub = *rtmpSdkConfig;
    const int sdkMode = pub.sdk_mode;
    // Registered before the adapter starts publishing, so that its first result can't reach an
    // older callback. The mode is captured by value because this call may have ended by then.
    AppData::getInstance()->setPublishCallback(
        [sdkMode](int code, std::string text) { onKamoPublishResult(sdkMode, code, text); });

    // Starts from a default record, not from the current room configuration: whatever isn't
    // assigned below goes back to its default when the record is replaced.
    RoomConfig config;
    // A rate of zero leaves the default sample rate in place.
    if (const int rate = Utils::audioProfileToSampleRate(config.audioProfile)) config.samplesPerSec = rate;
    config.videoFps = static_cast<int32_t>(pub.fps);
    // The legacy bitrate is divided by 1000 with the fraction dropped: 1500000 becomes 1500.
    config.videoBitrate = static_cast<int32_t>(pub.bitrate / 1000);
    config.audioChannels = legacyStereo.load() ? 2 : 1;
    const int audioBitrate = legacyAudioBitrate.load();
    // Both limits are included: 8000 becomes 8 and 64000 becomes 64, while 7999 or 192001 leaves
    // the default audio bitrate untouched.
    if (audioBitrate >= 8000 && audioBitrate <= 192000) config.audioBitrate = audioBitrate / 1000;
    RTC_LOG(LS_INFO) << "YaloMediaEngineImpl::publishKamo() YRtcExtVideoSource";
    // Copy-on-write: threads reading the earlier record keep it whole.
    replaceEngineRoomConfig(config);

    const std::shared_ptr<YRtcExtVideoSource> source = std::make_shared<YRtcExtVideoSource>();
    {
        // The replaced adapter stays alive while the stack may still pull
        // media from it; threads that took it keep their own reference.
        std::lock_guard<std::mutex> lock(rtcSourceMutex_);
        if (m_rtcVideoSource) retiredRtcSources_.push_back(m_rtcVideoSource);
        m_rtcVideoSource = source;
    }
    // strnlen stops at the end of the array, so a field filled to its last byte without a
    // terminator is not read past its end. The three fields passed to InitKamo are bounded the
    // same way.
    const std::string fileName(pub.recordFileName, strnlen(pub.recordFileName, sizeof(pub.recordFileName)));
    RTC_LOG(LS_INFO) << "YaloMediaEngineImpl::publishKamo() YRtcExtVideoSource InitKamo";
    // The engineRoomConfig() passed here is the record installed above, so the replacement has to
    // stay ahead of this call or the adapter would start with the previous settings.
    source->InitKamo(std::string(pub.httpBaseUrl, strnlen(pub.httpBaseUrl, sizeof(pub.httpBaseUrl))),
                     std::string(pub.userId, strnlen(pub.userId, sizeof(pub.userId))),
                     std::string(pub.roomId, strnlen(pub.roomId, sizeof(pub.roomId))), outputWidth, outputHeight,
                     legacyAudioProcessing.load(), engineRoomConfig(), yrtc::ResultCallback(),
                     [](std::string url) { return checkKamoUrl(url); });
    if (!fileName.empty()) {
        // The prefix ends at the first ".mp4", so "rec/a.mp4" gives "rec/a". A name without it
        // sets no prefix but can still lead to a voice recording below.
        const size_t mp4 = fileName.find(".mp4");
        if (mp4 != std::string::npos) {
            const std::string prefix = fileName.substr(0, mp4);
            RTC_LOG(LS_INFO) << "record prefix:" << prefix;
            source->setKamoRecordPrefix(prefix);
        }
        // The voice recording goes beside the record file.
        const std::string folder = voiceRecordFolder(fileName);
        // A voice recording needs the isTest setting as well as a folder in the file name; without
        // either one the publish simply goes on.
        if (pub.isTest && !folder.empty()) {
            RTC_LOG(LS_INFO) << "record dir:" << folder;
            source->startVoiceRecord(folder, m_pEvent.isSet() ? legacyVoiceRecordEvent() : nullptr);
        }
    }
    RTC_LOG(LS_INFO) << "YaloMediaEngineImpl::publishKamo() YRtcExtVideoSource setStreamDisconnectListener";
    // Set before the publish below, so that an early disconnect already finds its handler. The
    // lambda holds a plain this, so the engine has to outlive the listener.
    source->setStreamDisconnectListener(
        [this](int code, std::string text, std::string userId) { onKamoDisconnect(code, text, userId); });
    RTC_LOG(LS_INFO) << "YaloMediaEngineImpl::publishKamo() YRtcExtVideoSource publishKamo";
    source->publishKamo(convert2Rtmp, pub.isTest, useRoi.load());
    RTC_LOG(LS_INFO) << "YaloMediaEngineImpl::publishKamo() YRtcExtVideoSource finished";
    RTC_LOG(LS_INFO) << "YaloMediaEngineImpl::publishKamo() finished";
}

void YaloMediaEngineImpl::unPublishKamo(bool convert2Rtmp) {
    RTC_LOG(LS_INFO) << "YaloMediaEngineImpl::unPublishKamo...convert2Rtmp:" << (convert2Rtmp ? 1 : 0);
    // Without an adapter there is nothing to stop, yet the legacy sink is still told of the stop
    // below.
    if (const std::shared_ptr<YRtcExtVideoSource> source = rtcSource()) {
        RTC_LOG(LS_INFO) << "YaloMediaEngineImpl::unPublishKamo...m_rtcVideoSource...";
        // The stream is withdrawn first, then the voice recording ends, and only then does Kamo
        // itself stop. The retired adapters must wait until after that, since media may be pulled
        // from them up to this point.
        source->unpublishKamo(convert2Rtmp);
        source->stopVoiceRecord();
        source->stopKamo(convert2Rtmp);
        // The stack's Kamo streams are gone: nothing pulls from the adapters
        // earlier Kamo publishes replaced.
        dropRetiredRtcSources();
    }
    auto sink = m_pEvent.load();
    // Only the convert2Rtmp form announces the stop; an unpublish without it ends silently for the
    // sink.
    if (convert2Rtmp && sink) {
        RTC_LOG(LS_INFO) << "YaloMediaEngineImpl::unPublishKamo on_stop_success";
        sink->on_stop_success();
    }
    RTC_LOG(LS_INFO) << "YaloMediaEngineImpl::unPublishKamo.";
}

// ---- unPublishRTC ----

void YaloMediaEngineImpl::async_unPublishRTC(ResultCallback callback) {
    RTC_LOG(LS_INFO) << "async YaloMediaEngineImpl::unPublishRTC";
    const RoomConfig& room = engineRoomConfig();
    if (room.roomMode != RTC && room.roomMode != RTC_RTMP) {
        RTC_LOG(LS_INFO) << "async YaloMediaEngineImpl::unPublishRTC roomMode other";
        return;
    }
    RTC_LOG(LS_INFO) << "async YaloMediaEngineImpl::unPublishRTC roomMode RTC";
    RTC_LOG(LS_INFO) << "before senddatalist size: " << mediaInfoSender.getSendDataListSize();
    const auto begin = std::chrono::steady_clock::now();
    const auto limit = std::chrono::milliseconds(engineDelayMs(kUnpublishDrainMs));
    // Polls every 10 ms until the queue is empty or the limit has passed, holding the calling
    // thread meanwhile. The steady clock keeps a change of the system time from altering the wait.
    // Running out of time doesn't cancel the unpublish.
    while (mediaInfoSender.getSendDataListSize() != 0 && std::chrono::steady_clock::now() - begin < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    RTC_LOG(LS_INFO) << "after senddatalist size: " << mediaInfoSender.getSendDataListSize();
    const std::string coName = nativeSspCoName();
    const bool recorded = recordedRole(m_userRole.load()) && room.bPlaybackRecord;
    AppData* app = AppData::getInstance();
    if (rtcProvider(coName)) {
        if (recorded) {
            RTC_LOG(LS_INFO) << "unpublish yrtc record stop";
            // The result is ignored, so a failed stop request doesn't hold up the unpublish. It is
            // sent ahead of the isPush check, so a recorded role asks for the stop even when the
            // unpublish is then turned away with -2001.
            recordRequest(false, false, std::to_string(sdkUserId.load()), "");
        }
        RTC_LOG(LS_INFO) << "async YaloMediaEngineImpl::unPublishRTC yrtc";
        // A publish forced past the server's refusal is still a publish to stop.
        if (!isPush && !forcedPublish.load()) {
            RTC_LOG(LS_INFO) << "spurious unPublish success";
            app->onUnPublishResult(-2001, "spurious unPublish failed");
            return;
        }
        if (const std::shared_ptr<YRtcExtVideoSource> source = rtcSource()) {
            // The lambda captures nothing, so the result may arrive after this method, and the
            // local reference to the adapter, are gone.
            source->unPublish([](int code, std::string text) {
                AppData::getInstance()->onUnPublishResult(code, text);
            });
        }
        // From here on isPush alone decides again whether a later unpublish has something to stop.
        forcedPublish = false;
        RTC_LOG(LS_INFO) << "async YaloMediaEngineImpl::unPublishRTC yrtc finished";
    } else if (coName == "zego") {
        if (sdkUseRtmps.load()) {
            // Here the passed callback gets the result itself, unlike the other branches, which
            // answer through the dispatcher's onUnPublishResult.
            unPublishRTMP([callback](int code, std::string text) {
                RTC_LOG(LS_INFO) << "unPublishAllStream code: " << code << ", msg: " << text;
                if (callback) callback(code, text);
            });
            return;
        }
        if (recorded) {
            RTC_LOG(LS_INFO) << "unpublish zego record stop";
            recordRequest(false, false, std::to_string(sdkUserId.load()), "");
        }
        RTC_LOG(LS_INFO) << "async YaloMediaEngineImpl::unPublishRTC zego";
        ZegoWrapper::stopPublishZego();
        // The queue is looked at again after the stop. If entries are still waiting, the result is
        // -2006 instead of 0, although the ZEGO publish has been stopped in both cases.
        if (mediaInfoSender.getSendDataListSize() != 0) {
            app->onUnPublishResult(-2006, "timeout!");
            RTC_LOG(LS_INFO) << "async YaloMediaEngineImpl::unPublishRTC zego timeout";
        } else {
            app->onUnPublishResult(0, "unpublish success!");
            RTC_LOG(LS_INFO) << "async YaloMediaEngineImpl::unPublishRTC zego success";
        }
        RTC_LOG(LS_INFO) << "async YaloMediaEngineImpl::unPublishRTC zego finished";
    }
    RTC_LOG(LS_INFO) << "async YaloMediaEngineImpl::unPublishRTC finished";
}

// ---- the automatic re-publish ----

void YaloMediaEngineImpl::republishStep(int streamMode, bool forward) {
    RTC_LOG(LS_INFO) << "[asyncInvoker] YaloMediaEngineImpl::retryPublishYRTC";
    const std::shared_ptr<YRtcExtVideoSource> source = rtcSource();
    if (!source) return;
    // The old stream is withdrawn before the new publish. The null callback keeps this internal
    // stop from being reported as an unpublish.
    source->unPublish(nullptr);
    RtcPublishParams params{static_cast<StreamMode>(streamMode), forward, longTermRef, ltrRecoverPeriod};
    source->publish(params, recordPath, [this, streamMode](int code, std::string text) {
        // Success ends the chain silently: no report() is made here, and publishRetryCount keeps
        // its value.
        if (code == 0) return;
        RTC_LOG(LS_INFO) << "retryPublishYRTC failed, code:" << code << ",msg:" << text
                         << ",retryNum: " << publishRetryCount.load();
        // Raised after the log line, so the log shows the count before this failure. The next
        // attempt is requested through retryPublishYRTC, not by calling this step directly.
        ++publishRetryCount;
        retryPublishYRTC(streamMode, false);
    });
}

// ---- cloud recording ----

bool YaloMediaEngineImpl::recordRequest(bool is_linkMic, bool recordState, const std::string& uId,
                                        const std::string& action, int* outcome) {
    RTC_LOG(LS_INFO) << "recordRequest, is_linkMic:" << (is_linkMic ? 1 : 0) << ",recordState:" << action
                     << ",uId:" << uId;
    // Taken once, because the same text must go into the signature and the TimeStamp parameter;
    // two readings could differ and the signature would no longer match. A recordClock, if set,
    // replaces the tick count.
    const std::string timeStamp = std::to_string(recordClock ? recordClock() : Utils::getTickCountMs());
    const std::string localId = std::to_string(sdkUserId.load());
    // An uId of "0" stands for the local user in the signature and the stream id. In room "r1"
    // with local user 42, "0" gives the stream "r1_42" and "7" gives "r1_7".
    const std::string userText = uId != "0" ? uId : localId;
    const std::string roomId = sdkRoomText;
    const std::string app = sdkAppId;
    // The parts are joined without separators and before URL encoding: app "a", room "r", user
    // "42" and time "1000" are digested as "ar421000". Changing the order or encoding the parts
    // first changes the signature.
    const std::string sign = md5HexDigest(app + roomId + userText + timeStamp);
    // The signature is the request's credential: it never reaches the log.
    RTC_LOG(LS_INFO) << "strSign: " << app << roomId << userText << "<timestamp>,sign: <masked>";
    const RoomConfig& room = engineRoomConfig();
    std::string streamId = roomId + "_" + userText;
    const std::string publishId = publishStreamId();
    // Already encoded at this point, so both are appended below without enc(); a second pass would
    // encode the percent signs again.
    const std::string coName = Utils::urlEncode(nativeSspCoName());
    const std::string liveRoom = Utils::urlEncode(room.liveroomId);
    auto enc = [](const std::string& v) { return Utils::urlEncode(v); };
    std::string url = room.recordStartServer + "/rtcrecordproxy/";
    if (is_linkMic) {
        // For link-mic, StreamId belongs to the given user, while TeachStreamId names the local
        // user's stream or the configured publish id if there is one. Outside link-mic the publish
        // id replaces StreamId itself.
        std::string teacherId = roomId + "_" + localId;
        if (!publishId.empty()) {
            teacherId = roomId + "_" + publishId;
            RTC_LOG(LS_WARNING) << "AppData::publishStreamId is not null , streamId = " << teacherId;
        }
        // The action becomes the last part of the path. recordState has no effect in this branch;
        // in the other one it picks the path and the action is merely logged.
        url += action + "?RoomId=" + enc(roomId) + "&Uid=" + enc(uId) + "&StreamId=" + enc(streamId) +
               "&TeachStreamId=" + enc(teacherId) + "&AppId=" + enc(app) + "&TimeStamp=" + timeStamp +
               "&Sign=" + sign + "&StreamMode=" + coName;
    } else {
        if (!publishId.empty()) {
            streamId = roomId + "_" + publishId;
            RTC_LOG(LS_WARNING) << "AppData::publishStreamId is not null , streamId = " << streamId;
        }
        // Only the begin request carries the class times, the push time and the extra information.
        // Uid is the local id here while the signature covers userText; the publish and unpublish
        // paths above pass the local id as uId, so both name the same user.
        if (recordState) {
            url += "recordbegin?StartTime=" + std::to_string(static_cast<uint64_t>(room.StartTime)) +
                   "&EndTime=" + std::to_string(static_cast<uint64_t>(room.EndTime)) +
                   "&PushTime=" + std::to_string(sdkRoomStartTs.load()) + "&Uid=" + localId +
                   "&RoomId=" + enc(roomId) + "&StreamId=" + enc(streamId) + "&AppId=" + enc(app) +
                   "&TimeStamp=" + timeStamp + "&Sign=" + sign + "&ExtraInfo=" + enc(room.extraInfo) +
                   "&StreamMode=" + coName + "&LiveRoomId=" + liveRoom;
        } else {
            url += "recordstop?Uid=" + localId + "&RoomId=" + enc(roomId) + "&StreamId=" + enc(streamId) +
                   "&AppId=" + enc(app) + "&TimeStamp=" + timeStamp + "&Sign=" + sign + "&StreamMode=" + coName +
                   "&LiveRoomId=" + liveRoom;
        }
    }
    if (!room.tag.empty()) url += "&tag=" + enc(room.tag);
    RTC_LOG(LS_INFO) << Utils::maskForLog(url);
    std::string body, peer, debug;
    int status = 0;
    const int result = HttpHelper::get(url, body, status, peer, &debug);
    RTC_LOG(LS_INFO) << "debug_info :" << Utils::maskForLog(debug);
    // A transport error takes precedence over the HTTP status: result 7 gives 7, result 0 with
    // status 404 gives 404, and 0 is left for a plain 200. The pointer is optional.
    if (outcome) *outcome = result != 0 ? result : (status == 200 ? 0 : status);
    // Status 200 alone counts as success; the body is logged but not examined.
    if (result == 0 && status == 200) {
        RTC_LOG(LS_INFO) << "send recordproxy server success,httpStatus=" << status << " , resp = " << Utils::maskForLog(body);
        return true;
    }
    RTC_LOG(LS_INFO) << "send recordproxy server failed,ret=" << result << ",httpStatus=" << status
                     << ",parseIp:" << peer;
    return false;
}

// ---- RTMP ----

void YaloMediaEngineImpl::async_publishRTMP_Url(std::string url) {
    RTC_LOG(LS_INFO) << "async YaloMediaEngineImpl::publishRTMP";
    if (m_rtmpVideoSource) {
        RTC_LOG(LS_INFO) << "m_rtmpVideoSource is not null";
        // The address is used as given, without the server request that async_publishRTMP makes
        // first. What comes of the connection is not reported from this method.
        m_rtmpVideoSource->Publish(ownStreamName(), url);
        return;
    }
    RTC_LOG(LS_INFO) << "m_rtmpVideoSource is null";
    report(-1, "m_rtmpVideoSource is null!");
    report(-2005, "");
    RTC_LOG(LS_ERROR) << "publish rtmp stream failed ";
    RTC_LOG(LS_INFO) << "async YaloMediaEngineImpl::publishRTMP finished";
}

// The class window of the push-address request, in seconds.
void YaloMediaEngineImpl::classWindow(int64_t startTime, int64_t endTime, uint64_t nowSec, uint64_t& begin, uint64_t& over) {
    begin = static_cast<uint64_t>(startTime);
    over = static_cast<uint64_t>(endTime);
    // Values above 2000000000 are taken as milliseconds: 1700000000000 becomes 1700000000, while
    // 1700000000 stays as it is. This has to come before the comparisons with nowSec, which is in
    // seconds.
    if (begin > 2000000000ULL) begin /= 1000;
    if (over > 2000000000ULL) over /= 1000;
    // A class that hasn't started yet counts as beginning now, so begin never lies after nowSec.
    if (begin > nowSec) begin = nowSec;
    // An end in the past, zero included, or more than an hour ahead becomes one hour from now.
    // With nowSec 1700000000, an end of 1700001800 is kept and 1700007200 becomes 1700003600.
    if (over > nowSec + 3600 || over < nowSec) over = nowSec + 3600;
}

// Fetches a push address and hands it to the RTMP adapter. A failed request or an unusable answer
// leaves its text in error and ends in the -2005 report at the bottom; an empty error is what lets
// the publish go ahead.
void YaloMediaEngineImpl::async_publishRTMP(ResultCallback) {
    RTC_LOG(LS_INFO) << "async YaloMediaEngineImpl::publishRTMP";
    std::string error;
    const std::string streamName = Utils::makeStreamName(sdkRoomText, std::to_string(sdkUserId.load()));
    const RoomConfig& room = engineRoomConfig();
    uint64_t begin = 0, over = 0;
    classWindow(room.StartTime, room.EndTime, static_cast<uint64_t>(time(nullptr)), begin, over);
    auto enc = [](const std::string& v) { return Utils::urlEncode(v); };
    const std::string url = room.apiServer + "/s3/live/origins?sid=" + enc(sdkSessionId) +
                            "&uid=" + std::to_string(sdkUserId.load()) + "&token=" + enc(sdkToken) +
                            "&appId=" + enc(sdkAppId) + "&appName=" + enc(sdkAppId) + "&httpDns=0" +
                            "&clientIp=0.0.0.0&streamName=" + enc(streamName) + "&gid=" + enc(sdkRoomText) +
                            "&classBegin=" + std::to_string(begin) + "&classOver=" + std::to_string(over);
    RTC_LOG(LS_INFO) << Utils::maskForLog(url);
    std::string body, peer, debug;
    int status = 0;
    const int result = HttpHelper::get(url, body, status, peer, &debug);
    RTC_LOG(LS_INFO) << "debug_info:" << Utils::maskForLog(debug);
    RTC_LOG(LS_INFO) << "publish rtmp url = " << Utils::maskForLog(url) << " | result = " << Utils::maskForLog(body)
                     << " | httpStatus = " << status;
    std::string pushUrl;
    // The response body is appended to the error, so the text given to the caller contains the
    // server's own answer; the log gets a masked form.
    if (result != 0 || status != 200) {
        error = "publish stream http failed! " + body;
    } else {
        Json::Value root;
        Json::CharReaderBuilder builder;
        std::string errs;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        // The root must be an object before the lookups by name below, which JsonCpp accepts only
        // on objects and null values.
        if (!reader->parse(body.data(), body.data() + body.size(), &root, &errs) || !root.isObject()) {
            error = "publish stream http failed! url data is null";
        } else {
            // asInt and asString throw when a value has an unsuitable type, for example an object
            // as errNo; the catch turns that into an ordinary error text. A missing errNo reads as
            // null, converts to 0 and so counts as no error.
            try {
                const int errNo = root["errNo"].asInt();
                const std::string errMsg = root["errMsg"].asString();
                const Json::Value& data = root["data"];
                if (errNo != 0) {
                    error = "publish stream http failed! errNo " + std::to_string(errNo) + " errMsg:" + errMsg;
                } else if (!data.isArray() || data.empty() || !data[0].isObject()) {
                    error = "publish stream http failed! url data is null";
                } else {
                    // Only the first entry of the list is used; any further addresses are ignored.
                    pushUrl = data[0]["rtmpUrl"].asString();
                }
            } catch (const std::exception&) {
                error = "publish stream http failed! json parse error";
            }
        }
    }
    if (error.empty()) {
        RTC_LOG(LS_INFO) << "rtmp push : " << Utils::maskForLog(pushUrl);
            if (m_rtmpVideoSource) {
            RTC_LOG(LS_INFO) << "m_rtmpVideoSource is not null";
            // The connection outcome reaches the caller through the dispatcher.
            m_rtmpVideoSource->Publish(streamName, pushUrl);
        } else {
            RTC_LOG(LS_INFO) << "m_rtmpVideoSource is null";
            report(-1, "m_rtmpVideoSource is null!");
        }
        return;
    }
    // The caller's callback is the dispatcher's publish callback: one report.
    report(-2005, error);
    RTC_LOG(LS_ERROR) << "publish rtmp stream failed " << Utils::maskForLog(error);
    RTC_LOG(LS_INFO) << "async YaloMediaEngineImpl::publishRTMP finished";
}

void YaloMediaEngineImpl::async_publishRTMPS(std::list<RtmpPublishConfig> targets) {
    RTC_LOG(LS_INFO) << "async YaloMediaEngineImpl::publishRTMPs";
    if (!m_rtmpVideoSource) {
        RTC_LOG(LS_INFO) << "m_rtmpVideoSource is null";
        report(-1, "m_rtmpVideoSource is null!");
        report(-2005, "");
        RTC_LOG(LS_ERROR) << "publish rtmps stream failed ";
        RTC_LOG(LS_INFO) << "async YaloMediaEngineImpl::publishRTMPs finished";
        return;
    }
    if (engineRoomConfig().roomMode == RTC_RTMP) {
        RTC_LOG(LS_INFO) << "mediaInfoSender  setSideInfoSendFunc m_rtmpVideoSource";
        // Takes over the sender from the RTC adapter, which matters after a fall-back from RTC.
        // The adapter is looked up under the lock on each send, so one that is gone gives -1.
        mediaInfoSender.setSideInfoSendFunc([this](const unsigned char* data, int length) {
            std::lock_guard<std::mutex> lock(rtcSourceMutex_);
            if (!m_rtmpVideoSource) return -1;
            // The adapter's own answer isn't passed on: the sender sees 0 whenever an adapter
            // exists.
            m_rtmpVideoSource->sendMediaSideInfo(data, length);
            return 0;
        });
    }
    RTC_LOG(LS_INFO) << "m_rtmpVideoSource is not null";
    // All targets share this one stream name; they differ in address, size and encoder setting.
    const std::string streamName = ownStreamName();
    std::list<RtmpPushTarget> items;
    std::string lines;
    for (const RtmpPublishConfig& t : targets) {
        lines += "size:" + std::to_string(t.width) + "x" + std::to_string(t.height) +
                 " , url = " + Utils::maskForLog(t.url) + " , quality = " + std::to_string(t.quality) + "\n";
        RtmpPushTarget item;
        item.width = t.width;
        item.height = t.height;
        snprintf(item.url, sizeof(item.url), "%s", t.url);
        snprintf(item.streamName, sizeof(item.streamName), "%s", streamName.c_str());
        item.index = 0;
        item.connected = false;
        // QUALITY_SD gets 28 and every other quality gets 25.
        item.encoderSetting = t.quality == RtmpPublishConfig::QUALITY_SD ? 28 : 25;
        items.push_back(item);
    }
    RTC_LOG(LS_INFO) << "\nPublishRtmps:\n" << lines << "\n";
    // The targets go over in one call, and an empty list is handed on as well.
    m_rtmpVideoSource->PublishRtmps(items);
}

void YaloMediaEngineImpl::async_unPublishRTMP(ResultCallback callback) {
    RTC_LOG(LS_INFO) << "async YaloMediaEngineImpl::unPublishRTMP";
    bool ok = false;
    {
            // A missing adapter counts as a failed unpublish, so the callback receives -1 in that
            // case too.
            ok = m_rtmpVideoSource && m_rtmpVideoSource->unPublish();
    }
    RTC_LOG(LS_INFO) << "async YaloMediaEngineImpl::unPublishRTMP finished " << (ok ? 1 : 0);
    // The operation's own callback is its one answer.
    if (callback) callback(ok ? 0 : -1, ok ? "unpublish rtmp successed" : "unpublish rtmp failed");
}

// ---- window capture ----

void YaloMediaEngineImpl::async_windowCapture(void* hwnd, bool show, int x, int y, int width, int height) {
    RTC_LOG(LS_INFO) << "async YaloMediaEngineImpl::windowCapture";
    // Without an engine the request is dropped, and the log lines look the same in both cases.
    if (IYaloAVEngine* engine = GetIYaloAVEngine()) engine->WindowCapture(hwnd, show, x, y, width, height);
    RTC_LOG(LS_INFO) << "async YaloMediaEngineImpl::windowCapture finished";
}

}  // namespace yalo
