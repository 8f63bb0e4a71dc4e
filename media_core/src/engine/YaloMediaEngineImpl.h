// The media engine object: the process-wide engine with its work thread, its
// camera-property thread and the machinery that turns each call into work on
// the work thread. The operations' own bodies build on these members.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "IRtmpSDK.h"
#include "MediaInfoSender.h"
#include "common_audio/resampler/include/push_resampler.h"
#include "modules/audio_device/include/audio_device.h"
#include "modules/audio_device/include/audio_device_defines.h"
#include "modules/include/module_common_types.h"
#include "engine_slots.h"
#include "legacy_event_slot.h"
#include "IYaloMediaEngine.h"
#include "YaloVideoTrans.h"
#include "YaloMediaEngineTypes.h"
#include "engine_app_data.h"
#include "dot_report.h"
#include "engine_records.h"
#include "media_utils.h"
#include "sdk_globals.h"
#include "rtc_base/asyncinvoker.h"
#include "rtc_base/thread.h"

class MediaInfoReceiver;
class YRtcExtVideoSource;
class IYaloAVEngine;
namespace webrtc {
class AudioProcessing;
}
class AudioDevWatcher;
namespace rtc {
class BufferQueue;
}

namespace yalo {

namespace voice {
class ProcessingControls;
}
class MyLogSink;
class YRtmpExtVideoSource;

// The engine's time seam: every delay, retry window, poll and sleep of the
// engine goes through engineDelayMs, which divides it by the divisor (1 in
// production; tests set a larger one to scale the engine's waits down).

// The report record of the release and of the vendor link-mic unpublish.
DotStruct& releaseDot();

// The room configuration as the start-up logs it: the record's text with
// every credential masked.
std::string roomConfigLogText(const RoomConfig& config);

void setEngineTimeDivisor(int divisor);
// The level callback the legacy volume monitor hands to the AV engine: a
// level of 0 to 100 reaches the listener as level / 100.
std::function<void(int)> legacyVolumeCallback(IRtmpSDKVolumeListener* listener);
int engineDelayMs(int ms);
// The engine's millisecond clock for subscribe windows: the logger's clock
// run at the divisor's speed.
uint32_t engineClockMs();


// A camera opened by startPreview is open (cleared by stopPreview and by the
// SDK start).
extern std::atomic<bool> bCameraOpen;

// The vendor room's play of a user's stream, kept in AppData's list of
// vendor plays (the play results are matched against it).
void startZegoPlay(const std::string& uId, void* canvas, int mode, bool retweet);
void stopZegoPlay(const std::string& uId);

class YaloMediaEngineImpl : public EngineMainSlots,
                            public IYaloVideoPreviewEvent,
                            public ICameraEventAVEngine,
                            public ISoundEvent,
                            public ISpeakVolumnEvent,
                            public IRtmpSDK,
                            public DeviceUtilSlots,
                            public webrtc::AudioTransport,
                            public webrtc::AudioDeviceObserver,
                            public RoomEventHandler {
public:
    // ---- the engine's own audio device module (voice test) ----
    int32_t RecordedDataIsAvailable(const void* audioSamples, const size_t nSamples, const size_t nBytesPerSample,
                                    const size_t nChannels, const uint32_t samplesPerSec, const uint32_t totalDelayMS,
                                    const int32_t clockDrift, const uint32_t currentMicLevel, const bool keyPressed,
                                    uint32_t& newMicLevel) override;
    // Silence until the voice test feeds its queue.
    int32_t NeedMorePlayData(const size_t nSamples, const size_t nBytesPerSample, const size_t nChannels,
                             const uint32_t samplesPerSec, void* audioSamples, size_t& nSamplesOut,
                             int64_t* elapsed_time_ms, int64_t* ntp_time_ms) override;
    void OnErrorIsReported(const ErrorCode error) override;
    void OnWarningIsReported(const WarningCode warning) override;

    // ---- events of the AV engine and the audio devices ----
    void OnPreviewFrame(const uint8_t* argb, int width, int height, int stride) override;
    void CameraInOperationEvent(int code) override;
    void SoundInOperationEvent(int code, const char* guid) override;
    // Hands the volume to the callback of SpeakVolumnStartMonitor.
    void OnSpeakVolumnEvent(int volume) override;

    // ---- the legacy device interface (bodies in engine_device_util.cpp) ----
    int getCameraCount() override;
    bool getCameraNameAndId(int index, char* name, unsigned nameLen, char* id, unsigned idLen) override;
    bool showCameraById(uint64_t hwnd, const char* cameraId, bool bHD, bool bFlip, int unused,
                        IYaloVideoPreviewEvent* render) override;
    int closeCamera() override;
    bool getCameraDriverProperity(YaloCameraDriverProperty property, float* current, float* defaultValue, bool* bAuto,
                                  bool* currentAuto) override;
    bool getCameraDriverProperity3(YaloCameraDriverProperty property, float* current, float* defaultValue,
                                   bool* bAuto, bool* currentAuto) override;
    bool setCameraDerverProperity3(YaloCameraDriverProperty property, float value, bool bAuto) override;
    bool showCameraLogo(const char* file, float x, float y, float w, float h) override;
    int closeCameraLogo() override;
    int getMicCount() override;
    int getSpkCount() override;
    void getMicName(int index, char* name, char* id) override;
    void getSpkName(int index, char* name, char* id) override;
    int CoreAudioGetMicCount() override;
    int showCameraWaterMark(int value) override;
    int closeCameraWaterMark() override;
    bool startFaceDetection(void* callback, int tick_ms, bool rect) override;
    int stopFaceDetection() override;
    YaloVideoTrans* getVideoTrans() override;
    bool startAudioDeviceWatch() override;
    void stopAudioDeviceWatch() override;
    int startVoiceTest(int audioDev, unsigned reportTime, bool playAudio) override;
    void stopVoiceTest() override;
    bool startVideoTrans(IVideoTransEvent* sink, int userValue, const char* srcPath, const char* dstPath) override;
    bool stopVideoTrans() override;
    bool videoFileFormatCheck(const char* path, bool* needTranscode) override;
    IMediaDeviceUtil* deviceUtil() { return this; }
    // What getMicName and getSpkName write at most, terminator included:
    // the buffers the audio-device watchers pass.
    static constexpr size_t kDeviceNameCapacity = 256;
    static constexpr size_t kDeviceIdCapacity = 768;
    // The counts of the last microphone and speaker queries (device
    // utility or device lists).
    std::atomic<int> deviceMicCount{0};
    std::atomic<int> deviceSpkCount{0};
    // The preview showCameraById opened (caller's thread; null: none).
    YaloPreviewHandle legacyPreviewId = nullptr;
    // The running voice test plays the microphone back.
    std::atomic<bool> voicePlayAudio{false};

    // ---- device lists (run on workThread) ----
    // Each list is built anew from the outside AV engine; a returned array
    // stays readable until the next-but-one query of the same kind.
    DeviceInfo* sync_getCameraList(int* count);
    DeviceInfo* sync_getMicList(int* count);
    DeviceInfo* sync_getSpkList(int* count);
    // The default device's name and id into 512-byte buffers; the AV
    // engine's answer.
    int sync_getDefaultCamera(char* name, char* id);
    int sync_getDefaultMic(char* name, char* id);
    int sync_getDefaultSpk(char* name, char* id);

    // ---- the legacy interface (bodies in engine_legacy.cpp) ----
    void setEventHandler(IRtmpSDKEvent* sink) override;
    bool init() override;
    bool release() override;
    int setUseRoi(bool use) override;
    int getFilterList(char* out) override;
    bool setFilterProperty2(const char* filter, const char* propertyName, char* value) override;
    void SetColorCircleFilterEnabled(int enable) override;
    bool startMusic(int unused) override;
    void stopMusic() override;
    bool hasStartMusic() override;
    int setMic(const char* id) override;
    int avEngineCall22(bool mute) override;
    bool changeVideoSource(PubConfig* cfg, bool music, int unused) override;
    int avEngineCall77(int value) override;
    int reserved18(int unused) override;
    bool StartVolMonitor(IRtmpSDKVolumeListener* listener, int intervalMs) override;
    bool StopVolMonitor() override;
    bool avEngineCall80(int a, int b, int c, int d, int e) override;
    bool avEngineCall81() override;
    void SetAudioEnable(bool enable) override;
    void avEngineCall75(int value) override;
    void avEngineCall76() override;
    void addIndice(int type, int value) override;
    void startLianmai() override;
    void stopLianmai() override;
    int hungup(const char* streamId) override;
    void call(const char* streamId) override;
    void startLianmaiZego(uint32_t uid, std::string roomId) override;
    void stopLianmaiZego() override;
    void callZego(uint32_t uid, uint64_t hwnd) override;
    void hungupZego(uint32_t uid) override;
    void startPublish(PubConfig* cfg) override;
    void stopPublish() override;
    float getMicAudioLevel() override;
    void getNetDelay(int* first, int* second) override;
    void notifyEvent(int code, const char* text, int extra) override;
    void avEngineCall83(int a, int b, int c, int d) override;
    void setSilenceDetection(float vol, float maxVol) override;

    // The engine's legacy-interface sub-object.
    IRtmpSDK* rtmpSdk() { return this; }

    // ---- the interface (bodies in engine_interface.cpp) ----
    void initSdk(std::string appId, std::string token, uint64_t uId, std::string roomId, UserRole role, RoomConfig& config, ResultCallback callback, std::string uploadPath, std::string recordPath) override;
    void releaseSdk(ResultCallback callback) override;
    void publishRTC(ResultCallback callback, StreamMode streamMode, std::string streamId, bool forward, bool force) override;
    void unPublishRTC(ResultCallback callback) override;
    void publishKamo(bool convert2Rtmp) override;
    void unPublishKamo(bool convert2Rtmp) override;
    bool publishRTMP_Url(const char* url, ResultCallback callback) override;
    void publishRTMP(ResultCallback callback) override;
    bool publishRTMPS(std::list<RtmpPublishConfig> targets, ResultCallback callback) override;
    void unPublishRTMP(ResultCallback callback) override;
    void unPublishAllStream(ResultCallback callback) override;
    void subscribeStream(std::string uId, void* canvas, StreamResultCallback callback, StreamMode streamMode, std::string sessId, UserRole userRole, RtmpPublishConfig::RTMP_QUALITY quality) override;
    bool subscribeRTMP(std::string uId, const char* url, void* canvas, StreamResultCallback callback) override;
    void unSubscribeStream(std::string uId, std::string sessId) override;
    void subscribeKamo(std::string uId, bool first, bool second, void* canvas) override;
    void unSubscribeKamo(std::string uId) override;
    void muteLocalVideo(bool bMute) override;
    void muteLocalAudio(bool bMute) override;
    void muteRemoteVideo(std::string uId, bool bMute) override;
    void muteRemoteAudio(std::string uId, bool bMute) override;
    void muteAllRemoteVideo(bool bMute) override;
    void muteAllRemoteAudio(bool bMute) override;
    std::string startVideoTalk(std::string remoteUserId, void* canvas, StreamResultCallback callback) override;
    void stopVideoTalk(std::string sessId, std::string remoteUserId) override;
    std::string startVideoTalk(std::string remoteUserId, StreamResultCallback callback) override;
    void stopVideoTalkWithoutUnSubscribe(std::string sessId, std::string remoteUserId) override;
    void acceptVideoTalk(std::string sessId, ResultCallback callback) override;
    void rejectVideoTalk(std::string sessId) override;
    void endVideoTalk(std::string sessId) override;
    void ResetVideoSize(ResultCallback callback, int width, int height) override;
    void RecoverVideoCustomsize(ResultCallback callback) override;
    void setPreviewRender(void* render) override;
    void SetAudioAndVideoSync(bool enable) override;
    void startPreview(ResultCallback callback) override;
    void stopPreview() override;
    int sendMediaSideInfo(const unsigned char* data, int len, bool first, bool second) override;
    bool getLocalStreamStatistics(StreamStatistics& stats) override;
    bool getRemoteStreamStatistics(std::string uId, StreamStatistics& stats) override;
    void switchCamera(std::string camId) override;
    void switchMic(std::string micId) override;
    void switchSpeaker(std::string spkId) override;
    void mixAudioFrameSpk(bool enable) override;
    std::string getVersion() override;
    bool setNoVideoImage(char* path, int width, int height) override;
    bool sendDefaultHeadImage(bool enable) override;
    bool setMicRNNNoiseSuppress(bool enable) override;
    void registerFaceDetectedCallback(CodeCallback callback) override;
    void setVideoFrame(int width, int height) override;
    void initDeviceSdk(RoomConfig& config, ResultCallback callback, std::string uploadPath) override;
    void releaseDeviceSdk(ResultCallback callback) override;
    void startRecordAudio(bool bTest, std::string audioPath, ResultCallback callback) override;
    void stopRecordAudio(CodeCallback callback) override;
    void changeMicMasterVolume(const char* guid, int vol) override;
    int getMicMasterVolume(const char* guid) override;
    void startPlayAudio(std::string audioPath, bool repeat_play, ResultCallback callback) override;
    void stopPlayAudio() override;
    int startAudioListener(AudioDataCallback callback, int samplesPerSec, int channels, int type) override;
    void stopAudioListener(CodeCallback callback) override;
    int startSoundLevelMonitor(SoundLevelCallback callback, int monitorCycleMs) override;
    void stopSoundLevelMonitor(CodeCallback callback) override;
    void captureImage(ResultCallback callback, int width, int height) override;
    void startLinkMic(std::string uId, StreamResultCallback callback) override;
    void stopLinkMic(std::string uId) override;
    bool setFilterProperty(const char* filter, const char* propertyName, char* value) override;
    bool getCameraDriverProperity(YaloCameraDriverProperty property, float& currentValue, float& defaultValue, bool& bAuto, bool& bCurrentAuto) override;
    bool StartRirada(int number, std::string key) override;
    bool StopRirada() override;
    bool RiradaConfig(YaloRiradaType type, float value) override;
    void SetStiker(const char* path) override;
    bool CameraSourceAddChromaKey(const char* path) override;
    bool CameraSourceRemoveChromaKey() override;
    bool AddSlogan(const char* data, float x, float y, float w, float h) override;
    bool removeSlogan() override;
    void changeSloganText(const char* text) override;
    void startPreviewWithNoCamera(ResultCallback callback) override;
    void startPlayVideoFile(const char* path) override;
    void stopPlayVideoFile() override;
    void windowCapture(void* hwnd, bool show, int x, int y, int width, int height) override;
    bool getDefaultSpkVolumn(int* volume) override;
    void setDefaultSpkVolumn(int volume) override;
    void SpeakVolumnStartMonitor(CodeCallback callback) override;
    void SpeakVolumnStopMonitor() override;
    void startRecordMp4(char* path, ResultCallback callback) override;
    void stopRecordMp4(RecordStopCallback callback) override;
    void pauseRecordMp4(ResultCallback callback) override;
    void continueRecordMp4(ResultCallback callback) override;
    int recordMediaSideInfo(const unsigned char* data, int len) override;
    void SetColorCircleFilterEnabled(bool enable) override;
    bool AddRender(std::string uId, void* canvas) override;
    bool DelRender(std::string uId, void* canvas) override;
    unsigned int GetCurrentTimestamp(std::string uId) override;

    // The process-wide engine, made on the first call from any thread; it is
    // never destroyed. A construction that throws leaves no engine behind,
    // so the next call tries again.
    static YaloMediaEngineImpl* getInstance();
    // The engine if one exists, without making it.
    static YaloMediaEngineImpl* existing();

    // ---- posting ----
    // Posts a closure to workThread; it runs once, in posting order, and is
    // destroyed there.
    void post(std::function<void()> closure);
    // The same after the engine delay of `delayMs` (scaled, see above).
    void postDelayed(std::function<void()> closure, int delayMs);
    // Runs `fn` on workThread and returns its result: served between two
    // closures ahead of the queued ones; at once when called on workThread.
    template <class R, class F>
    R invokeOnWork(F&& fn) {
        return workThread->Invoke<R>(RTC_FROM_HERE, std::forward<F>(fn));
    }
    bool onWorkThread() const { return workThread->IsCurrent(); }
    rtc::Thread* work() { return workThread.get(); }
    rtc::Thread* property() { return propertyThread.get(); }

    // ---- work-thread bodies ----
    // Each runs on workThread, posted by the operation of its name with
    // copies of the operation's values (engine_work.cpp until its feature
    // is built: there it logs its entry line only).
    void initSdk_w(std::string appId, std::string token, uint64_t uId, std::string roomId, UserRole role,
                   RoomConfig config, ResultCallback callback, std::string uploadPath, std::string recordPath);
    void releaseSdk_w(ResultCallback callback);
    void initDeviceSdk_w(RoomConfig config, ResultCallback callback, std::string uploadPath);
    void async_releaseDeviceSdk(ResultCallback callback);
    void publishZegoLianmai_w();
    void async_publishRTC(ResultCallback callback, StreamMode streamMode, bool forward, bool force);
    void async_unPublishRTC(ResultCallback callback);
    void async_publishRTMP_Url(std::string url);
    void async_publishRTMP(ResultCallback callback);
    void async_publishRTMPS(std::list<RtmpPublishConfig> targets);
    void async_unPublishRTMP(ResultCallback callback);
    void async_subscribeStream(std::string uId, void* canvas, StreamMode streamMode, UserRole userRole,
                               StreamResultCallback callback, RtmpPublishConfig::RTMP_QUALITY quality,
                               std::string sessId);
    void async_subscribeRTMP(std::string uId, std::string url, void* canvas);
    void async_unSubscribeStream(std::string uId, std::string sessId);
    void async_subscribeKamo(std::string uId, bool first, bool second, void* canvas);
    void async_unSubscribeKamo(std::string uId);
    void async_muteLocalVideo(bool bMute);
    void async_muteLocalAudio(bool bMute);
    void async_muteRemoteVideo(std::string uId, bool bMute);
    void async_muteRemoteAudio(std::string uId, bool bMute);
    void async_muteAllRemoteVideo(bool bMute);
    void async_muteAllRemoteAudio(bool bMute);
    // The remote mutes of one kind of media (audio or video).
    void muteRemote_w(const std::string& uId, bool bMute, bool audio);
    void muteAllRemote_w(bool bMute, bool audio);
    void async_startVideoTalk(std::string remoteUserId, void* canvas);
    // callTimeMs: wall-clock ms of the call; dot: the link-mic report record.
    void async_stopVideoTalk(std::string remoteUserId, uint64_t callTimeMs, DotStruct dot);
    void async_stopVideoTalkWithoutUnSubscribe(std::string remoteUserId, uint64_t callTimeMs, DotStruct dot);
    void async_startVideoTalkSsp(std::string remoteUserId, StreamResultCallback callback);
    void async_acceptVideoTalk(std::string sessId, ResultCallback callback);
    void async_endVideoTalk(std::string sessId);
    void async_startLinkMic(std::string uId, StreamResultCallback callback);
    void async_stopLinkMic(std::string uId);
    // The completion of endVideoTalk's forwarding change (the RTC stack's
    // thread): logs and reports the end with the stack's code.
    void onEndVideoTalkResult(uint64_t startMs, DotStruct dot, int code, std::string msg);
    // "recordmicend" for uId, up to `attempts` requests, stopping at the first
    // success; a numbered line for each failure. The last request's outcome
    // (0: the recording was stopped).
    int endTalkRecording(const std::string& uId, int attempts);
    // Releases a vendor link-mic session on the caller's thread: the
    // stream's unpublish at the scheduling service, the vendor room, the
    // side-information threads, the host's speaker monitor, the release
    // report and the log upload. DotPoint::release's value.
    int unPublishZegoLianmai();
    void async_startPreview();
    void async_stopPreview();
    void async_startPreviewWithNoCamera();
    void async_switchCamera(std::string camId);
    void async_windowCapture(void* hwnd, bool show, int x, int y, int width, int height);
    void async_AddRender(std::string uId, void* canvas);
    void async_DelRender(std::string uId, void* canvas);
    void async_SetColorCircleFilterEnabled(bool enable);
    void async_startPlayVideoFile(std::string path);
    void async_stopPlayVideoFile();
    void async_setFilterProperty(std::string filter, std::string propertyName, std::string value);
    void async_setCameraDerverProperity(YaloCameraDriverProperty property, float value, bool bAuto);
    void async_StartRirada(int number, std::string key);
    bool sync_StartRirada(int number, std::string key);
    void async_StopRirada();
    bool sync_StopRirada();
    void async_RiradaConfig(YaloRiradaType type, float value);
    void async_SetStiker();  // reads stickerPath()
    void async_CameraSourceAddChromaKey(std::string path);
    void async_CameraSourceRemoveChromaKey();
    void async_AddSlogan(std::string text, float x, float y, float w, float h);
    void async_removeSlogan();
    void async_changeSloganText(std::string text);
    void async_startRecordAudio(bool bTest, std::string audioPath, ResultCallback callback);
    void async_stopRecordAudio(CodeCallback callback);
    void async_startPlayAudio(std::string audioPath, bool repeat, ResultCallback callback);
    void sync_stopPlayAudio();
    void asyncAudioDeviceTask(AudioDataCallback callback, int samplesPerSec, int channels, int type, bool yrtc);
    void async_stopAudioListener(CodeCallback callback);
    void asyncAvEngineTask(SoundLevelCallback callback, int monitorCycleMs);
    // The level callbacks of the outside and the built-in AV engine: each
    // posts (0, level) to the caller's callback on the event thread.
    static void onSoundLevel(const SoundLevelCallback& callback, int level);
    static void onSoundLevelOri(const SoundLevelCallback& callback, int level);
    // The AV engine whose sound-level monitor runs (null: none); the stop
    // goes to it.
    std::atomic<IYaloAVEngine*> soundLevelEngine{nullptr};
    void sync_stopSoundLevelMonitor(CodeCallback callback);
    bool sync_getDefaultSpkVolumn(int* volume);
    void sync_setDefaultSpkVolumn(int volume);
    void async_soundEvent(int code, std::string text);
    void async_startRecordMp4(std::string path, ResultCallback callback);
    void async_stopWithCallback(RecordStopCallback callback);
    void async_pauseRecordMp4(ResultCallback callback);
    void async_continueRecordMp4(ResultCallback callback);

    // ---- retries ----
    // One more RTC publish attempt after 5000 ms; at 36 attempts the series
    // ends: the room is told state 2 and the counter returns to 0.
    void retryPublishYRTC(int streamMode, bool flag);
    // The delayed step of the re-publish: unpublish, then publish again.
    void republishStep(int streamMode, bool forward);

    // ---- publishing (engine_publish.cpp) ----
    // A signed request to the cloud-recording service; true on HTTP 200.
    // outcome (when given): 0 on success, else the HTTP status of the
    // refusal or the transport's error code.
    bool recordRequest(bool is_linkMic, bool recordState, const std::string& uId, const std::string& action,
                       int* outcome = nullptr);
    // The millisecond clock of the recording requests' time stamp (tests
    // set it; empty: the system's tick).
    std::function<uint32_t()> recordClock;
    // Asks for the RTMP push addresses of the own stream and publishes to
    // them; callback hears the RTMPS outcome. False when the request failed.
    bool publishToPushUrls(const ResultCallback& callback);
    // Side information goes in band over the RTC stream.
    void installRtcSideInfoSend();
    // The ZEGO initialisation result of the vendor link-mic: on success the
    // stream is registered and published, else ZEGO is released; the legacy
    // event sink hears failures.
    void onZegoLinkMicInit(int code, std::string text);
    // The result of the legacy publish's video-size switch (logged only).
    static void onVideoSizeResult(int code);
    // The Kamo stream-disconnect listener of the Kamo publish (the RTC
    // stack's thread): code, message and the user of the dropped stream.
    void onKamoDisconnect(int code, std::string text, std::string userId);
    // The folder of the Kamo voice recording: the record file's own folder,
    // separator included, written with "/" (empty when the name has none).
    static std::string voiceRecordFolder(const std::string& recordFileName);
    // The class window of the push-address request: seconds (values above
    // 2e9 are milliseconds); a future begin becomes now, an end past or more
    // than an hour ahead becomes now + 3600.
    static void classWindow(int64_t startTime, int64_t endTime, uint64_t nowSec, uint64_t& begin, uint64_t& over);
    // A publish was forced past the server's refusal and not stopped since.
    std::atomic<bool> forcedPublish{false};
    // The subscribe retry: records the stream mode and runs the retry
    // decision, at once when called on workThread, after `delayMs` otherwise.
    // isRetry: a re-subscribe after the stream dropped.
    void retrySubscribeRtc(const std::string& uId, void* canvas, int streamMode, bool isRetry, int delayMs,
                           int quality, StreamResultCallback callback);

    // ---- subscribing (engine_subscribe.cpp) ----
    // Per-user subscribe states; a move to Status_Destory erases the user.
    enum SubscribeState { Status_Subscribing = 0, Status_Subscribed = 1, Status_Dying = 2, Status_Destory = 3 };
    // Asks for the move of uId to `next`; true when granted (and made).
    bool changeSubscribeStatus(const std::string& uId, int next);
    // Repeats the move every 50 ms until granted; false when m_thread_pool
    // stopped first.
    bool waitSubscribeStatus(const std::string& uId, int next);
    // The subscribe-state of uId (-1: none).
    int subscribeState(const std::string& uId);
    // The RTC adapter as m_rtcVideoSource holds it, read under its lock
    // (null when none).
    auto rtcAdapter();
    // Moves a user from the RTC stack to the vendor room; 0.
    int subscribeYrtcToZego(const std::string& uId, void* canvas);
    // The vendor-subscribe watchdog: after `seconds` without a result the
    // play is stopped and the caller hears -3003.
    void subscribeZegoProcess(const std::string& uId, int seconds);
    // The keyed-pool road.
    void subscribeStream_w(const std::string& uId, void* canvas, StreamResultCallback callback, int streamMode,
                           const std::string& sessId, int streamRole, int quality);
    void unSubscribeStream_w(const std::string& uId, const std::string& sessId);
    // The unsubscribe run on the caller's thread (legacy link-mic release).
    void unSubscribeStreamSync(const std::string& uId, const std::string& sessId);
    // The unsubscribe jobs of the vendor link-mic and of a video talk's end.
    void unSubscribeStreamTask(const std::string& uId, bool linkMic);
    // zego: the talk's stream was played by the vendor room.
    void stopVideoTalkTask(const std::string& uId, bool zego = false);
    // Listeners the back ends call (on their own threads).
    void onRtcStreamDisconnect(int code, std::string message, std::string streamId, uint64_t ownUserId, int role);
    static void onRtmpPublishState(int code, std::string text, std::string url);
    static void onRtmpStreamDisconnect(int code, std::string url, std::string streamId);
    void onKamoSubscribeResult(int code, std::string msg, std::string streamId);
    // The vendor room's connection events (reported for a HOST).
    static void onZegoRoomConnection(int code, std::string message, std::string roomId);

private:
    enum class UnsubscribeJob { Rtc, Monitor, Zego, LinkMic, VideoTalk, VideoTalkZego };
    void decideSubscribeRetry(const std::string& uId, void* canvas, int mode, bool isRetry, int quality,
                              StreamResultCallback callback);
    void retrySubscribeRtcTask(const std::string& uId, void* canvas, int mode, int quality,
                               StreamResultCallback callback, bool isRetry);
    void onRetrySubscribeResult(const std::string& uId, void* canvas, int mode, int quality,
                                StreamResultCallback callback, bool isRetry, int code, const std::string& msg,
                                const std::string& streamId);
    // The monitor's subscribe job and its result.
    void subscribeStreamTask(const std::string& uId, void* canvas, int mode);
    void onSubscribeTaskResult(const std::string& uId, void* canvas, int mode, int code, const std::string& msg,
                                  const std::string& streamId);
    void onKeyedSubscribeResult(const std::string& uId, void* canvas, StreamResultCallback callback, int mode,
                                const std::string& sessId, int streamRole, int quality, int code,
                                const std::string& msg, const std::string& streamId);
    // The RTC adapter for a subscribe job of a user still wanted; else null,
    // the user's state left free.
    auto adapterForSubscribe(const std::string& uId);
    // Marks a subscribed user as played by the live room; false without a record.
    bool markPlayedByVendor(const std::string& uId);
    // Plays a stream moved off the RTC stack from its RTMP address.
    void subscribeOverRtmps(const std::string& uId, void* canvas, int quality, StreamResultCallback callback);
    void queueUnsubscribeJob(const std::string& uId, UnsubscribeJob kind);
    void unsubscribeBody(const std::string& uId, const std::string& sessId, bool sync);
    static void reportUnsubscribe(const std::string& uId, const std::string& sessId, uint64_t start);

public:
    // Starts `wait` on a detached thread of its own.
    void startDetached(std::function<void()> wait);

    // ---- camera-driver properties (coalesced through propertyThread) ----
    // The legacy asynchronous write: hands the write to propertyThread; a
    // write arriving while another runs waits in cameraPropertyMap, where a
    // newer value of the same property replaces it.
    bool setCameraDerverProperityAsync(YaloCameraDriverProperty property, float value, bool bAuto) override;
    // Writes one property through the AV engine; tests replace it.
    using PropertyWriter = std::function<bool(int property, float value, bool bAuto)>;
    void setCameraPropertyWriter(PropertyWriter writer);

    // ---- values stored on callers' threads and read on workThread ----
    // The RTC publish stream id lives in AppData, where its readers find it.
    std::string publishStreamId() const;
    void setPublishStreamId(const std::string& id);
    std::string stickerPath() const;
    void setStickerPath(const std::string& path);
    std::string nativeSspCoName() const;
    void setNativeSspCoName(const std::string& name);

    std::atomic<uint32_t> userId{0};
    std::atomic<bool> bSupportObs{true};   // the outside AV engine is current
    std::atomic<bool> openObs{true};
    std::atomic<int> m_userRole{AUDIENCE};
    std::atomic<int> publishRetryCount{0};
    std::atomic<bool> sdkRunning{false};
    std::atomic<bool> workThreadStarted{false};
    std::atomic<bool> useRoi{false};
    std::atomic<bool> isPublishing{false};
    std::atomic<bool> cameraPropertyPending{false};

    // Server configuration copied in by the start-up.
    std::string zegoAppId;
    std::string zegoToken;
    bool isPush = true;
    bool useYrtc1_1 = false;
    bool longTermRef = false;
    int ltrRecoverPeriod = 10;
    int frameSpaceBreak = 250;

    // Microphones found by the engine's own audio initialisation.
    struct MicInfo {
        wchar_t name[256] = {};
        wchar_t id[256] = {};
        YALOMicState state = YALOMicState_Unknown;
    };
    std::vector<MicInfo> micInfos;
    std::atomic<void*> previewRender{nullptr};

    // Per-user subscribe bookkeeping.
    std::map<std::string, SubscribeStatus> m_uid_info_maps;
    std::mutex uidInfoMutex;
    std::map<std::string, int> subscribeStateMap;
    std::mutex subscribeStateMutex;

    YaloThreadPool m_thread_pool;
    YaloThreadPool2 threadPool2;
    std::unique_ptr<PubConfig> rtmpSdkConfig;
    std::unique_ptr<YaloVideoTrans> videoTrans;  // made by the constructor, never null after it
    std::atomic<bool> lianmaiActive{false};
    std::atomic<bool> zegoLianmaiActive{false};

    // ---- audio (engine_audio.cpp) ----
    // The RTC provider serves the room: the room configuration's useYaloRtc
    // or the provider name "yrtc".
    bool rtcProviderInUse() const;
    // Builds the engine's own audio path for the voice test: the audio
    // processing and the audio device module (a previous module is
    // terminated first). False, with one log line, on any failure.
    bool initAudio();
    // The camera is shown by muteLocalVideo (cleared by the start-up).
    std::atomic<bool> cameraOpen{false};
    // The voice test's frame queue (null: no voice test) and the period of
    // its peak reports in ms; the peak text goes to the legacy event sink
    // every period / 10 capture callbacks.
    std::atomic<rtc::BufferQueue*> voiceQueue{nullptr};
    std::atomic<int> peakReportMs{500};
    // Creates the audio device module of initAudio (tests replace it).
    std::function<rtc::scoped_refptr<webrtc::AudioDeviceModule>()> audioDeviceFactory;
    // The settings controls of initAudio's audio processing (tests wrap
    // them to watch or fail the steps; empty: the module's own).
    std::function<std::unique_ptr<voice::ProcessingControls>(webrtc::AudioProcessing*)> processingControls;
    // The index in micInfos of the voice test's microphone (-1: none).
    std::atomic<int> selectedMic{-1};

    // ---- start-up and release (engine_startup.cpp) ----
    // Asks the service for the room's server configuration, deciphers and
    // reads it; on success fills coName, sspAppId and sspToken and the
    // engine's switches. A failure calls onFailure once with (code, text).
    bool requestSspInfo(std::string& coName, std::string& sspAppId, std::string& sspToken,
                        const std::function<void(int, std::string)>& onFailure);
    // The query of the server-configuration request for the current identity.
    static std::string sspQuery();
    // Queues prefix + text into the start-up's log sink, when one exists;
    // safe against the release deleting the sink at the same moment.
    void logToSink(const char* prefix, const char* text);
    // The provider name of the running room ("yrtc", "zego" or the reply's).
    std::string sspCoName() const;
    // The provider name the room's server configuration chose (start-up
    // writes it; a test may too).
    void setSspCoName(const std::string& name) { sspCoName_ = name; }
    // The RTC adapter of the running room (null when none). Shared: a thread
    // that took it keeps it alive for its call while the Kamo publish
    // replaces it. Read it through rtcSource(); written under rtcSourceMutex_.
    std::shared_ptr<YRtcExtVideoSource> m_rtcVideoSource;
    std::shared_ptr<YRtcExtVideoSource> rtcSource();
    // The RTMP adapter of the RTMP and RTC_RTMP rooms (null when none).
    YRtmpExtVideoSource* m_rtmpVideoSource = nullptr;
    std::atomic<bool> zegoStarted{false};
    // A publish registered its stream with the scheduling service; the
    // release asks the service to delete it.
    std::atomic<bool> streamPublished{false};

    // ---- task pools ----
    // Starts both subscribe pools with 18 workers each (a running pool is
    // restarted: its waiting tasks are dropped); the SDK start calls it.
    void startTaskPools();
    // Lets running jobs finish and drops the waiting ones (the release).
    void stopTaskPools();

    // ---- identity of the running room (written by the start-up) ----
    void setIdentity(const std::string& appId, const std::string& token, const std::string& roomId);
    std::string roomId() const;
    std::string appId() const;
    std::string token() const;  // a secret: never log it in clear
    // The session id of a video talk: the room id and the 32-bit millisecond
    // clock, nothing between them.
    std::string makeTalkSessionId() const;

    // ---- state of the work thread's bodies ----
    std::string recordPath;  // folder of local recordings
    std::string sId;         // sId of the last server-configuration reply
    // The running preview's handle in the AV engine (work thread only); a
    // preview whose handle is replaced is stopped first.
    void* previewHandle = nullptr;
    void replacePreviewHandle(IYaloAVEngine* engine, void* handle);
    // The outside AV engine as the preview, camera and effect operations
    // reach it; tests replace it (an answer of null: the library has none).
    std::function<IYaloAVEngine*()> outsideAvEngine;
    IYaloAVEngine* outsideEngine();
    // The engine of the preview operations: the outside one while it is
    // current, else the built-in one.
    IYaloAVEngine* previewEngine();
    std::atomic<bool> zegoInitialized{false};
    std::atomic<bool> zegoLinkMicActive{false};
    std::atomic<bool> voiceTestRunning{false};
    // The side-information sender and the process-wide receiver.
    MediaInfoSender mediaInfoSender;
    MediaInfoReceiver* mediaInfoReceiver = nullptr;
    // The file log sink of the start-up (not owned here until the start-up makes one).
    std::atomic<MyLogSink*> logSink{nullptr};
    // Microphone-enhancement name keys switched off before the legacy publish.
    std::vector<std::wstring> enhanceCloseNameKeyList;
    // The engine's own audio device module (voice test) and its noise suppression.
    rtc::scoped_refptr<webrtc::AudioDeviceModule> m_pAudioDevice;
    std::unique_ptr<webrtc::AudioProcessing> audioProcessing;
    webrtc::PushResampler<int16_t> captureResampler;
    webrtc::PushResampler<int16_t> playoutResampler;
    webrtc::AudioFrame captureFrame;
    webrtc::AudioFrame playoutFrame;
    uint8_t audioScratch[4096];
    // The legacy link-mic (caller's thread, but for the active flags).
    int m_lianmaiState = 0;  // 0: disconnected
    std::string lianmaiStreamId;
    int zegoLianmaiState = 0;   // 0: disconnected
    uint32_t zegoCalledUid = 0;  // the partner played through the live room; 0: none
    // The live-room link-mic's start-up on the work thread, its publish
    // result, and the partner's play with its sound mixed into the publish.
    void onPublishZegoLianmaiEvent(int code, std::string text);
    void subscribeZegoLianmai(uint32_t uid, uint64_t hwnd);
    void unSubscribeZegoLianmai(uint32_t uid);
    // The stored legacy publish record's mode: 0 CDN, 1 server.
    int legacySdkMode() const;
    bool linkMicTipsMode() const;
    void linkMicTips(const std::string& text);
    std::atomic<uint8_t> publishStarted{0};
    std::atomic<bool> m_bStartFailed{false};
    int outputWidth = 0;
    int outputHeight = 0;

    // ---- the legacy publish (engine_legacy_publish.cpp) ----
    // A CDN or server publish is running (set only once one started).
    std::atomic<bool> m_publishRunning{false};
    // The last startPublish took the tips ("byway") mode.
    std::atomic<bool> m_bywayMode{false};
    // The output size of a publish record (1280 x 720, 960 x 640 or
    // 960 x 720) into outputWidth and outputHeight; false when its screen or
    // window has no rectangle.
    bool calcOutputSize(PubConfig* cfg);
    // A publish failure for the legacy sink: a stream error while a publish
    // runs, else the error itself.
    void reportPublishFail(int code, const char* text);
    // Legacy audio settings of the Kamo publish.
    std::atomic<bool> legacyAudioProcessing{true};
    std::atomic<bool> legacyStereo{true};
    std::atomic<int> legacyAudioBitrate{64000};  // bit/s

    // The camera view of showCameraById, read by the preview-frame event.
    std::mutex cameraViewLock;
    IYaloVideoPreviewEvent* cameraView = nullptr;

    // ---- captureImage: the pending request, read by the preview-frame event ----
    std::mutex captureMutex;
    std::vector<uint8_t> captureBuffer;  // width x height x 4 of the largest request so far
    int captureWidth = 0;
    int captureHeight = 0;
    ResultCallback captureCallback;
    uint64_t captureRequest = 0;  // numbers the requests: only the current one is answered
    // Takes the pending snapshot from one preview frame: crops and converts
    // under captureMutex, writes the JPEG outside it.
    void takeSnapshot(const uint8_t* argb, int width, int height, int stride);

    // The audio-endpoint watchers, made with the engine and never freed: the
    // device-utility watcher (startAudioDeviceWatch) and the publish watcher
    // (the legacy publish).
    AudioDevWatcher* micWatcher = nullptr;
    AudioDevWatcher* spkWatcher = nullptr;
    // Switches the boost off on the microphones whose names hold a key; 0.
    int closeEnhance();

private:
    YaloMediaEngineImpl();
    bool mainSetCameraDerverProperity(YaloCameraDriverProperty property, float value, bool bAuto) override;
    bool mainCoreAudioGetMicInfo(int index, wchar_t* name, wchar_t* id, YALOMicState* state) override;
    bool deviceSetCameraDerverProperity(YaloCameraDriverProperty property, float value, bool bAuto) override;
    bool deviceCoreAudioGetMicInfo(int index, wchar_t* name, wchar_t* id, YALOMicState* state) override;

    // Never called: the engine lives until the process ends.
    ~YaloMediaEngineImpl() override;
    void initEnhanceCloseNameKeyList();

    // The gate of the operations that need the outside AV engine: logs and
    // returns false while the built-in AV engine is in use.
    bool obsGate(const char* name);
    bool monitorGate(const char* text);

    void deviceNameAndId(bool mic, int index, char* name, char* id);
    void propertyHandOff(int property, float value, bool bAuto);
    void setCameraDerverProperity_w(int property, float value, bool bAuto);
    void clearCameraDerverMap();

    rtc::AsyncInvoker invoker;
    std::unique_ptr<rtc::Thread> workThread;
    std::unique_ptr<rtc::Thread> propertyThread;

    std::mutex speakVolumeMutex;
    CodeCallback speakVolumeCallback;
    // The voice test's peak meter (capture thread only).
    uint16_t voicePeak_ = 0;
    uint32_t voiceCallbacks_ = 0;
    int16_t foldBuffer_[2048];
    int16_t playBuffer_[2048];

    // Texts written on callers' threads and read on the engine's threads.
    LockedText roomId_;
    LockedText appId_;
    LockedText token_;
    LockedText stickerPath_;
    mutable std::mutex valuesMutex_;  // the property writer
    PropertyWriter propertyWriter_;

    // The start-up's log sink: created, registered and deleted under this
    // lock, which the log hooks of the outside libraries also take.
    std::mutex logSinkMutex_;
    void createLogSink(int minSeverity);
    void removeLogSink();
    LockedText sspCoName_;
    void onInitSdkFinished(ResultCallback callback, int code, std::string text);
    void startRtcPath(const std::string& appId, const std::string& token, uint64_t uId, const std::string& roomId,
                      UserRole role, int width, int height);
    void startZegoPath(const std::string& appId, const std::string& token, uint64_t uId, const std::string& roomId,
                       UserRole role, int width, int height, const std::string& sspAppId,
                       const std::string& sspToken);
    void startZegoAfterRtc(UserRole role);
    void onStreamDisconnected(int code, std::string text, std::string streamId);
    IYaloAVEngine* currentAvEngine();
    // The outside AV engine when tried and initOutside succeeds, else the
    // built-in one (null when that fails too); sets bSupportObs.
    IYaloAVEngine* chooseAvEngine(bool tryOutside, const std::function<bool(IYaloAVEngine*)>& initOutside,
                                  int width, int height, int audioChannels);
    // The camera library's and the outside AV engine's lines go to the sink.
    void installLibraryLogHooks();
    void installAudioDeviceLogHook();
    // m_rtcVideoSource and m_rtmpVideoSource are written under this lock (on
    // the work thread; the Kamo publish on its caller's thread), which the
    // side-information sender's thread takes to reach the adapters.
    std::mutex rtcSourceMutex_;
    void setRtcSource(std::shared_ptr<YRtcExtVideoSource> source);
    void deleteRtcSource();
    // Adapters a Kamo publish replaced: the RTC stack's streams may still
    // pull media from them, so they stay until the Kamo streams or the stack
    // are released (under rtcSourceMutex_).
    std::vector<std::shared_ptr<YRtcExtVideoSource>> retiredRtcSources_;
    void dropRetiredRtcSources();
    void startRtmpAdapter(bool listeners);
    void deleteRtmpSource();

    // A value waiting for the running property write; any value, negative
    // ones included, may wait.
    struct PendingProperty {
        bool pending = false;
        float value = 0;
        bool bAuto = false;
    };
    // The identity and room the live-room link-mic replaced; its stop puts
    // them back.
    struct SavedIdentity {
        bool saved = false;
        std::string appId, token, roomText;
        uint64_t userId = 0;
        int role = 0;
        RoomConfig config;
        std::string engineAppId, engineToken, engineRoomId;
        uint32_t engineUserId = 0;
        int engineRole = 0;
    };
    SavedIdentity savedIdentity_;
    void restoreLinkMicIdentity();
    void linkMicSpeakerEcho();
    void linkMicSpeakerNormal();

    std::recursive_mutex propertyMapLock;
    std::map<int, PendingProperty> cameraPropertyMap;
};

}  // namespace yalo
