// The legacy RTMP-SDK interface on the caller's thread: the event sink, the
// legacy start-up and release, the filter description, music and levels,
// and the forwards to the AV engine. Publishing is engine_legacy_publish.cpp.
#include <json/json.h>

#include <cstdio>
#include <cstring>

#include "YaloMediaEngineImpl.h"
#include "legacy_publish.h"
#include "MyLogSink.h"
#include "engine_room_config.h"
#include "YRtcExtVideoSource.h"
#include "RtmpPublisher.h"
#include "media_utils.h"
#include "rtc_base/logging.h"
#include "sdk_globals.h"
#include "yaloAVEngineOri.h"

namespace yalo {

namespace {
const char kSdk[] = "RtmpSDK::";

// The two filters and the properties setFilterProperty accepts for them.
struct FilterProperty {
    const char* name;
    const char* friendlyName;
    const char* type;
    // The default and the limits are kept as text, also for numbers, and reach the JSON as
    // strings. In a row the maximum stands before the minimum: "0.00", "1.00", "-1.00" means
    // default 0, at most 1, at least -1. Empty limits, as the color property has, state no range.
    const char* def;
    const char* max;
    const char* min;
};

// Builds one filter's JSON object. It reads props[0] up to props[count - 1], so count must not
// exceed the length of the array.
Json::Value filterObject(const char* name, const char* friendlyName, const FilterProperty* props, size_t count) {
    Json::Value filter(Json::objectValue);
    filter["filterName"] = name;
    filter["friendlyName"] = friendlyName;
    Json::Value list(Json::arrayValue);
    for (size_t i = 0; i < count; ++i) {
        Json::Value p(Json::objectValue);
        p["friendlyName"] = props[i].friendlyName;
        // The spelling of these keys is part of the text that getFilterList hands out; changing a
        // letter breaks whoever looks them up.
        p["properityName"] = props[i].name;
        p["properityType"] = props[i].type;
        p["properityValueDefault"] = props[i].def;
        p["properityValueMax"] = props[i].max;
        p["properityValueMin"] = props[i].min;
        list.append(p);
    }
    filter["filterProperities"] = list;
    return filter;
}

std::string filterListText() {
    // The friendly names are written as escaped UTF-8 bytes, so they do not depend on the encoding
    // in which the source is saved.
    static const FilterProperty kSharpness[] = {
        {"sharpness", "\xE9\x94\x90\xE5\xBA\xA6", "float", "0.08", "1.00", "0.00"},
    };
    static const FilterProperty kColor[] = {
        {"brightness", "\xE4\xBA\xAE\xE5\xBA\xA6", "float", "0.00", "1.00", "-1.00"},
        {"color", "\xE9\xA2\x9C\xE8\x89\xB2", "int", "16777215", "", ""},
        {"contrast", "\xE5\xAF\xB9\xE6\xAF\x94\xE5\xBA\xA6", "float", "0.00", "2.00", "-2.00"},
        {"gamma", "\xE4\xBC\xBD\xE9\xA9\xAC", "float", "0.00", "3.00", "-3.00"},
        {"hue_shift", "\xE8\x89\xB2\xE8\xB0\x83\xE5\x81\x8F\xE7\xA7\xBB", "float", "0.00", "180.00", "-180.00"},
        {"opacity", "\xE4\xB8\x8D\xE9\x80\x8F\xE6\x98\x8E\xE5\xBA\xA6", "int", "100", "100", "0"},
        {"saturation", "\xE9\xA5\xB1\xE5\x92\x8C\xE5\xBA\xA6", "float", "0.00", "5.00", "-1.00"},
    };
    Json::Value root(Json::arrayValue);
    // The count is a fixed 1 here, so a second row in kSharpness shows up only if it is raised
    // too. The color table's count is worked out from its size and follows by itself.
    root.append(filterObject("sharpness_filter", "sharpness_filter", kSharpness, 1));
    root.append(filterObject("color_filter", "\xE8\x89\xB2\xE5\xBD\xA9\xE6\xA0\xA1\xE6\xAD\xA3", kColor,
                             sizeof(kColor) / sizeof(kColor[0])));
    // Compact, keys in ascending order, UTF-8 as it is, one newline at the end.
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    return Json::writeString(builder, root) + "\n";
}

}  // namespace

void YaloMediaEngineImpl::setEventHandler(IRtmpSDKEvent* sink) {
    // The sink is kept as a bare pointer and is not deleted here, so it has to outlive its
    // registration. Null detaches it, and the version line is then not logged.
    m_pEvent.store(sink);
    if (!sink) return;
    const uint32_t seconds = Utils::getTickCountMs() / 1000;
    char running[64];
    // With 3,725,000 ms the seconds are 3725, which gives 3725 / 3600 = 1, 3725 / 60 % 60 = 2 and
    // 3725 % 60 = 5, printed as [01:02:05]. Days are not split off, so the hours may take more
    // than two digits.
    std::snprintf(running, sizeof(running), "SYSTEM_RUNNING:[%02u:%02u:%02u]", seconds / 3600, seconds / 60 % 60,
                  seconds % 60);
    RTC_LOG(LS_INFO) << "sdk_version: " << getVersion() << "," << running;
}

bool YaloMediaEngineImpl::init() {
    // One start-up wins, whichever interface starts it: the flag is claimed
    // before anything is set up, and a second caller finds it taken.
    bool expected = false;
    if (!sdkRunning.compare_exchange_strong(expected, true)) {
        RTC_LOG(LS_ERROR) << "sdk is already Running";
        // A second start-up counts as success for its caller, but changes nothing.
        return true;
    }
    sdkEarlyLogMode = true;
    if (!logSink.load()) {
        createLogSink(rtc::LS_VERBOSE);
        std::lock_guard<std::mutex> lock(logSinkMutex_);
        // Loaded again under the lock and tested, so a start-up without a sink goes on with no log
        // file and leaves the vendor folder as it was.
        if (MyLogSink* sink = logSink.load()) {
            sink->openLogFile();
            // The live room's logs go beside the legacy log file.
            const std::string path = sink->earlyFilePath();
            const size_t slash = path.find_last_of("/\\");
            // Keeps the last separator: for "C:\logs\a.log" it is at index 7, and the first 8
            // characters give "C:\logs\". A path with no separator leaves the folder unchanged.
            if (slash != std::string::npos) sdkVendorLogFolder = path.substr(0, slash + 1);
        }
    }
    // The audio-device library's lines reach the log sink behind its name,
    // the AV engine's unchanged (both dropped without one).
    installAudioDeviceLogHook();
    GetIYaloAVEngine()->SetLogCallback([this](const char* text) { logToSink("", text); });
    sdkUploadLogs = false;
    RTC_LOG(LS_INFO) << "voz's work thread init sdk";

    const RoomConfig& room = engineRoomConfig();
    InitParams params;
    params.videoWidth = 1280;
    params.videoHeight = 720;
    params.audioChannels = legacyStereo ? 2 : 1;
    params.reservedFlag = true;
    params.captureMode = 3;
    params.userRole = 0;
    // setSilenceDetection only stores these two, so it has to be called before init() for its
    // values to reach this start-up.
    params.silenceDetectionVol = sdkSilenceDetectionVol;
    params.silenceDetectionMaxVol = sdkSilenceDetectionMaxVol;
    params.useNewApm = false;
    // The lambda holds params by reference, so it is valid only while init() runs and must not be
    // kept for later.
    IYaloAVEngine* engine = chooseAvEngine(
        sdkUserRole.load() == HOST || openObs, [&params](IYaloAVEngine* e) { return e->InitEx(params); }, 1280, 720,
        room.audioChannels);
    // With no engine the microphone and speaker steps are skipped, and the rest of the start-up
    // still runs.
    if (engine) {
        engine->SwitchMic(room.micId.c_str(), this);
        RTC_LOG(LS_INFO) << "avEngine init finished";
        engine->SetSpeakerStatus(Speaker_Normal);
    }
    bool started = false;
    // The flag is shared with initDeviceSdk. When that ran first, the thread is already going and
    // must not be started again.
    if (workThreadStarted.compare_exchange_strong(started, true)) {
        RTC_LOG(LS_INFO) << "work thread start";
        workThread->Start();
    } else {
        RTC_LOG(LS_INFO) << "work thread is already start";
    }
    RTC_LOG(LS_INFO) << Utils::getSystemInfo();
    RTC_LOG(LS_INFO) << "initsdk end";
    return true;
}

bool YaloMediaEngineImpl::release() {
    RTC_LOG(LS_INFO) << "release sdk";
    // Releasing an SDK that is not running is no error; it logs the line and leaves everything
    // alone.
    if (!sdkRunning.load()) {
        RTC_LOG(LS_ERROR) << "release sdk ,but sdk has not init";
        return true;
    }
    IYaloAVEngine* engine = currentAvEngine();
    RTC_LOG(LS_INFO) << "GetIYaloAVEngine UnInit";
    // The camera is closed while the engine is still initialised, ahead of UnInit.
    closeCamera();
    engine->UnInit();
    RTC_LOG(LS_INFO) << "GetIYaloAVEngine UnInit finished";
    // Cleared last, so an init() that arrives during the teardown is turned away as already
    // running and does not set up an engine that is being taken down. The work thread and its
    // started flag are left alone here.
    sdkRunning = false;
    return true;
}

int YaloMediaEngineImpl::setUseRoi(bool use) {
    useRoi.exchange(use);
    RTC_LOG(LS_INFO) << "setUseRoi: " << use;
    return 0;
}

int YaloMediaEngineImpl::getFilterList(char* out) {
    // Built on the first call and then reused; the initialisation of a local static is
    // thread-safe. The string is never deleted, so it stays usable while the program exits.
    static const std::string* text = new std::string(filterListText());
    // Copies the closing zero as well, so out needs room for one byte more than the returned
    // length. A call with null copies nothing and returns the length n, after which a buffer of n
    // + 1 bytes is enough.
    if (out) std::memcpy(out, text->c_str(), text->size() + 1);
    return static_cast<int>(text->size());
}

bool YaloMediaEngineImpl::setFilterProperty2(const char* filter, const char* propertyName, char* value) {
    // The cast selects the setFilterProperty that IYaloMediaEngine declares, and the arguments go
    // through unchanged.
    return static_cast<IYaloMediaEngine*>(this)->setFilterProperty(filter, propertyName, value);
}

// The comparison yields a bool and so picks the bool overload. Passing enable as it is would match
// this int version again and recurse without end.
void YaloMediaEngineImpl::SetColorCircleFilterEnabled(int enable) { SetColorCircleFilterEnabled(enable != 0); }

bool YaloMediaEngineImpl::startMusic(int) {
    RTC_LOG(LS_INFO) << "startMusic and echo";
    // Either kind of link-mic call is enough to choose the echo status instead of the music one.
    // Without an outside engine nothing is switched, and the result is still true.
    const bool linkMic = lianmaiActive || zegoLianmaiActive;
    if (IYaloAVEngine* av = outsideEngine()) av->SetSpeakerStatus(linkMic ? Speaker_Echo : Speaker_Music);
    return true;
}

void YaloMediaEngineImpl::stopMusic() {
    RTC_LOG(LS_INFO) << "stopMusic";
    if (IYaloAVEngine* av = outsideEngine()) av->SetSpeakerStatus(Speaker_Normal);
}

bool YaloMediaEngineImpl::hasStartMusic() {
    RTC_LOG(LS_INFO) << "hasStartMusic";
    // During a link-mic call startMusic sets the echo status and not the music one, so the answer
    // is no without asking the engine.
    if (lianmaiActive || zegoLianmaiActive) return false;
    IYaloAVEngine* av = outsideEngine();
    return av && av->HasStartMusic();
}

int YaloMediaEngineImpl::setMic(const char* id) {
    // Null and the pointer value -1 both stand for no id. They have to be replaced before the log
    // line, which would otherwise read through them.
    if (!id || id == reinterpret_cast<const char*>(-1)) id = "";
    RTC_LOG(LS_INFO) << kSdk << "setMic " << id;
    IYaloAVEngine* av = outsideEngine();
    return av ? av->SwitchMic(id, this) : -1;
}

int YaloMediaEngineImpl::avEngineCall22(bool mute) {
    IYaloAVEngine* av = outsideEngine();
    return av ? av->MuteLocalAudio(mute) : -1;
}

bool YaloMediaEngineImpl::changeVideoSource(PubConfig* cfg, bool music, int) {
    RTC_LOG(LS_INFO) << "changeVideoSource" << (cfg ? dumpPubConfig(*cfg) : std::string());
    // The whole config is copied, so the caller keeps its own. getNetDelay reads sdk_mode from
    // this copy, so a change here also changes where the delay is taken from. A null cfg keeps the
    // stored config, and only the music switch below takes effect.
    if (cfg) *rtmpSdkConfig = *cfg;
    if (cfg && bSupportObs) {
        if (IYaloAVEngine* av = outsideEngine()) av->ChangeVideoSource(cfg);
    }
    if (music)
        startMusic(0);
    else
        stopMusic();
    return true;
}

int YaloMediaEngineImpl::avEngineCall77(int value) {
    if (!bSupportObs) return 0;
    if (IYaloAVEngine* av = outsideEngine()) {
        // The two options are always opposites: a value of 5 sets A to true and B to false, and 0
        // sets A to false and B to true.
        av->SetLegacyOptionA(value != 0);
        av->SetLegacyOptionB(value == 0);
    }
    return 0;
}

int YaloMediaEngineImpl::reserved18(int) { return 0; }

bool YaloMediaEngineImpl::StartVolMonitor(IRtmpSDKVolumeListener* listener, int intervalMs) {
    RTC_LOG(LS_INFO) << "YaloMediaEngineImpl::StartVolMonitor";
    if (!bSupportObs) return false;
    IYaloAVEngine* av = outsideEngine();
    if (!av) return false;
    // The engine takes a callback and not a listener object, so the listener is wrapped first.
    // False is returned only where no monitor was asked for, that is, without obs support or
    // without an engine.
    av->StartVolMonitor(legacyVolumeCallback(listener), intervalMs);
    return true;
}

bool YaloMediaEngineImpl::StopVolMonitor() {
    RTC_LOG(LS_INFO) << "RtmpSDK::StopVolMonitor";
    if (!bSupportObs) return false;
    IYaloAVEngine* av = outsideEngine();
    if (!av) return false;
    av->StopVolMonitor();
    return true;
}

bool YaloMediaEngineImpl::avEngineCall80(int a, int b, int c, int d, int e) {
    // Returns true even when there is no engine to call, so the result does not tell whether the
    // sticker call was made.
    if (!bSupportObs) return true;
    if (IYaloAVEngine* av = outsideEngine()) av->SetStikerEx(a, b, c, d, e);
    return true;
}

bool YaloMediaEngineImpl::avEngineCall81() {
    if (!bSupportObs) return true;
    if (IYaloAVEngine* av = outsideEngine()) av->RemoveChromaKeyEx();
    return true;
}

void YaloMediaEngineImpl::SetAudioEnable(bool enable) { RTC_LOG(LS_INFO) << "RtmpSDK::SetAudioEnable " << enable; }

void YaloMediaEngineImpl::avEngineCall75(int value) {
    if (!bSupportObs) return;
    if (IYaloAVEngine* av = outsideEngine()) av->Reserved75(value);
}

void YaloMediaEngineImpl::avEngineCall76() {
    if (!bSupportObs) return;
    if (IYaloAVEngine* av = outsideEngine()) av->Reserved76();
}


float YaloMediaEngineImpl::getMicAudioLevel() {
    IYaloAVEngine* av = outsideEngine();
    // Without an outside engine the level reads as 0, the same as a capture level of zero.
    const float level = av ? static_cast<float>(av->GetCaptureAudioLevel()) : 0.0f;
    RTC_LOG(LS_INFO) << "getMicAudioLevel:" << level;
    return level;
}

void YaloMediaEngineImpl::getNetDelay(int* first, int* second) {
    RTC_LOG(LS_INFO) << "YaloMediaEngineImpl::getNetDelay";
    if (rtmpSdkConfig->sdk_mode == 1) {
        // Mode 1 takes the delay from the RTC source if there is one. With no source it falls
        // through to the RTMP publisher, which also serves the other modes.
        if (auto source = rtcSource()) {
            source->getNetDelay(first, second);
            return;
        }
    }
    GetRtmpPublisher()->getNetDelay(first, second);
}

void YaloMediaEngineImpl::notifyEvent(int code, const char* text, int extra) {
    // The pointer is loaded once, so the test and the call use the same sink even if
    // setEventHandler swaps it in between. A sink just replaced can therefore still receive one
    // event.
    if (auto sink = m_pEvent.load()) sink->on_event(code, text, extra);
}

void YaloMediaEngineImpl::avEngineCall83(int a, int b, int c, int d) {
    if (IYaloAVEngine* av = outsideEngine()) av->Reserved83(a, b, c, d);
}

void YaloMediaEngineImpl::setSilenceDetection(float vol, float maxVol) {
    // Only stored here; init() copies both into its parameters.
    sdkSilenceDetectionVol = vol;
    sdkSilenceDetectionMaxVol = maxVol;
}

}  // namespace yalo

extern "C" {

YALO_MEDIA_CORE_API IRtmpSDK* GetIRtmpSDKNew() {
    try {
        // The same single instance that getYaloMediaEngine returns, seen through its legacy
        // interface. Exceptions are stopped here so that none crosses the C boundary; the caller
        // gets null instead.
        return yalo::YaloMediaEngineImpl::getInstance()->rtmpSdk();
    } catch (...) {
        return nullptr;
    }
}

// A std::string cannot be built from a null pointer, so null is stored as an empty path.
YALO_MEDIA_CORE_API void RtmpSDKSetLogPathNew(const char* path) { sdkLogPathOverride = std::string(path ? path : ""); }
}
