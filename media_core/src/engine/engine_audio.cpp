// The engine's sound and small per-call operations: remote and local mutes
// per role and provider, statistics, side information and the MP4 marks,
// microphone and speaker control, the microphone and speaker tests, the
// audio listener and the level monitors, the engine's own audio path for
// the voice test, and the device lists and defaults.
#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "IYaloAVEngine.h"
#include "Mp4Recorder.h"
#include "MyAudioDevice.h"
#include "YRtcExtVideoSource.h"
#include "YaloMediaEngineImpl.h"
#include "ZegoWrapper.h"
#include "engine_room_config.h"
#include "rtc_base/bufferqueue.h"
#include "rtc_base/logging.h"
#include "voice_path.h"
#include "yaloAVEngineOri.h"

namespace yalo {

namespace {

const char kEngine[] = "YaloMediaEngineImpl::";
const char kInitAudio[] = "YaloMediaEngineImpl::initAudio";
// sync_stopPlayAudio compares the current sdkUserId with this value and hands the result to
// stopSpkTest.
const uint64_t kDeviceTestUserId = 10086;

// A test file path as the test device opens it: through wide characters
// (at most 1024) back to the file system's 8-bit form (at most 1024 bytes).
// Text that is not UTF-8 gives an empty path.
std::string devicePath(const std::string& utf8) {
    wchar_t wide[1024] = {};
    Utils::utf8ToWide(utf8.c_str(), 0, wide, 1024);
    char narrow[1024] = {};
    Utils::wideToUtf8(wide, 0, narrow, 1024);
    return narrow;
}

// The remote-mute texts of one kind of media.
struct MuteTexts {
    const char* name;      // "muteRemoteAudio"
    const char* toZego;    // the RTC user taken over by ZEGO
};
const MuteTexts kAudioTexts = {"muteRemoteAudio", "zego, muteRemoteAudio"};
const MuteTexts kVideoTexts = {"muteRemoteVideo", "zego muteRemoteVideo"};

// The device arrays: each query's array stays until the next-but-one query
// of its kind, so a caller reading the previous answer while another
// thread asks again does not read a freed block.
struct DeviceArrays {
    DeviceInfo* current = nullptr;
    DeviceInfo* previous = nullptr;
    int count = 0;
    // Takes ownership of `made` and frees only the oldest array. After queries giving A, B and C,
    // the third call deletes A, keeps B as previous and makes C current. A null `made`, from a
    // query that found no device, moves the arrays on in the same way, and deleting a null
    // previous does nothing.
    void replace(DeviceInfo* made, int n) {
        delete[] previous;
        previous = current;
        current = made;
        count = n;
    }
};
// One set for each kind of device, so a microphone query does not age the camera array that a
// caller may still be reading.
DeviceArrays g_cameraList, g_micList, g_spkList;

// Fills a new array through the AV engine's per-index call.
template <class NameAndId>
DeviceInfo* buildList(int count, NameAndId nameAndId, const char* indexText) {
    // A zero or negative count gives null instead of reaching new[], which cannot take a negative
    // size. The caller stores that null like any other answer.
    if (count <= 0) return nullptr;
    DeviceInfo* list = new DeviceInfo[count];
    // Zeroed first, so an entry that the engine call leaves alone reads as two empty strings. This
    // needs DeviceInfo to stay plain data; a member with a constructor, such as std::string, would
    // be destroyed by the memset.
    std::memset(list, 0, sizeof(DeviceInfo) * count);
    for (int i = 0; i < count; ++i) {
        nameAndId(i, list[i].name, list[i].id);
        // The call receives no buffer size, so a name or id that fills its whole field could come
        // back without a terminator. The last byte is forced to zero before the log line reads
        // both as C strings.
        list[i].name[sizeof(list[i].name) - 1] = '\0';
        list[i].id[sizeof(list[i].id) - 1] = '\0';
        RTC_LOG(LS_INFO) << indexText << i << " , name = " << list[i].name << " , id = " << list[i].id;
    }
    return list;
}

}  // namespace

// The room's flag is tested first, and the provider name matters only when it is off. The mute
// bodies take their RTC branch on this answer.
bool YaloMediaEngineImpl::rtcProviderInUse() const {
    return engineRoomConfig().useYaloRtc || nativeSspCoName() == "yrtc";
}

// ---- mutes ----

namespace {
// A null source is accepted and ignored, so muteRemote_w can pass source.get() without a test of
// its own in the HOST and MONITOR branch.
void muteRtc(YRtcExtVideoSource* rtc, bool audio, const std::string& uId, bool mute) {
    if (!rtc) return;
    if (audio) rtc->muteRemoteAudio(uId, mute);
    else rtc->muteRemoteVideo(uId, mute);
}
void muteZego(bool audio, const std::string& uId, bool mute) {
    if (audio) ZegoWrapper::muteRemoteAudio(uId, mute);
    else ZegoWrapper::muteRemoteVideo(uId, mute);
}
}  // namespace

// Records the wish in the user's entry, then picks the route. HOST and MONITOR mute on both
// providers, whatever the entry says. Other roles follow the provider in use, and under RTC the
// entry's useRtc decides: an AUDIENCE member muting a user with useRtc false reaches ZEGO only.
// When neither provider is in use, just the entry changes.
void YaloMediaEngineImpl::muteRemote_w(const std::string& uId, bool bMute, bool audio) {
    const MuteTexts& t = audio ? kAudioTexts : kVideoTexts;
    const std::string head = std::string("async ") + kEngine + t.name;
    RTC_LOG(LS_INFO) << head;
    bool overRtc = true;  // a user without a record is muted on the RTC side
    {
        // The lock covers only the map, and useRtc is copied out, so the provider calls below run
        // without uidInfoMutex held. A user who is not in the map gets no new entry.
        std::lock_guard<std::mutex> lock(uidInfoMutex);
        auto it = m_uid_info_maps.find(uId);
        if (it != m_uid_info_maps.end()) {
            overRtc = it->second.useRtc;
            (audio ? it->second.audioMuted : it->second.videoMuted) = bMute;
        }
    }
    const int role = m_userRole;
    // The shared_ptr is held until the end of the method, so the source stays alive through the
    // mute even if the engine lets go of it meanwhile.
    const std::shared_ptr<YRtcExtVideoSource> source = rtcSource();
    if (role == HOST || role == MONITOR) {
        muteRtc(source.get(), audio, uId, bMute);
        muteZego(audio, uId, bMute);
        RTC_LOG(LS_INFO) << "monitor " << t.name << " yrtc and zego finished";
    } else if (rtcProviderInUse()) {
        RTC_LOG(LS_INFO) << head << " yrtc";
        if (!overRtc) {
            RTC_LOG(LS_INFO) << t.toZego;
            muteZego(audio, uId, bMute);
        } else if (source) {
            RTC_LOG(LS_INFO) << "yrtc " << t.name;
            muteRtc(source.get(), audio, uId, bMute);
        }
    } else if (nativeSspCoName() == "zego") {
        RTC_LOG(LS_INFO) << head << " zego";
        muteZego(audio, uId, bMute);
    }
    RTC_LOG(LS_INFO) << head << " finished";
}

void YaloMediaEngineImpl::async_muteRemoteAudio(std::string uId, bool bMute) { muteRemote_w(uId, bMute, true); }
void YaloMediaEngineImpl::async_muteRemoteVideo(std::string uId, bool bMute) { muteRemote_w(uId, bMute, false); }

// Works on the providers as a whole: the audioMuted and videoMuted marks in m_uid_info_maps are
// left as they are, unlike in muteRemote_w.
void YaloMediaEngineImpl::muteAllRemote_w(bool bMute, bool audio) {
    const std::string head = std::string("async ") + kEngine + (audio ? "muteAllRemoteAudio" : "muteAllRemoteVideo");
    RTC_LOG(LS_INFO) << head;
    auto rtc = [&] {
        const std::shared_ptr<YRtcExtVideoSource> source = rtcSource();
        if (!source) return;
        if (audio) source->muteAllRemoteAudio(bMute);
        else source->muteAllRemoteVideo(bMute);
    };
    auto zego = [&] {
        if (audio) ZegoWrapper::muteAllRemoteAudio(bMute);
        else ZegoWrapper::muteAllRemoteVideo(bMute);
    };
    if (rtcProviderInUse()) {
        RTC_LOG(LS_INFO) << head << " yrtc";
        rtc();
        // Under RTC some users may have been taken over by ZEGO, so ZEGO is muted as well, but
        // only once it has been initialized.
        if (zegoInitialized) zego();
    } else if (nativeSspCoName() == "zego" || m_userRole == HOST) {
        RTC_LOG(LS_INFO) << head << " zego";
        zego();
        rtc();
    }
    RTC_LOG(LS_INFO) << head << " finished";
}

void YaloMediaEngineImpl::async_muteAllRemoteVideo(bool bMute) { muteAllRemote_w(bMute, false); }
void YaloMediaEngineImpl::async_muteAllRemoteAudio(bool bMute) { muteAllRemote_w(bMute, true); }

void YaloMediaEngineImpl::async_muteLocalAudio(bool bMute) {
    const std::string head = std::string("async ") + kEngine + "muteLocalAudio";
    RTC_LOG(LS_INFO) << head;
    const uint64_t start = Utils::getCurrentTimeMs();
    // The report speaks of enabling, the parameter of muting, so the digit is inverted: bMute true
    // is sent as "enable: 0".
    std::string text = bMute ? "0" : "1";
    DotStruct dot;
    dot.micAction = 3;
    // The AV engine's microphone switch: enabled exactly when not muted.
    int code = currentAvEngine()->MuteLocalAudio(bMute);
    // In a ZEGO room the AV engine's switch has been set as well, but its result is replaced by 0
    // in the report. An unmute there is reported as "enable: 1 zego".
    if (nativeSspCoName() == "zego") {
        RTC_LOG(LS_INFO) << "not support obs, zego muteLocalAudio";
        code = 0;
        ZegoWrapper::muteLocalAudio(bMute);
        text += " zego";
    }
    sendDotEvent(DOT_MIC, start, Utils::getCurrentTimeMs(), code, dot, "enable: " + text);
    RTC_LOG(LS_INFO) << head << " finished";
}

void YaloMediaEngineImpl::async_muteLocalVideo(bool bMute) {
    const std::string head = std::string("async ") + kEngine + "muteLocalVideo";
    RTC_LOG(LS_INFO) << head;
    const uint64_t start = Utils::getCurrentTimeMs();
    DotStruct dot;
    char cameraName[512] = {};
    const bool open = cameraOpen;
    // The two flags have opposite senses, so being different means there is nothing to do: bMute
    // false with an open camera, or bMute true with a closed one. Equal values are a real change,
    // such as true and true, which closes an open camera. The early return sends no camera event.
    if (bMute != open) {  // the camera is in the requested state already
        RTC_LOG(LS_INFO) << head << " bCameraOpen = " << open << ", bMute = " << bMute << " equal";
        RTC_LOG(LS_INFO) << head << " finished";
        return;
    }
    IYaloAVEngine* av = currentAvEngine();
    RoomConfig& room = engineRoomConfig();
    int code = -1;
    if (bMute) {
        RTC_LOG(LS_INFO) << head << " CloseCamera";
        av->CloseCamera(m_userRole != AUDIENCE);
        dot.cameraAction = 0;
        cameraOpen = false;
    } else {
        // The default camera's id is stored in the room's settings, so the next opening uses the
        // same camera without asking again. If the default cannot be read, the method leaves
        // without an event and cameraOpen stays false.
        if (room.camId.empty()) {
            RTC_LOG(LS_INFO) << head << " roomConfig->camId is empty";
            char name[512] = {}, id[512] = {};
            if (av->GetCameraDefaultNameAndId(name, id) != 0) {
                RTC_LOG(LS_INFO) << "muteLocalVideo failed, can not GetCameraDefaultNameAndId";
                return;
            }
            id[sizeof(id) - 1] = '\0';
            room.camId = id;
        }
        RTC_LOG(LS_INFO) << head << " ShowCamera";
        code = av->ShowCamera(room.camId.c_str(), room.bMirror, this);
        dot.cameraAction = 1;
        // Finds the display name for the report by matching ids. It runs whether or not ShowCamera
        // succeeded, so a failed opening is reported with its device too; without a match the name
        // stays empty.
        const int cameras = av->GetCameraCount();
        for (int i = 0; i < cameras; ++i) {
            char name[512] = {}, id[512] = {};
            av->GetCameraNameAndId(i, name, id);
            id[sizeof(id) - 1] = '\0';
            if (room.camId == id) {
                // Copies at most 511 characters into the zeroed 512-byte buffer, so the last byte
                // remains the terminator.
                std::strncpy(cameraName, name, sizeof(cameraName) - 1);
                break;
            }
        }
        if (code == 0) {
            RTC_LOG(LS_INFO) << head << " ShowCamera successed";
            // Set only on success. After a failure the flag still says closed, so the next unmute
            // passes the equality test at the top and tries again.
            cameraOpen = true;
        } else {
            RTC_LOG(LS_INFO) << "muteLocalVideo failed";
        }
    }
    dot.deviceName = cameraName;
    sendDotEvent(DOT_CAMERA, start, Utils::getCurrentTimeMs(), code, dot, "mutelocalvideo");
    RTC_LOG(LS_INFO) << head << " finished";
}

// ---- the microphone and speaker tests, the listener, the level monitors ----

void YaloMediaEngineImpl::async_startRecordAudio(bool bTest, std::string audioPath, ResultCallback callback) {
    RTC_LOG(LS_INFO) << "async YaloMediaEngineImpl::startRecordAudio";
    const bool ok = GetMyAudioDevice()->startRecordAudio(bTest, devicePath(audioPath));
    // The callback receives 0 or a code particular to the test that failed: -5003 for recording,
    // -5004 for playback in async_startPlayAudio.
    const int code = ok ? 0 : -5003;
    const char* text = ok ? "startRecordAudio success" : "startRecordAudio failed";
    if (callback) callback(code, text);
    RTC_LOG(LS_INFO) << text;
    RTC_LOG(LS_INFO) << "async YaloMediaEngineImpl::startRecordAudio finished";
}

void YaloMediaEngineImpl::async_stopRecordAudio(CodeCallback callback) {
    RTC_LOG(LS_INFO) << "async YaloMediaEngineImpl::stopRecordAudio";
    const int duration = GetMyAudioDevice()->stopRecordAudio();
    RTC_LOG(LS_INFO) << "async YaloMediaEngineImpl::stopRecordAudio,duration:" << duration;
    // The value handed over here is the duration that stopRecordAudio returned, not a result code.
    if (callback) callback(duration);
}

void YaloMediaEngineImpl::async_startPlayAudio(std::string audioPath, bool repeat, ResultCallback callback) {
    RTC_LOG(LS_INFO) << " async YaloMediaEngineImpl::startPlayAudio";
    RTC_LOG(LS_INFO) << "utf-8 path:" << audioPath;
    const bool ok = GetMyAudioDevice()->startSpkTest(devicePath(audioPath), repeat);
    const int code = ok ? 0 : -5004;
    const char* text = ok ? "startPlayAudio success" : "startPlayAudio failed";
    if (callback) callback(code, text);
    RTC_LOG(LS_INFO) << text;
    RTC_LOG(LS_INFO) << " async YaloMediaEngineImpl::startPlayAudio";
}

void YaloMediaEngineImpl::sync_stopPlayAudio() {
    RTC_LOG(LS_INFO) << "sync YaloMediaEngineImpl::stopPlayAudio";
    // The flag tells the device whether the current user is the device-test user; the id is read
    // when the stop runs, not when playback began.
    GetMyAudioDevice()->stopSpkTest(sdkUserId.load() == kDeviceTestUserId);
    RTC_LOG(LS_INFO) << "sync YaloMediaEngineImpl::stopPlayAudio finished";
}

void YaloMediaEngineImpl::asyncAudioDeviceTask(AudioDataCallback callback, int samplesPerSec, int channels,
                                               int type, bool yrtc) {
    GetMyAudioDevice()->startMicTest(samplesPerSec, channels, type, callback, yrtc);
}

void YaloMediaEngineImpl::async_stopAudioListener(CodeCallback callback) {
    GetMyAudioDevice()->stopMicTest();
    // Called after stopMicTest has returned, with a fixed 0.
    if (callback) callback(0);
}

// The level is posted to the event thread, so the application's callback does not run on the
// thread that measures the sound. An empty callback leaves before the log and the post.
// onSoundLevelOri does the same for the other engine and differs only in its log text.
void YaloMediaEngineImpl::onSoundLevel(const SoundLevelCallback& callback, int level) {
    if (!callback) return;
    RTC_LOG(LS_INFO) << "soundLevelCount:" << level;
    postIntCallbackToEventThread(callback, 0, level);
}

void YaloMediaEngineImpl::onSoundLevelOri(const SoundLevelCallback& callback, int level) {
    if (!callback) return;
    RTC_LOG(LS_INFO) << "soundLevelCount ori:" << level;
    postIntCallbackToEventThread(callback, 0, level);
}

// Starts the monitor on the engine that bSupportObs selects and remembers that engine in
// soundLevelEngine, from which sync_stopSoundLevelMonitor takes it back. The lambdas hold their
// own copy of the callback, because they are called long after this method has returned.
void YaloMediaEngineImpl::asyncAvEngineTask(SoundLevelCallback callback, int monitorCycleMs) {
    IYaloAVEngine* av = nullptr;
    if (bSupportObs) {
        av = GetIYaloAVEngine();
        av->StartVolMonitor([callback](int level) { onSoundLevel(callback, level); }, monitorCycleMs);
    } else {
        av = GetYaloAVEngineOri();
        av->StartVolMonitor([callback](int level) { onSoundLevelOri(callback, level); }, monitorCycleMs);
    }
    // A monitor started on the other engine before is stopped: one runs.
    IYaloAVEngine* before = soundLevelEngine.exchange(av);
    // The same engine is left alone, since stopping it here would end the monitor that was just
    // started on it.
    if (before && before != av) before->StopVolMonitor();
}

void YaloMediaEngineImpl::sync_stopSoundLevelMonitor(CodeCallback) {
    // The monitor stops on the engine that started it (the outside one
    // when none did).
    IYaloAVEngine* av = soundLevelEngine.exchange(nullptr);
    (av ? av : GetIYaloAVEngine())->StopVolMonitor();
}

// Turns a whole-number level into the fraction that the older listener takes: 50 becomes 0.5. The
// function keeps the bare pointer, so the listener must outlive it; a null listener makes each
// call do nothing.
std::function<void(int)> legacyVolumeCallback(IRtmpSDKVolumeListener* listener) {
    return [listener](int level) {
        if (listener) listener->onVolume(static_cast<float>(static_cast<double>(level) / 100.0));
    };
}

// ---- statistics, side information and the MP4 marks (callers' threads) ----

int YaloMediaEngineImpl::sendMediaSideInfo(const unsigned char* data, int len, bool, bool) {
    RTC_LOG(LS_INFO) << "send media info msg,len:" << len;
    // Both flags are passed as true, whatever the caller gave for the two unnamed parameters.
    return mediaInfoSender.sendMediaSideInfo(data, len, true, true);
}

bool YaloMediaEngineImpl::getLocalStreamStatistics(StreamStatistics& stats) {
    AppData::getInstance()->getLocalStatistics(stats);
    int level = 0;
    // When the AV engine gives a level, it replaces the audioVol that AppData filled in; otherwise
    // AppData's value stands. The order matters, as getLocalStatistics running second could
    // overwrite the level.
    if (GetIYaloAVEngine()->GetLocalStatistics(&level)) {
        RTC_LOG(LS_INFO) << "getCaptureAudioLevel :" << level;
        stats.audioVol = static_cast<float>(level);
    }
    return true;
}

bool YaloMediaEngineImpl::getRemoteStreamStatistics(std::string uId, StreamStatistics& stats) {
    return AppData::getInstance()->getStatistics(uId, &stats);
}

int YaloMediaEngineImpl::recordMediaSideInfo(const unsigned char* data, int len) {
    return GetMp4Recorder()->writeRecordMap(reinterpret_cast<const char*>(data), len);
}

void YaloMediaEngineImpl::async_pauseRecordMp4(ResultCallback callback) {
    GetMp4Recorder()->PauseRecord();
    if (callback) callback(0, "PauseRecord finished");
}

// ---- microphone and speaker control ----

void YaloMediaEngineImpl::switchMic(std::string micId) {
    RTC_LOG(LS_INFO) << "switch Mic to :" << micId;
    const uint64_t start = Utils::getCurrentTimeMs();
    DotStruct dot;
    // Only the AV engine's SwitchMic gives a code, so a switch made during a device test is
    // reported with -1.
    int code = -1;
    RoomConfig& room = engineRoomConfig();
    IYaloAVEngine* av = GetIYaloAVEngine();
    if (!room.bDeviceTest) {
        RTC_LOG(LS_INFO) << "bDeviceTest false";
        // The work thread's bodies read the room's microphone: it changes there.
        invokeOnWork<void>([&room, &micId] { room.micId = micId; });
        // The new id is already in the room's settings here: invokeOnWork returns after its body
        // has run, which is also why the lambda may hold `room` and `micId` by reference.
        code = av->SwitchMic(micId.c_str(), this);
    } else {
        RTC_LOG(LS_INFO) << "bDeviceTest true";
        GetMyAudioDevice()->switchMic(micId);
    }
    std::string shown;
    bool found = false;
    // The event shows a readable name, so the id is looked up in the engine's list. The search
    // ends at the first match.
    const int mics = av->GetMicCount();
    for (int i = 0; i < mics && !found; ++i) {
        char name[512] = {}, id[512] = {};
        av->GetMicNameAndId(i, name, id);
        name[sizeof(name) - 1] = id[sizeof(id) - 1] = '\0';
        if (micId == id) {
            shown = name;
            found = true;
        }
    }
    // An id that is not in the list, for example of a device just unplugged, is reported under the
    // default microphone's name.
    if (!found) {
        char name[512] = {}, id[512] = {};
        av->GetMicDefaultNameAndId(name, id);
        name[sizeof(name) - 1] = '\0';
        shown = name;
    }
    dot.micAction = 2;
    dot.deviceName = shown;
    sendDotEvent(DOT_MIC, start, Utils::getCurrentTimeMs(), code, dot, "switchMic");
    RTC_LOG(LS_INFO) << "switchMic finished";
}

void YaloMediaEngineImpl::switchSpeaker(std::string spkId) {
    RTC_LOG(LS_INFO) << "switch Spk to :" << spkId;
    if (!engineRoomConfig().bDeviceTest) {
        RTC_LOG(LS_INFO) << "switchSpeaker bDeviceTest false";
    } else {
        RTC_LOG(LS_INFO) << "switchSpeaker bDeviceTest true";
        GetMyAudioDevice()->switchSpeaker(spkId);
    }
    RTC_LOG(LS_INFO) << "switchSpeaker finished";
}

void YaloMediaEngineImpl::mixAudioFrameSpk(bool enable) {
    RTC_LOG(LS_INFO) << "mixAudioFrameSpk :" << enable;
    if (!bSupportObs) {
        RTC_LOG(LS_INFO) << "is not support obs";
        return;
    }
    GetIYaloAVEngine()->SetSpeakerStatus(static_cast<YaloAVEngineSpeakerStatus>(enable ? 1 : 0));
}

bool YaloMediaEngineImpl::setMicRNNNoiseSuppress(bool enable) {
    RTC_LOG(LS_INFO) << kEngine << "setMicRNNNoiseSuppress :" << enable;
    // False here means that the engine was not asked; with support present the engine's own answer
    // is returned.
    if (!bSupportObs) return false;
    return GetIYaloAVEngine()->SetMicRNNNoiseSuppress(enable);
}

void YaloMediaEngineImpl::changeMicMasterVolume(const char* guid, int vol) {
    // Streaming a null char pointer is undefined, so the log shows an empty text in its place. The
    // engine still receives the pointer as it came.
    RTC_LOG(LS_INFO) << kEngine << "changeMicMasterVolume guid:" << (guid ? guid : "") << ",vol:" << vol;
    GetIYaloAVEngine()->ChangeMicMasterVolume(guid, vol);
}

int YaloMediaEngineImpl::getMicMasterVolume(const char* guid) {
    const int volume = GetIYaloAVEngine()->GetMicMasterVolume(guid);
    RTC_LOG(LS_INFO) << kEngine << "getMicMasterVolume guid:" << (guid ? guid : "") << ",vol:" << volume;
    return volume;
}

bool YaloMediaEngineImpl::getDefaultSpkVolumn(int* volume) {
    RTC_LOG(LS_INFO) << kEngine << "getDefaultSpkVolumn";
    // Tested before the work thread is involved, since sync_getDefaultSpkVolumn passes the pointer
    // on without a test. The caller waits in invokeOnWork, so `volume` may point to a local
    // variable.
    if (!volume) {
        RTC_LOG(LS_INFO) << kEngine << "getDefaultSpkVolumn volumn is null";
        return false;
    }
    return invokeOnWork<bool>([this, volume] { return sync_getDefaultSpkVolumn(volume); });
}

bool YaloMediaEngineImpl::sync_getDefaultSpkVolumn(int* volume) {
    const bool ok = GetIYaloAVEngine()->GetDefaultSpkVolumn(volume);
    RTC_LOG(LS_INFO) << kEngine << "getDefaultSpkVolumn successed " << ok;
    return ok;
}

void YaloMediaEngineImpl::setDefaultSpkVolumn(int volume) {
    invokeOnWork<void>([this, volume] { sync_setDefaultSpkVolumn(volume); });
}

void YaloMediaEngineImpl::sync_setDefaultSpkVolumn(int volume) { GetIYaloAVEngine()->SetDefaultSpkVolumn(volume); }

void YaloMediaEngineImpl::SpeakVolumnStartMonitor(CodeCallback callback) {
    RTC_LOG(LS_INFO) << "SpeakVolumnStartMonitor " << bool(callback);
    // Declared outside the locked block so that the replaced callback is destroyed after the mutex
    // is released. Whatever it captured may run code of its own when it goes, and that code could
    // want the same lock.
    CodeCallback previous;
    {
        std::lock_guard<std::mutex> lock(speakVolumeMutex);
        previous.swap(speakVolumeCallback);
        speakVolumeCallback = std::move(callback);
    }
    RTC_LOG(LS_INFO) << "SpeakVolumnStartMonitor regSpeakerVolumnMonitor";
    // Registered after the callback is stored, so the first event already finds the new one.
    GetIYaloAVEngine()->RegSpeakerVolumnMonitor(this);
    RTC_LOG(LS_INFO) << "SpeakVolumnStartMonitor finished";
}

void YaloMediaEngineImpl::SpeakVolumnStopMonitor() {
    RTC_LOG(LS_INFO) << "SpeakVolumnStopMonitor";
    // The reverse order of the start: events are switched off first, then the callback is dropped.
    GetIYaloAVEngine()->RegSpeakerVolumnMonitor(nullptr);
    RTC_LOG(LS_INFO) << "SpeakVolumnStopMonitor regSpeakerVolumnMonitor finished!";
    CodeCallback previous;
    {
        std::lock_guard<std::mutex> lock(speakVolumeMutex);
        previous.swap(speakVolumeCallback);
    }
    RTC_LOG(LS_INFO) << "SpeakVolumnStopMonitor finished";
}

void YaloMediaEngineImpl::OnSpeakVolumnEvent(int volume) {
    RTC_LOG(LS_INFO) << "OnSpeakVolumnEvent " << volume;
    CodeCallback callback;
    {
        std::lock_guard<std::mutex> lock(speakVolumeMutex);
        // The copy keeps the callback alive while it runs, even if SpeakVolumnStopMonitor clears
        // the stored one at that moment. A call already under way can therefore still finish after
        // the stop.
        callback = speakVolumeCallback;
    }
    if (callback) callback(volume);  // outside the lock: it may call back into the engine
    RTC_LOG(LS_INFO) << "OnSpeakVolumnEvent finished";
}

bool YaloMediaEngineImpl::mainCoreAudioGetMicInfo(int index, wchar_t* name, wchar_t* id, YALOMicState* state) {
    RTC_LOG(LS_INFO) << "CoreAudioGetMicInfo";
    // Negative values are tested before the cast to size_t. A bad index returns false and leaves
    // the caller's buffers untouched.
    if (index < 0 || static_cast<size_t>(index) >= micInfos.size()) {
        RTC_LOG(LS_ERROR) << "CoreAudioGetMicInfo index " << index << " invalid, mic size =  " << micInfos.size();
        return false;
    }
    const MicInfo& mic = micInfos[index];
    // At most the entry's 256 characters, terminator included: the
    // caller's buffers hold 256.
    auto copy = [](wchar_t* out, const wchar_t* in) {
        if (!out) return;
        // With a limit of 255, `n` is at most 255 and the terminator lands at the latest in slot
        // 256. A field without a zero in its first 255 characters is cut there and not read
        // further.
        const size_t n = wcsnlen(in, 255);
        std::wmemcpy(out, in, n);
        out[n] = L'\0';
    };
    copy(name, mic.name);
    copy(id, mic.id);
    // Like the two texts, the state may be left out by passing null.
    if (state) *state = mic.state;
    RTC_LOG(LS_INFO) << "CoreAudioGetMicInfo finished";
    return true;
}

void YaloMediaEngineImpl::SoundInOperationEvent(int code, const char* guid) {
    // The text is copied before posting, because `guid` belongs to the caller and may be gone when
    // the work thread gets to the event. Null becomes an empty string.
    std::string text = guid ? guid : "";
    post([this, code, text] { async_soundEvent(code, text); });
}

void YaloMediaEngineImpl::async_soundEvent(int code, std::string text) {
    RoomEventHandler* handler = engineRoomConfig().eventHandler;
    RTC_LOG(LS_INFO) << "SoundInOperationEvent code:" << code << ",guid:" << text
                     << ",eventHandler:" << (handler ? "set" : "null");
    if (handler) handler->onSoundEvent(code, text.c_str());
    // Indexed by code minus 3, so the order of the entries carries the mapping: code 3 gives
    // 10124, code 5 gives 10126 and code 11 gives 10132. A new code needs both a table entry and a
    // wider range test below. Codes outside 3 to 11 reach only the event handler.
    static const int kLegacy[] = {10124, 10127, 10126, 10129, 10125, 10128, 10133, 10134, 10132};
    // Loaded once, so the pointer that is tested is the one that is called.
    auto sink = m_pEvent.load();
    if (sink && code >= 3 && code <= 11) sink->on_event(kLegacy[code - 3], text.c_str(), 0);
}

// ---- the engine's own audio path (voice test) ----

bool YaloMediaEngineImpl::initAudio() {
    RTC_LOG(LS_INFO) << kInitAudio;
    // Both directions stop before the callbacks are taken away, and the module is terminated
    // before its last reference here is dropped. The frames and the processing that its audio
    // callbacks use can then be set up again below.
    if (m_pAudioDevice) {  // a previous module is stopped before it goes
        m_pAudioDevice->StopPlayout();
        m_pAudioDevice->StopRecording();
        m_pAudioDevice->RegisterAudioCallback(nullptr);
        m_pAudioDevice->RegisterEventObserver(nullptr);
        m_pAudioDevice->Terminate();
        m_pAudioDevice = nullptr;
    }
    // The frames and the processing are prepared before the device is opened, because
    // RecordedDataIsAvailable and NeedMorePlayData use them as soon as audio runs.
    voice::setBlockFormat(&captureFrame);
    voice::setBlockFormat(&playoutFrame);

    audioProcessing = voice::createProcessing();
    // processingControls and audioDeviceFactory, when set, supply the controls and the device in
    // place of the built-in ones; the rest of the sequence is the same.
    std::unique_ptr<voice::ProcessingControls> controls =
        processingControls ? processingControls(audioProcessing.get()) : voice::controlsOf(audioProcessing.get());
    // A failure at this point leaves m_pAudioDevice null, since the old module is gone and no new
    // one has been made.
    if (!voice::applySettings(*controls, kInitAudio)) return false;

    m_pAudioDevice = audioDeviceFactory
                         ? audioDeviceFactory()
                         : webrtc::AudioDeviceModule::Create(2, webrtc::AudioDeviceModule::kPlatformDefaultAudio);
    if (!m_pAudioDevice) {
        RTC_LOG(LS_INFO) << kInitAudio << " CreateAudioDeviceModule NULL";
        return false;
    }
    // The engine passes itself twice, as the receiver of audio blocks and as the observer of
    // errors. If opening fails, the module stays in m_pAudioDevice, and the next initAudio takes
    // it down first.
    if (!voice::openDevice(m_pAudioDevice.get(), this, this, kInitAudio)) return false;

    std::string micId;
    const int selected = selectedMic;
    // selectedMic was read once, so the range test and the index use the same value. A negative or
    // too large selection leaves micId empty.
    if (selected >= 0 && static_cast<size_t>(selected) < micInfos.size()) {
        const wchar_t* id = micInfos[selected].id;
        // The limit of 256 keeps the read inside the field when the id has no terminator. UTF-8
        // can take several bytes for one character, so 256 characters of three bytes make 768
        // bytes, which the next line turns into an empty id.
        micId = Utils::wideToUtf8String(std::wstring(id, wcsnlen(id, 256)));
        if (micId.size() >= 512) micId.clear();  // no device id is that long
    }
    return voice::selectDevices(m_pAudioDevice.get(), micId, true, kInitAudio);
}

int32_t YaloMediaEngineImpl::RecordedDataIsAvailable(const void* audioSamples, const size_t nSamples,
                                                     const size_t, const size_t nChannels,
                                                     const uint32_t samplesPerSec, const uint32_t, const int32_t,
                                                     const uint32_t currentMicLevel, const bool,
                                                     uint32_t& newMicLevel) {
    // Handing back the current level asks the device for no change of the microphone volume.
    newMicLevel = currentMicLevel;
    rtc::BufferQueue* queue = voiceQueue.load();
    // Without a queue the block is dropped but reported as handled, and neither the callback count
    // nor the peak moves.
    if (!queue) return 0;
    ++voiceCallbacks_;
    // Checked before the loop, because nChannels decides how many samples are read from the block.
    if (nChannels != 1 && nChannels != 2) return -1;
    const int16_t* samples = static_cast<const int16_t*>(audioSamples);
    for (size_t i = 0; i < nSamples * nChannels; ++i) {
        // Widened before taking the absolute value: -32768 becomes 32768, which does not fit in
        // int16_t but does in uint16_t.
        const auto magnitude = static_cast<uint16_t>(std::abs(static_cast<int32_t>(samples[i])));
        if (magnitude > voicePeak_) voicePeak_ = magnitude;
    }
    // WebRTC delivers audio in 10 ms blocks, so dividing by 10 turns the interval into a number of
    // callbacks: 500 ms means every 50th. The minimum of 1 keeps an interval below 10 ms, zero or
    // negative from making the divisor below zero or a division by zero.
    const uint32_t every = static_cast<uint32_t>(std::max(1, peakReportMs.load() / 10));
    if (voiceCallbacks_ % every == 0) {
        notifyEvent(1326, std::to_string(voicePeak_).c_str(), 0);
        // Each report covers only the blocks since the previous one, so the peak starts again from
        // zero.
        voicePeak_ = 0;
    }
    // Comes after the peak search, so the reported peak is that of the samples as the device
    // delivered them, before any processing.
    voice::captureBlock(samples, nSamples, nChannels, samplesPerSec, captureResampler, audioProcessing.get(),
                        &captureFrame, foldBuffer_, queue);
    return 0;
}

int32_t YaloMediaEngineImpl::NeedMorePlayData(const size_t nSamples, const size_t,
                                              const size_t nChannels, const uint32_t samplesPerSec,
                                              void* audioSamples, size_t& nSamplesOut, int64_t* elapsed_time_ms,
                                              int64_t* ntp_time_ms) {
    // No playout times are known here, so both are given as -1 where the caller asks for them.
    if (elapsed_time_ms) *elapsed_time_ms = -1;
    if (ntp_time_ms) *ntp_time_ms = -1;
    // The block counts as filled only when playoutBlock says so; otherwise the device gets
    // silence. For 480 samples in 2 channels the memset below clears 480 x 2 x 2 = 1920 bytes.
    if (voice::playoutBlock(voiceQueue.load(), nSamples, nChannels, samplesPerSec, playoutResampler,
                            audioProcessing.get(), &playoutFrame, playBuffer_, static_cast<int16_t*>(audioSamples))) {
        nSamplesOut = nSamples;
        return 0;
    }
    // The block is nSamples x nChannels 16-bit values, whatever the device
    // counts as its bytes per sample.
    if (audioSamples) std::memset(audioSamples, 0, nSamples * nChannels * sizeof(int16_t));
    // No samples are claimed, yet the return value is 0, so a shortage of voice data is not an
    // error to the device.
    nSamplesOut = 0;
    return 0;
}

void YaloMediaEngineImpl::OnErrorIsReported(const ErrorCode error) { RTC_LOG(LS_ERROR) << "audio error," << error; }
void YaloMediaEngineImpl::OnWarningIsReported(const WarningCode warning) {
    RTC_LOG(LS_ERROR) << "audio warning," << warning;
}

// ---- device lists and defaults (work thread) ----

DeviceInfo* YaloMediaEngineImpl::sync_getCameraList(int* count) {
    // Only log lines: nothing is freed here. DeviceArrays::replace, further down, frees the array
    // before the previous one.
    if (g_cameraList.current) {
        RTC_LOG(LS_INFO) << "getCameraList g_cameraList is not null , delete g_cameraList";
        RTC_LOG(LS_INFO) << "getCameraList g_cameraList is not null , delete g_cameraList finished!";
    }
    IYaloAVEngine* av = GetIYaloAVEngine();
    RTC_LOG(LS_INFO) << "GetCameraCount";
    const int n = av->GetCameraCount();
    if (count) *count = n;
    RTC_LOG(LS_INFO) << "GetCameraCount count = " << n;
    RTC_LOG(LS_INFO) << "GetCameraNameAndId ";
    DeviceInfo* list = buildList(
        n, [av](int i, char* name, char* id) { av->GetCameraNameAndId(i, name, id); }, "GetCameraNameAndId i =");
    RTC_LOG(LS_INFO) << "GetCameraNameAndId finished";
    // Stored only when completely filled. The array belongs to g_cameraList, so the caller reads
    // the returned pointer but must not delete it. The microphone and speaker lists follow the
    // same rule.
    g_cameraList.replace(list, n);
    return list;
}

DeviceInfo* YaloMediaEngineImpl::sync_getMicList(int* count) {
    if (g_micList.current) RTC_LOG(LS_INFO) << "getMicList g_micList is null";
    IYaloAVEngine* av = GetIYaloAVEngine();
    RTC_LOG(LS_INFO) << "getMicList GetMicCount";
    const int n = av->GetMicCount();
    if (count) *count = n;
    // Written on each query, so a query that finds no microphone also resets the remembered
    // number. sync_getSpkList does this for deviceSpkCount.
    deviceMicCount = n;
    RTC_LOG(LS_INFO) << "getMicList GetMicCount count = " << n;
    DeviceInfo* list = nullptr;
    if (n > 0) {
        RTC_LOG(LS_INFO) << "GetMicNameAndId ";
        list = buildList(
            n, [av](int i, char* name, char* id) { av->GetMicNameAndId(i, name, id); }, "GetMicNameAndId i =");
        RTC_LOG(LS_INFO) << "GetMicNameAndId finished";
    }
    g_micList.replace(list, n);
    return list;
}

DeviceInfo* YaloMediaEngineImpl::sync_getSpkList(int* count) {
    if (g_spkList.current) RTC_LOG(LS_INFO) << "getSpkList is  not null";
    IYaloAVEngine* av = GetIYaloAVEngine();
    RTC_LOG(LS_INFO) << "getSpkList GetSpkCount";
    const int n = av->GetSpkCount();
    if (count) *count = n;
    deviceSpkCount = n;
    RTC_LOG(LS_INFO) << "getSpkList GetSpkCount count = " << n;
    DeviceInfo* list = nullptr;
    if (n > 0) {
        RTC_LOG(LS_INFO) << "getSpkList GetSpkNameAndId";
        list = buildList(
            n, [av](int i, char* name, char* id) { av->GetSpkNameAndId(i, name, id); }, "GetSpkNameAndId i =");
        RTC_LOG(LS_INFO) << "getSpkList GetSpkNameAndId finished";
    }
    g_spkList.replace(list, n);
    return list;
}

int YaloMediaEngineImpl::sync_getDefaultCamera(char* name, char* id) {
    const int result = GetIYaloAVEngine()->GetCameraDefaultNameAndId(name, id);
    // Both buffers are logged whatever the result, so the caller must pass real buffers that
    // already hold terminated text. defaultDevice passes zeroed ones, which read as empty if the
    // engine writes nothing.
    RTC_LOG(LS_INFO) << "getDefaultCamera name = " << name << " , id = " << id;
    return result;
}

int YaloMediaEngineImpl::sync_getDefaultMic(char* name, char* id) {
    const int result = GetIYaloAVEngine()->GetMicDefaultNameAndId(name, id);
    RTC_LOG(LS_INFO) << "getDefaultMic name = " << name << " , id = " << id;
    return result;
}

int YaloMediaEngineImpl::sync_getDefaultSpk(char* name, char* id) {
    const int result = GetIYaloAVEngine()->GetSpkDefaultNameAndId(name, id);
    RTC_LOG(LS_INFO) << "getDefaultSpk name = " << name << " , id = " << id;
    return result;
}

namespace {
using DefaultQuery = int (YaloMediaEngineImpl::*)(char*, char*);
// Shared body of the three default-device functions, which differ only in the member function
// passed in. The query runs on the work thread, and its id is copied into a string before the
// stack buffers go. The name and the result code are dropped, so a query that writes no id gives
// an empty string.
std::string defaultDevice(const char* entry, DefaultQuery query) {
    RTC_LOG(LS_INFO) << entry;
    YaloMediaEngineImpl* e = YaloMediaEngineImpl::getInstance();
    return e->invokeOnWork<std::string>([e, query] {
        char name[512] = {}, id[512] = {};
        (e->*query)(name, id);
        id[sizeof(id) - 1] = '\0';
        return std::string(id);
    });
}
using ListQuery = DeviceInfo* (YaloMediaEngineImpl::*)(int*);
// Shared body of the three list functions. The lambda may write to the local `n` because
// invokeOnWork waits for it, and `count` is written afterwards on the caller's own thread, if it
// is not null.
DeviceInfo* deviceList(const char* entry, ListQuery query, int* count) {
    RTC_LOG(LS_INFO) << entry;
    YaloMediaEngineImpl* e = YaloMediaEngineImpl::getInstance();
    int n = 0;
    DeviceInfo* list = e->invokeOnWork<DeviceInfo*>([e, query, &n] { return (e->*query)(&n); });
    if (count) *count = n;
    return list;
}
}  // namespace

// This and the two functions below may be called from other threads: the query itself moves to the
// work thread. The array stays readable until the second following query of the same kind.
DeviceInfo* getCameraList(int* count) {
    return deviceList("getCameraList", &YaloMediaEngineImpl::sync_getCameraList, count);
}
DeviceInfo* getMicList(int* count) { return deviceList("getMicList", &YaloMediaEngineImpl::sync_getMicList, count); }
DeviceInfo* getSpkList(int* count) { return deviceList("getSpkList", &YaloMediaEngineImpl::sync_getSpkList, count); }
std::string getDefaultCamera() { return defaultDevice("getDefaultCamera", &YaloMediaEngineImpl::sync_getDefaultCamera); }
std::string getDefaultMic() { return defaultDevice("getDefaultMic", &YaloMediaEngineImpl::sync_getDefaultMic); }
std::string getDefaultSpk() { return defaultDevice("getDefaultSpk", &YaloMediaEngineImpl::sync_getDefaultSpk); }

}  // namespace yalo
