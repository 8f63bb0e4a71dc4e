// The media engine's interface: the one way the live-room plug-ins and the
// flat C API drive the engine. Obtain it with yalo::getYaloMediaEngine(); the
// engine lives until the process ends and is never freed by its callers.
// Most operations return at once and answer later through their callback, on
// the engine's event thread.
#pragma once

#include <cstdint>
#include <list>
#include <string>

#include "YaloMediaEngineTypes.h"

namespace yalo {

// Strings taken by value give the engine its own copy, which matters because an answer can come
// after the caller's variables are gone. Arguments of type const char* carry no such copy.
// Callbacks run on the event thread, so state they share with the caller's threads needs locking
// or handing over. Standard library types in the signatures tie callers to a compatible compiler
// and library.
class IYaloMediaEngine {
public:
    // The configuration is a non-const reference, so it needs a named object and may be changed by
    // the call. Five arguments are plain strings, and the compiler cannot notice two of them
    // swapped. The user id is a number here but text in the operations on remote users.
    virtual void initSdk(std::string appId, std::string token, uint64_t uId, std::string roomId, UserRole role,
                         RoomConfig& config, ResultCallback callback, std::string uploadPath,
                         std::string recordPath) = 0;                                                      // 0
    // The end of the release is told by the callback, so whatever it captures has to survive the
    // return of this call.
    virtual void releaseSdk(ResultCallback callback) = 0;                                                  // 1
    // Two bools stand side by side at the end, so swapping them compiles without a warning; name
    // them at the call site.
    virtual void publishRTC(ResultCallback callback, StreamMode streamMode, std::string streamId, bool forward,
                            bool force) = 0;                                                               // 2
    virtual void unPublishRTC(ResultCallback callback) = 0;                                                // 3
    virtual void publishKamo(bool convert2Rtmp) = 0;                                                       // 4
    virtual void unPublishKamo(bool convert2Rtmp) = 0;                                                     // 5
    // Gives two answers: the bool at once and the callback's result later. A true return is
    // therefore not yet the outcome of the publishing.
    virtual bool publishRTMP_Url(const char* url, ResultCallback callback) = 0;                           // 6
    virtual void publishRTMP(ResultCallback callback) = 0;                                                 // 7
    // The list is copied into the call, so the caller may change or drop its own afterwards.
    // unPublishRTMP names no target, so it offers no way to pick out one entry of the list.
    virtual bool publishRTMPS(std::list<RtmpPublishConfig> targets, ResultCallback callback) = 0;         // 8
    virtual void unPublishRTMP(ResultCallback callback) = 0;                                               // 9
    virtual void unPublishAllStream(ResultCallback callback) = 0;                                          // 10
    virtual void subscribeStream(std::string uId, void* canvas, StreamResultCallback callback, StreamMode streamMode,
                                 std::string sessId, UserRole userRole,
                                 RtmpPublishConfig::RTMP_QUALITY quality) = 0;                             // 11
    virtual bool subscribeRTMP(std::string uId, const char* url, void* canvas, StreamResultCallback callback) = 0;  // 12
    // Both the user id and the session id are needed, so keep the session id that was given to
    // subscribeStream. The user id comes first here, whereas stopVideoTalk takes the session id
    // first; both are strings, so a mix-up compiles.
    virtual void unSubscribeStream(std::string uId, std::string sessId) = 0;                               // 13
    virtual void subscribeKamo(std::string uId, bool first, bool second, void* canvas) = 0;                // 14
    virtual void unSubscribeKamo(std::string uId) = 0;                                                     // 15
    virtual void muteLocalVideo(bool bMute) = 0;                                                           // 16
    virtual void muteLocalAudio(bool bMute) = 0;                                                           // 17
    virtual void muteRemoteVideo(std::string uId, bool bMute) = 0;                                         // 18
    virtual void muteRemoteAudio(std::string uId, bool bMute) = 0;                                         // 19
    virtual void muteAllRemoteVideo(bool bMute) = 0;                                                       // 20
    virtual void muteAllRemoteAudio(bool bMute) = 0;                                                       // 21
    // The string is returned at once, while the progress of the talk comes through the callback.
    // Ending a talk takes a session id, so do not discard the return value. The overload further
    // down differs only in leaving out the canvas.
    virtual std::string startVideoTalk(std::string remoteUserId, void* canvas, StreamResultCallback callback) = 0;  // 22
    virtual void stopVideoTalk(std::string sessId, std::string remoteUserId) = 0;                          // 23
    virtual std::string startVideoTalk(std::string remoteUserId, StreamResultCallback callback) = 0;       // 24
    virtual void stopVideoTalkWithoutUnSubscribe(std::string sessId, std::string remoteUserId) = 0;        // 25
    // Accepting reports back through a callback, while rejecting and ending return nothing and
    // take none, so their callers get no confirmation from the call itself.
    virtual void acceptVideoTalk(std::string sessId, ResultCallback callback) = 0;                         // 26
    virtual void rejectVideoTalk(std::string sessId) = 0;                                                  // 27
    virtual void endVideoTalk(std::string sessId) = 0;                                                     // 28
    virtual void ResetVideoSize(ResultCallback callback, int width, int height) = 0;                       // 29
    virtual void RecoverVideoCustomsize(ResultCallback callback) = 0;                                      // 30
    // startPreview has no target parameter, so the render has to be handed over through this
    // separate call.
    virtual void setPreviewRender(void* render) = 0;                                                       // 31
    virtual void SetAudioAndVideoSync(bool enable) = 0;                                                    // 32
    virtual void startPreview(ResultCallback callback) = 0;                                                // 33
    virtual void stopPreview() = 0;                                                                        // 34
    // The length is explicit because the data may contain zero bytes. For the four bytes 'a', 'b',
    // 0, 'c' it must be 4; strlen would give 2 and cut the message short.
    virtual int sendMediaSideInfo(const unsigned char* data, int len, bool first, bool second) = 0;       // 35
    // The result is written into the caller's object; read it only after a true return, as the
    // signature does not say what it holds otherwise.
    virtual bool getLocalStreamStatistics(StreamStatistics& stats) = 0;                                    // 36
    virtual bool getRemoteStreamStatistics(std::string uId, StreamStatistics& stats) = 0;                 // 37
    virtual void switchCamera(std::string camId) = 0;                                                      // 38
    virtual void switchMic(std::string micId) = 0;                                                         // 39
    virtual void switchSpeaker(std::string spkId) = 0;                                                     // 40
    virtual void mixAudioFrameSpk(bool enable) = 0;                                                        // 41
    virtual std::string getVersion() = 0;                                                                  // 42
    // Takes the path of a picture, whereas SetNoVideoImage of IYaloAVEngine takes the pixels
    // themselves. The path is a non-const pointer, so a string literal does not convert to it;
    // pass a writable, zero-terminated buffer.
    virtual bool setNoVideoImage(char* path, int width, int height) = 0;                                   // 43
    virtual bool sendDefaultHeadImage(bool enable) = 0;                                                    // 44
    virtual bool setMicRNNNoiseSuppress(bool enable) = 0;                                                  // 45
    virtual void registerFaceDetectedCallback(CodeCallback callback) = 0;                                  // 46
    virtual void setVideoFrame(int width, int height) = 0;                                                 // 47
    // Asks for no user, token or room, unlike initSdk, and has its own counterpart in
    // releaseDeviceSdk.
    virtual void initDeviceSdk(RoomConfig& config, ResultCallback callback, std::string uploadPath) = 0;  // 48
    virtual void releaseDeviceSdk(ResultCallback callback) = 0;                                            // 49
    // Start and stop answer through different callback types, so one handler object cannot be
    // assumed to fit both.
    virtual void startRecordAudio(bool bTest, std::string audioPath, ResultCallback callback) = 0;        // 50
    virtual void stopRecordAudio(CodeCallback callback) = 0;                                               // 51
    virtual void changeMicMasterVolume(const char* guid, int vol) = 0;                                     // 52
    virtual int getMicMasterVolume(const char* guid) = 0;                                                  // 53
    virtual void startPlayAudio(std::string audioPath, bool repeat_play, ResultCallback callback) = 0;    // 54
    virtual void stopPlayAudio() = 0;                                                                      // 55
    // The int comes back at once and the sound arrives later through the callback. Because
    // stopAudioListener has a callback of its own, keep whatever the data callback uses until that
    // answer has come, not just until the stop call returns.
    virtual int startAudioListener(AudioDataCallback callback, int samplesPerSec, int channels, int type) = 0;  // 56
    virtual void stopAudioListener(CodeCallback callback) = 0;                                             // 57
    // The cycle is in milliseconds: 200 asks for about five reports a second. A slow callback
    // holds up the thread it runs on, so keep its work short.
    virtual int startSoundLevelMonitor(SoundLevelCallback callback, int monitorCycleMs) = 0;              // 58
    virtual void stopSoundLevelMonitor(CodeCallback callback) = 0;                                         // 59
    virtual void captureImage(ResultCallback callback, int width, int height) = 0;                         // 60
    virtual void startLinkMic(std::string uId, StreamResultCallback callback) = 0;                        // 61
    virtual void stopLinkMic(std::string uId) = 0;                                                         // 62
    // Only the value is a non-const pointer. The two names may be string literals, but the value
    // needs a writable buffer even when it is a constant text.
    virtual bool setFilterProperty(const char* filter, const char* propertyName, char* value) = 0;        // 63
    // The outputs are references, so all four need a variable and none can be left out by passing
    // null. The value order is current then default, but the flag order is the automatic flag then
    // its current state, so the two pairs do not run in parallel.
    virtual bool getCameraDriverProperity(YaloCameraDriverProperty property, float& currentValue,
                                          float& defaultValue, bool& bAuto, bool& bCurrentAuto) = 0;       // 64
    virtual bool setCameraDerverProperity(YaloCameraDriverProperty property, float value, bool bAuto) = 0;  // 65
    // There is no folder parameter here, unlike StartRirada of IYaloAVEngine, so a caller of this
    // interface cannot choose one.
    virtual bool StartRirada(int number, std::string key) = 0;                                             // 66
    virtual bool StopRirada() = 0;                                                                         // 67
    virtual bool RiradaConfig(YaloRiradaType type, float value) = 0;                                       // 68
    virtual void SetStiker(const char* path) = 0;                                                          // 69
    virtual bool CameraSourceAddChromaKey(const char* path) = 0;                                           // 70
    virtual bool CameraSourceRemoveChromaKey() = 0;                                                        // 71
    // The four floats follow the field order of YaloSloganRect. changeSloganText carries text
    // only, so a new position can be given only through this call.
    virtual bool AddSlogan(const char* data, float x, float y, float w, float h) = 0;                      // 72
    virtual bool removeSlogan() = 0;                                                                       // 73
    virtual void changeSloganText(const char* text) = 0;                                                   // 74
    virtual void startPreviewWithNoCamera(ResultCallback callback) = 0;                                    // 75
    virtual void startPlayVideoFile(const char* path) = 0;                                                 // 76
    virtual void stopPlayVideoFile() = 0;                                                                  // 77
    // Takes a corner and a size, while WindowCapture of IYaloAVEngine takes edges. An area at x
    // 100, y 50 of 800x600 is left 100, top 50, right 900 and bottom 650 there. Passing the size
    // as right and bottom would describe a smaller area.
    virtual void windowCapture(void* hwnd, bool show, int x, int y, int width, int height) = 0;            // 78
    virtual bool getDefaultSpkVolumn(int* volume) = 0;                                                     // 79
    virtual void setDefaultSpkVolumn(int volume) = 0;                                                      // 80
    virtual void SpeakVolumnStartMonitor(CodeCallback callback) = 0;                                       // 81
    virtual void SpeakVolumnStopMonitor() = 0;                                                             // 82
    virtual void startRecordMp4(char* path, ResultCallback callback) = 0;                                  // 83
    // Has a callback type of its own, apart from the one used to start, pause and continue. Wait
    // for it before opening the file, as the return of this call does not say that writing has
    // ended.
    virtual void stopRecordMp4(RecordStopCallback callback) = 0;                                           // 84
    virtual void pauseRecordMp4(ResultCallback callback) = 0;                                              // 85
    virtual void continueRecordMp4(ResultCallback callback) = 0;                                           // 86
    virtual int recordMediaSideInfo(const unsigned char* data, int len) = 0;                               // 87
    virtual void SetColorCircleFilterEnabled(bool enable) = 0;                                             // 88
    // A render is named by the user and the canvas together, so DelRender needs the same pair. The
    // canvas is a raw pointer and has to stay valid until it is removed.
    virtual bool AddRender(std::string uId, void* canvas) = 0;                                             // 89
    virtual bool DelRender(std::string uId, void* canvas) = 0;                                             // 90
    // An unsigned int is 32 bits on common platforms and wraps around. Take differences in
    // unsigned arithmetic: from 4294967290 to 5 is 11, while a plain greater-than test would call
    // the later value older.
    virtual unsigned int GetCurrentTimestamp(std::string uId) = 0;                                         // 91
    // Uses wide characters, unlike the other device calls, and no buffer length is passed. wchar_t
    // is 2 bytes on Windows and 4 on Linux and macOS, so a buffer of 512 bytes holds 256
    // characters on the first and 128 on the others.
    virtual bool CoreAudioGetMicInfo(int index, wchar_t* name, wchar_t* id, YALOMicState* state) = 0;      // 92

protected:
    // Protected, so deleting the engine through this interface does not compile; the ownership
    // rule is enforced here, not merely stated.
    virtual ~IYaloMediaEngine() = default;
};

// The process-wide engine, made on the first call (from any thread).
YALO_MEDIA_CORE_API IYaloMediaEngine* getYaloMediaEngine();

// The application's hook for every line the media core's log sink writes;
// replaces the previous hook, an empty function removes it.
YALO_MEDIA_CORE_API void setLogSink(std::function<void(const char*)> hook);

// One device of the device lists.
struct DeviceInfo {
    // Id first, then name, whereas the getters of IYaloAVEngine take name first, then id. Filling
    // an entry directly therefore needs the arguments name, id, and a swap would compile. Both
    // arrays match the 512 bytes those getters expect, leaving 511 for text beside the terminator.
    char id[512];    // zero-terminated
    char name[512];  // zero-terminated
};
// Callers step through a returned list by this size: entry 2 starts at byte 2048. A different size
// on either side would make every entry after the first read from the wrong place.
static_assert(sizeof(DeviceInfo) == 1024, "DeviceInfo layout");

// The device lists and defaults, queried on the engine's work thread (the
// engine is made first when it does not exist). A returned list stays
// readable until the next-but-one query of the same kind, so a caller still
// reading it while another thread asks once more reads valid memory; the
// caller must not free it. A count of 0 or less gives no list.
YALO_MEDIA_CORE_API DeviceInfo* getCameraList(int* count);
// With three queries in a row, the first list is still readable after the second and may go with
// the third. Copy the entries that are needed for longer. Camera or speaker queries do not count
// towards this.
YALO_MEDIA_CORE_API DeviceInfo* getMicList(int* count);
YALO_MEDIA_CORE_API DeviceInfo* getSpkList(int* count);
// Returned by value, so the caller owns the text and the lifetime rule of the lists does not
// apply. The answer is the return value, so the caller waits until the work thread has produced
// it.
YALO_MEDIA_CORE_API std::string getDefaultCamera();
YALO_MEDIA_CORE_API std::string getDefaultMic();
YALO_MEDIA_CORE_API std::string getDefaultSpk();

}  // namespace yalo
