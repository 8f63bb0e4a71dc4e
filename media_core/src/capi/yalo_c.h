// The flat API of the media core: free functions in namespace yalo_c with
// C-compatible arguments, for a native caller that cannot hold the engine's
// objects, strings or function objects. Each function fetches the
// process-wide engine, turns texts into strings, wraps C callback pointers
// and calls one engine operation. The functions keep their C++ names: an
// outside caller resolves them by their decorated symbols.
//
// Conventions: a null text counts as an empty one; a null callback is
// accepted and the result is dropped; returned texts live in a 512-byte
// buffer of their function until its next call; returned device lists belong
// to the library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "IYaloMediaEngine.h"
#include "YaloMediaEngineTypes.h"

#define YALO_C_API __attribute__((visibility("default")))

namespace yalo_c {

// The C callback forms.
typedef void (*ResultCallback)(int code, const char* message);
typedef void (*StreamResultCallback)(int code, const char* message, const char* uId);
typedef void (*CodeCallback)(int value);
typedef void (*SoundLevelCallback)(int first, int second);
typedef void (*RecordStopCallback)(int code, int value, const char* message);
typedef void (*AudioDataCallback)(int, int, int, char* data, int length);
typedef void (*LogLineCallback)(const char* line);

// The room configuration as a plain record the caller fills. Field order and
// the sizes of the non-pointer fields are fixed; pointers take 8 bytes.
struct RoomConfig {
    void* extVideoSource;
    void* extAudioSource;
    yalo::ExtVideoRender* extVideoRender;
    char spkId[512];
    char micId[512];
    char camId[512];
    yalo::VideoProfile videoProfile;
    yalo::AudioProfile audioProfile;
    int32_t samplesPerSec;
    int32_t videoFps;
    int32_t videoBitrate;
    int32_t resetVideoBitrate;
    int32_t keyFramePeriod;
    int32_t audioChannels;
    int32_t audioBitrate;
    yalo::RoomEventHandler* eventHandler;
    yalo::RoomMode roomMode;
    yalo::VideoPixelFormat renderVideoFormat;
    yalo::LivePlayerCallback* livePlayerCallback;
    bool bVideoCrop;
    int32_t videoWidth;
    int32_t videoHeight;
    int32_t customizeWidth;
    int32_t customizeHeight;
    char msgHttpServer[512];
    char apiServer[512];
    char recordStartServer[512];
    char uploadLogServer[512];
    char dotHttpServer[512];
    char backupApiServers[512];
    int32_t reserved;  // not read
    char extraInfo[512];
    int64_t StartTime;  // ms since 1970 UTC
    int64_t EndTime;
    int32_t RecordSaveDay;
    bool bTest;
    bool bRecord;
    bool bMirror;
    bool bDeviceTest;
    bool bPlaybackRecord;
    bool bPrepareLesson;
    bool useYaloRtc;
    char tag[512];
};

static_assert(offsetof(RoomConfig, extAudioSource) == 8, "RoomConfig layout");
static_assert(offsetof(RoomConfig, spkId) == 24, "RoomConfig layout");
static_assert(offsetof(RoomConfig, micId) == 536, "RoomConfig layout");
static_assert(offsetof(RoomConfig, camId) == 1048, "RoomConfig layout");
static_assert(offsetof(RoomConfig, videoProfile) == 1560, "RoomConfig layout");
static_assert(offsetof(RoomConfig, audioBitrate) == 1592, "RoomConfig layout");
static_assert(offsetof(RoomConfig, eventHandler) == 1600, "RoomConfig layout");
static_assert(offsetof(RoomConfig, roomMode) == 1608, "RoomConfig layout");
static_assert(offsetof(RoomConfig, livePlayerCallback) == 1616, "RoomConfig layout");
static_assert(offsetof(RoomConfig, bVideoCrop) == 1624, "RoomConfig layout");
static_assert(offsetof(RoomConfig, videoWidth) == 1628, "RoomConfig layout");
static_assert(offsetof(RoomConfig, customizeHeight) == 1640, "RoomConfig layout");
static_assert(offsetof(RoomConfig, msgHttpServer) == 1644, "RoomConfig layout");
static_assert(offsetof(RoomConfig, apiServer) == 2156, "RoomConfig layout");
static_assert(offsetof(RoomConfig, recordStartServer) == 2668, "RoomConfig layout");
static_assert(offsetof(RoomConfig, uploadLogServer) == 3180, "RoomConfig layout");
static_assert(offsetof(RoomConfig, dotHttpServer) == 3692, "RoomConfig layout");
static_assert(offsetof(RoomConfig, backupApiServers) == 4204, "RoomConfig layout");
static_assert(offsetof(RoomConfig, reserved) == 4716, "RoomConfig layout");
static_assert(offsetof(RoomConfig, extraInfo) == 4720, "RoomConfig layout");
static_assert(offsetof(RoomConfig, StartTime) == 5232, "RoomConfig layout");
static_assert(offsetof(RoomConfig, EndTime) == 5240, "RoomConfig layout");
static_assert(offsetof(RoomConfig, RecordSaveDay) == 5248, "RoomConfig layout");
static_assert(offsetof(RoomConfig, bTest) == 5252, "RoomConfig layout");
static_assert(offsetof(RoomConfig, useYaloRtc) == 5258, "RoomConfig layout");
static_assert(offsetof(RoomConfig, tag) == 5259, "RoomConfig layout");
static_assert(sizeof(RoomConfig) == 5776, "RoomConfig layout");

// One stream's statistics as a plain record.
struct StreamStatistics {
    int32_t pktLost;
    int32_t audioPktLost;
    int32_t rtt;
    int32_t fps;
    int32_t pushVideoViewFps;
    int32_t pushVideoMediaFps;
    int32_t pullVideoMediaFps;
    int32_t pullVideoViewFps;
    int32_t afps;
    int32_t pushAudioViewFps;
    int32_t pushAudioMediaFps;
    int32_t pullAudioMediaFps;
    int32_t pullAudioViewFps;
    int32_t videoBitrate;
    int32_t audioBitrate;
    double videoBreakRate;
    double audioBreakRate;
    int32_t quality;
    int32_t delay;
    int32_t audioJitter;
    int32_t videoJitter;
    float audioVol;
    bool valid;
    int32_t extraValue;
    char rtmp_stream_index[512];
    char rtmp_stream_url[512];
};

static_assert(offsetof(StreamStatistics, audioBitrate) == 56, "StreamStatistics layout");
static_assert(offsetof(StreamStatistics, videoBreakRate) == 64, "StreamStatistics layout");
static_assert(offsetof(StreamStatistics, quality) == 80, "StreamStatistics layout");
static_assert(offsetof(StreamStatistics, audioVol) == 96, "StreamStatistics layout");
static_assert(offsetof(StreamStatistics, valid) == 100, "StreamStatistics layout");
static_assert(offsetof(StreamStatistics, extraValue) == 104, "StreamStatistics layout");
static_assert(offsetof(StreamStatistics, rtmp_stream_index) == 108, "StreamStatistics layout");
static_assert(offsetof(StreamStatistics, rtmp_stream_url) == 620, "StreamStatistics layout");
static_assert(sizeof(StreamStatistics) == 1136, "StreamStatistics layout");

// The sound-level bridge: the one sound-event handler of every room the flat
// API starts. Microphone and speaker levels reach the one C callback, cut to
// whole numbers. Made while the library loads; never freed.
class NodeJsCppCallback : public yalo::SoundEventHandler {
public:
    void onSoundLevel(int32_t source, float level) override;
    void setCallback(CodeCallback callback);
    static NodeJsCppCallback* instance();

private:
    std::mutex mutex_;  // held while the callback is replaced or called
    CodeCallback callback_ = nullptr;
};

// The engine's room record made from the C record (the fields the C record
// does not carry keep their defaults).
yalo::RoomConfig translateRoomConfig(const RoomConfig& config);

// ---- lifecycle, log and version ----
YALO_C_API void initSdk(const char* appId, const char* token, uint64_t userId, const char* roomId,
                        yalo::UserRole role, RoomConfig* config, ResultCallback callback, const char* uploadPath,
                        const char* recordPath);
YALO_C_API void initDeviceSdk(RoomConfig* config, ResultCallback callback, const char* uploadPath);
YALO_C_API void releaseSdk(ResultCallback callback);
YALO_C_API void releaseDeviceSdk(ResultCallback callback);
YALO_C_API void setLogSink(LogLineCallback sink);
YALO_C_API void printMsgToLog(const char* message);
YALO_C_API const char* getVersion();
YALO_C_API void SpeakVolumnStartMonitor(CodeCallback callback);
YALO_C_API void SpeakVolumnStopMonitor();

// ---- devices and lists ----
YALO_C_API yalo::DeviceInfo* getCameraList(int& count);
YALO_C_API yalo::DeviceInfo* getMicList(int& count);
YALO_C_API yalo::DeviceInfo* getSpkList(int& count);
YALO_C_API const char* getDefaultCamera();
YALO_C_API const char* getDefaultMic();
YALO_C_API const char* getDefaultSpk();
YALO_C_API void switchCamera(const char* deviceId);
YALO_C_API void switchMic(const char* deviceId);
YALO_C_API void switchSpeaker(const char* deviceId);
YALO_C_API bool getDefaultSpkVolumn(int* volume);
YALO_C_API void setDefaultSpkVolumn(int volume);
YALO_C_API void changeMicMasterVolume(const char* guid, int volume);
YALO_C_API int getMicMasterVolume(const char* guid);
YALO_C_API bool getCameraDriverProperity(yalo::YaloCameraDriverProperty property, float& currentValue,
                                         float& defaultValue, bool& bAuto, bool& bCurrentAuto);
YALO_C_API bool setCameraDerverProperity(yalo::YaloCameraDriverProperty property, float value, bool bAuto);

// ---- preview and video ----
YALO_C_API void startPreview(ResultCallback callback);
YALO_C_API void startPreviewWithNoCamera(ResultCallback callback);
YALO_C_API void stopPreview();
YALO_C_API void setPreviewRender(void* render);
YALO_C_API void setVideoFrame(int width, int height);
YALO_C_API void ResetVideoSize(ResultCallback callback, int width, int height);
YALO_C_API void RecoverVideoCustomsize(ResultCallback callback);
YALO_C_API void captureImage(ResultCallback callback, int width, int height);
YALO_C_API bool setNoVideoImage(char* image, int width, int height);
YALO_C_API bool sendDefaultHeadImage(bool enable);
YALO_C_API void windowCapture(void* hwnd, bool show);
YALO_C_API void startPlayVideoFile(const char* path);
YALO_C_API void stopPlayVideoFile();
YALO_C_API void registerFaceDetectedCallback(CodeCallback callback);
YALO_C_API void SetAudioAndVideoSync(bool enable);

// ---- publish ----
YALO_C_API void publishRTC(ResultCallback callback, yalo::StreamMode streamMode, const char* streamId, bool forward,
                           bool force);
YALO_C_API void unPublishRTC(ResultCallback callback);
YALO_C_API void publishKamo(bool convert2Rtmp);
YALO_C_API void unPublishKamo(bool convert2Rtmp);
YALO_C_API void publishRTMP(ResultCallback callback);
YALO_C_API bool publishRTMP_Url(const char* url, ResultCallback callback);
YALO_C_API bool publishRTMPS(const yalo::RtmpPublishConfig* targets, int count, ResultCallback callback);
YALO_C_API void unPublishRTMP(ResultCallback callback);
YALO_C_API void unPublishAllStream(ResultCallback callback);
YALO_C_API void mixAudioFrameSpk(bool enable);

// ---- subscribe ----
YALO_C_API void subscribeStream(const char* uId, void* canvas, StreamResultCallback callback,
                                yalo::StreamMode mode, const char* sessId, yalo::UserRole role,
                                yalo::RtmpPublishConfig::RTMP_QUALITY quality);
YALO_C_API bool subscribeRTMP(const char* uId, const char* url, void* canvas, StreamResultCallback callback);
YALO_C_API void unSubscribeStream(const char* uId, const char* sessId);
YALO_C_API void subscribeKamo(const char* streamId, bool first, bool second, void* canvas);
YALO_C_API void unSubscribeKamo(const char* streamId);

// ---- mutes ----
YALO_C_API void muteLocalVideo(bool bMute);
YALO_C_API void muteLocalAudio(bool bMute);
YALO_C_API void muteRemoteVideo(const char* uId, bool bMute);
YALO_C_API void muteRemoteAudio(const char* uId, bool bMute);
YALO_C_API void muteAllRemoteVideo(bool bMute);
YALO_C_API void muteAllRemoteAudio(bool bMute);

// ---- link-mic and video talk ----
YALO_C_API void startLinkMic(const char* uId, StreamResultCallback callback);
YALO_C_API void stopLinkMic(const char* uId);
YALO_C_API const char* startVideoTalk(const char* remoteUserId, void* canvas, StreamResultCallback callback);
YALO_C_API void stopVideoTalk(const char* sessId, const char* remoteUserId);
YALO_C_API void acceptVideoTalk(const char* sessId, ResultCallback callback);
YALO_C_API void rejectVideoTalk(const char* sessId);
YALO_C_API void endVideoTalk(const char* sessId);

// ---- MP4 recording ----
YALO_C_API void startRecordMp4(char* path, ResultCallback callback);
YALO_C_API void stopRecordMp4(RecordStopCallback callback);
YALO_C_API void pauseRecordMp4(ResultCallback callback);
YALO_C_API void continueRecordMp4(ResultCallback callback);
YALO_C_API int recordMediaSideInfo(const unsigned char* data, int length);

// ---- side information ----
YALO_C_API int sendMediaSideInfo(const unsigned char* data, int length, bool first, bool second);
YALO_C_API unsigned int GetCurrentTimestamp(const char* uId);

// ---- effects ----
YALO_C_API bool StartRirada(int length, const char* key);
YALO_C_API bool StopRirada();
YALO_C_API bool RiradaConfig(yalo::YaloRiradaType type, float value);
YALO_C_API void SetStiker(const char* path);
YALO_C_API bool setFilterProperty(const char* filter, const char* propertyName, char* value);
YALO_C_API bool CameraSourceAddChromaKey(const char* path);
YALO_C_API bool CameraSourceRemoveChromaKey();
YALO_C_API bool AddSlogan(const char* data, float x, float y, float w, float h);
YALO_C_API bool removeSlogan();
YALO_C_API void changeSloganText(const char* text);
YALO_C_API void SetColorCircleFilterEnabled(bool enable);

// ---- statistics ----
YALO_C_API bool getLocalStreamStatistics(StreamStatistics& stats);
YALO_C_API bool getRemoteStreamStatistics(const char* uId, StreamStatistics& stats);

// ---- audio, audio tests and sound levels ----
YALO_C_API void startRecordAudio(bool bTest, const char* audioPath, ResultCallback callback);
YALO_C_API void stopRecordAudio(CodeCallback callback);
YALO_C_API void startPlayAudio(const char* audioPath, bool repeat, ResultCallback callback);
YALO_C_API void stopPlayAudio();
YALO_C_API int startAudioListener(AudioDataCallback callback, int samplesPerSec, int channels, int type);
YALO_C_API void stopAudioListener(CodeCallback callback);
YALO_C_API int startSoundLevelMonitor(SoundLevelCallback callback, int monitorCycleMs);
YALO_C_API void stopSoundLevelMonitor(CodeCallback callback);
// False when the voice test started, true when it did not.
YALO_C_API bool startMicTest(const char* device, CodeCallback callback);
YALO_C_API void stopMicTest();

// ---- conversion ----
// 32-bit ARGB (bytes B, G, R, A) to I420, cropped, never rotated.
YALO_C_API void covertToI420(const uint8_t* frame, size_t frameSize, uint8_t* dstY, int strideY, uint8_t* dstU,
                             int strideU, uint8_t* dstV, int strideV, int cropX, int cropY, int srcWidth,
                             int srcHeight, int cropWidth, int cropHeight);

}  // namespace yalo_c
