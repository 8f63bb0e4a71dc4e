// The capture-and-preview engine interface of the media core: it opens the
// camera and the microphone, previews the camera, lists devices and hands
// captured I420 pictures and 16-bit PCM to the sinks that publishing,
// recording and the live-room SDK's external devices attach.
//
// Two implementations exist: the AV engine library (GetIYaloAVEngine) and the
// media core's built-in engine (GetYaloAVEngineOri). The order of the virtual
// operations is the binary interface shared by both: never reorder or insert
// operations. Callers never delete either implementation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#if defined(__GNUC__)
// GCC and Clang keep a symbol with this attribute exported even when the library is built with
// hidden visibility as its default. On other compilers the macro is empty, so the declaration
// itself asks for no export there.
#define YALO_AV_ENGINE_API __attribute__((visibility("default")))
#else
#define YALO_AV_ENGINE_API
#endif

// Captured PCM: |data| holds |bytes| bytes of interleaved 16-bit samples,
// valid only during the call; |timestampNs| is the media core's monotonic
// clock in nanoseconds (millisecond resolution).
class IYaloAudioCaptureEvent {
public:
    // The size counts bytes, not samples: one stereo frame is 2 channels of 2 bytes, so 1920 bytes
    // hold 480 frames. Neither rate nor channel count is passed, so a sink has to know both
    // beforehand. To keep the sound after returning, copy it.
    virtual void OnRecordAudioCallback(const uint8_t* data, int bytes, int64_t timestampNs) = 0;

protected:
    // Being protected, the destructor stops code that holds only this interface from deleting the
    // sink. Ownership stays with whoever made the object.
    virtual ~IYaloAudioCaptureEvent() = default;
};

// A captured I420 picture: planes Y, U, V and their strides, valid only
// during the call.
class IYaloVideoCaptureEvent {
public:
    // Walk each plane row by row with its own stride, since a stride may exceed the visible width.
    // For a 1280x720 picture, Y has 720 rows of 1280 visible bytes, while U and V have 360 rows of
    // 640 each. As parameters the two arrays are plain pointers, so the compiler does not check
    // that they have three entries.
    virtual void OnRecordVideoCallback(const uint8_t* const planes[3], const int strides[3], int64_t timestampNs,
                                       int width, int height) = 0;

protected:
    virtual ~IYaloVideoCaptureEvent() = default;
};

// A preview picture: 32-bit pixels in memory order blue, green, red, alpha;
// |stride| in bytes. Valid only during the call.
class IYaloVideoPreviewEvent {
public:
    // Step from row to row by stride, not by width times 4: a picture 1280 wide uses 5120 bytes of
    // each row and the rest is padding. Read as a little-endian 32-bit number, a pixel is
    // 0xAARRGGBB, which is how the parameter name fits the byte order described above.
    virtual void OnPreviewFrame(const uint8_t* argb, int width, int height, int stride) = 0;

protected:
    virtual ~IYaloVideoPreviewEvent() = default;
};

// Camera events: 0 the first picture arrived, non-zero a camera failure.
class ICameraEventAVEngine {
public:
    // No camera id comes with the code, so one sink given to several ShowCamera calls cannot tell
    // from the report which camera it concerns.
    virtual void CameraInOperationEvent(int code) = 0;

protected:
    virtual ~ICameraEventAVEngine() = default;
};

// Sound-device events: a code and the device id concerned (may be null).
class ISoundEvent {
public:
    // Test the id for null before making a std::string from it, because constructing one from a
    // null pointer is undefined behaviour.
    virtual void SoundInOperationEvent(int code, const char* guid) = 0;

protected:
    virtual ~ISoundEvent() = default;
};

// The speaker volume (0 to 100) whenever it changes, and once at registration.
class ISpeakVolumnEvent {
public:
    // Since one report belongs to the registration itself, the sink must be ready to be called
    // before it is handed to RegSpeakerVolumnMonitor.
    virtual void OnSpeakVolumnEvent(int volume) = 0;

protected:
    virtual ~ISpeakVolumnEvent() = default;
};

// Argument of SetSpeakerStatus.
enum YaloAVEngineSpeakerStatus : int32_t {
    // The values are written out and the underlying type is fixed at 32 bits because the number
    // itself crosses the library boundary. Renumbering an entry would change its meaning for a
    // library built earlier, without any compile or link error.
    Speaker_Echo = 0,
    Speaker_Music = 1,
    Speaker_Normal = 2,
};

// The initialisation record, passed by value (36 bytes, little-endian).
struct InitParams {
    int32_t videoWidth = 0;
    int32_t videoHeight = 0;
    int32_t audioChannels = 2;
    // One byte at offset 12, followed by three bytes of padding, because the next 32-bit field has
    // to start at a multiple of 4, here 16.
    bool reservedFlag = false;
    int32_t captureMode = 3;
    // Held as a plain integer, so the compiler accepts values outside the range; the caller has to
    // keep to it.
    int32_t userRole = 0;  // 0 to 4
    // This field and the next are both floats. Swapping them would leave the record's size
    // unchanged, and only the offset checks below would catch it.
    float silenceDetectionVol = 0.015f;
    float silenceDetectionMaxVol = 0.9f;
    // One byte at offset 32; three bytes of tail padding round the record up to 36. A further bool
    // placed after it would land at offset 33 and leave the size at 36, so the size check alone
    // would not show that the record had changed.
    bool useNewApm = false;
};
// The record crosses a library boundary by value, so both sides must agree on every offset. A
// mismatch would still link and then read wrong fields, so these checks turn it into a build
// error. A changed field needs both libraries rebuilt, not just new numbers here.
static_assert(sizeof(InitParams) == 36, "InitParams is 36 bytes");
static_assert(offsetof(InitParams, videoWidth) == 0, "InitParams layout");
static_assert(offsetof(InitParams, videoHeight) == 4, "InitParams layout");
static_assert(offsetof(InitParams, audioChannels) == 8, "InitParams layout");
static_assert(offsetof(InitParams, reservedFlag) == 12, "InitParams layout");
static_assert(offsetof(InitParams, captureMode) == 16, "InitParams layout");
static_assert(offsetof(InitParams, userRole) == 20, "InitParams layout");
static_assert(offsetof(InitParams, silenceDetectionVol) == 24, "InitParams layout");
static_assert(offsetof(InitParams, silenceDetectionMaxVol) == 28, "InitParams layout");
static_assert(offsetof(InitParams, useNewApm) == 32, "InitParams layout");

// Text overlay rectangle (16 bytes, by value).
struct YaloSloganRect {
    // Position and extent, not two corners: a rectangle from 10 to 110 horizontally has x 10 and
    // width 100. WindowCapture below takes edges instead, so values cannot be carried over
    // unchanged.
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;
};
static_assert(sizeof(YaloSloganRect) == 16, "YaloSloganRect is 16 bytes");

// Preview handles are opaque; a handle from Preview is accepted by StopPreview.
using YaloPreviewHandle = void*;

// A forward declaration is enough because ChangeVideoSource takes only a pointer. Code that fills
// in or reads the record has to include its full definition.
struct PubConfig;  // the legacy publish record (PubConfig.h)

// The trailing numbers give each operation's place in declaration order. Callers compiled against
// this header reach an operation by its place, not its name, so a shifted list still links but
// runs the wrong function.
class IYaloAVEngine {
public:
    // Unlike the sinks' destructors this one is public, so the compiler accepts a delete through
    // the interface; the rule against it rests on the caller. Under the Itanium C++ ABI a virtual
    // destructor fills two table entries, so the numbers here are declaration positions rather
    // than raw table indexes.
    virtual ~IYaloAVEngine() = default;                                                           // 0
    // The record is passed by value, so the caller's own copy may go once the call returns. It
    // carries a role and two silence levels that Init has no parameters for.
    virtual bool InitEx(InitParams params) = 0;                                                   // 1
    // The argument order differs from InitParams: captureMode comes before reservedFlag here and
    // after it in the record. int and bool convert into each other silently, so arguments copied
    // in the record's order would compile and arrive swapped.
    virtual bool Init(int width, int height, int audioChannels, int captureMode, bool reservedFlag,
                      bool useNewApm) = 0;                                                        // 2
    virtual bool UnInit() = 0;                                                                    // 3
    // Holds its place in the table even though the name says nothing. Removing it would move
    // SetSpeakerMonitor from 5 to 4 and shift everything after it.
    virtual void Reserved4() = 0;                                                                 // 4
    virtual void SetSpeakerMonitor(bool on, float volume) = 0;                                    // 5
    virtual void EnableHDCapture(bool enable) = 0;                                                // 6
    virtual void SetColorCircleFilterEnabled(bool enable) = 0;                                    // 7
    virtual void SetAudioAndVideoSync(bool enable) = 0;                                           // 8
    // Three start and stop pairs share these sink types: this one, the pair ending in 2 and the
    // LinkMic pair. A stop takes no argument, so only its name ties it to its start. Sinks are
    // passed as raw pointers and have to outlive the capture they serve.
    virtual bool AVCaptureStart(IYaloAudioCaptureEvent* audio, IYaloVideoCaptureEvent* video) = 0;  // 9
    virtual void AVCaptureStop() = 0;                                                             // 10
    virtual bool AVCaptureStart2(IYaloAudioCaptureEvent* audio, IYaloVideoCaptureEvent* video) = 0;  // 11
    virtual void AVCaptureStop2() = 0;                                                            // 12
    virtual bool LinkMicCaptureStart(IYaloAudioCaptureEvent* audio, IYaloVideoCaptureEvent* video) = 0;  // 13
    virtual void LinkMicCaptureStop() = 0;                                                        // 14
    // Device lists: name and id buffers of 512 bytes; 0 when filled.
    virtual int GetMicCount() = 0;                                                                // 15
    // No buffer length is passed, so anything shorter than 512 bytes can be overrun. The count
    // comes from a separate call and devices may vanish in between; use the buffers only when the
    // result is 0. That is the reverse of the bool operations, so do not test it as a truth value.
    virtual int GetMicNameAndId(int index, char* name, char* id) = 0;                             // 16
    virtual int GetMicDefaultNameAndId(char* name, char* id) = 0;                                 // 17
    virtual int GetSpkCount() = 0;                                                                // 18
    virtual int GetSpkNameAndId(int index, char* name, char* id) = 0;                             // 19
    virtual int GetSpkDefaultNameAndId(char* name, char* id) = 0;                                 // 20
    virtual int SwitchMic(const char* micId, ISoundEvent* event) = 0;                             // 21
    virtual int MuteLocalAudio(bool mute) = 0;                                                    // 22
    virtual int Reserved23() = 0;                                                                 // 23
    virtual bool Reserved24(int value) = 0;                                                       // 24
    virtual void ChangeMicMasterVolume(const char* guid, int volume) = 0;                         // 25
    virtual int GetMicMasterVolume(const char* guid) = 0;                                         // 26
    virtual bool SetRoleFlag(bool host) = 0;                                                      // 27
    virtual int GetCaptureAudioLevel() = 0;                                                       // 28
    // The callback outlives this call, so whatever it captures must stay valid until monitoring
    // ends. The layout of std::function is not standardised, so caller and library must be built
    // with compatible standard libraries.
    virtual int StartVolMonitor(std::function<void(int)> callback, int intervalMs) = 0;           // 29
    virtual void StopVolMonitor() = 0;                                                            // 30
    virtual int SetSpeakerStatus(YaloAVEngineSpeakerStatus status) = 0;                           // 31
    virtual bool HasStartMusic() = 0;                                                             // 32
    // The argument's static type picks the overload. A pointer to a class derived from the sink
    // interface comes here, while any other object pointer goes to the render overload. A sink
    // held as void* would therefore be taken for a render target, and a literal nullptr is
    // ambiguous and does not compile.
    virtual YaloPreviewHandle Preview(IYaloVideoPreviewEvent* sink) = 0;                          // 33
    virtual YaloPreviewHandle Preview(void* render) = 0;                                          // 34
    virtual YaloPreviewHandle PreviewToSink(IYaloVideoPreviewEvent* sink) = 0;                    // 35
    virtual YaloPreviewHandle PreviewWithNoCamera(IYaloVideoPreviewEvent* sink) = 0;              // 36
    // The handle type is void*, so the compiler accepts any object pointer; keep the value that
    // the preview call returned.
    virtual int StopPreview(YaloPreviewHandle handle) = 0;                                        // 37
    virtual int GetCameraCount() = 0;                                                             // 38
    virtual int GetCameraNameAndId(int index, char* name, char* id) = 0;                          // 39
    virtual int GetCameraDefaultNameAndId(char* name, char* id) = 0;                              // 40
    virtual int ShowCamera(const char* camId, bool mirror, ICameraEventAVEngine* event) = 0;      // 41
    virtual int CloseCamera(bool close) = 0;                                                      // 42
    // There is no stride parameter, so the rows must follow one another without padding. With
    // 32-bit pixels, a 640x480 picture takes 640 * 480 * 4 = 1228800 bytes.
    virtual int SetNoVideoImage(const uint8_t* argb, int width, int height) = 0;                  // 43
    virtual bool SendDefaultHeadImage(int value) = 0;                                             // 44
    virtual bool SetMicRNNNoiseSuppress(bool enable) = 0;                                         // 45
    virtual void RegisterFaceDetectedCallback(std::function<void(int)> callback) = 0;             // 46
    virtual void ResetVideoSize(std::function<void(int, const char*)> callback, int width, int height) = 0;  // 47
    virtual bool SetFilterProperty(const char* filter, const char* property, const char* value) = 0;  // 48
    // Four separate outputs; set them to known values before the call, since the signature
    // promises nothing about them when the result is false.
    virtual bool GetCameraDriverProperity(int property, float* current, float* defaultValue, bool* automatic,
                                          bool* currentAutomatic) = 0;                            // 49
    virtual bool SetCameraDerverProperity(int property, float value, bool automatic) = 0;         // 50
    // The length belongs to the data that follows it; the folder comes without one and so has to
    // be zero-terminated.
    virtual bool StartRirada(int length, const char* data, const char* folder) = 0;               // 51
    virtual bool StopRirada() = 0;                                                                // 52
    virtual bool RiradaConfig(int type, float value) = 0;                                         // 53
    virtual bool StartFaceDetection(void* callback, int tickMs, bool rectangle) = 0;              // 54
    virtual bool StopFaceDetection() = 0;                                                         // 55
    virtual void SetStiker(const char* path) = 0;                                                 // 56
    virtual bool AddSlogan(const char* text, YaloSloganRect rect) = 0;                            // 57
    virtual bool RemoveSlogan() = 0;                                                              // 58
    virtual void ChangeSloganText(const char* text) = 0;                                          // 59
    virtual bool CameraSourceAddChromaKey(const char* path) = 0;                                  // 60
    virtual bool CameraSourceRemoveChromaKey() = 0;                                               // 61
    virtual bool ShowCameraLogo(const char* file, float x, float y, float width, float height) = 0;  // 62
    virtual bool Reserved63() = 0;                                                                // 63
    virtual bool ShowCameraWaterMark(int value) = 0;                                              // 64
    virtual bool CloseCameraWaterMark() = 0;                                                      // 65
    virtual void SetLogCallback(std::function<void(const char*)> callback) = 0;                   // 66
    virtual void StartPlayVideoFile(const char* path) = 0;                                        // 67
    virtual void StopPlayVideoFile() = 0;                                                         // 68
    // The first two parameters are non-const references, so they need variables: a literal nullptr
    // or true does not compile, and the callee is able to change both. The area is given as four
    // edges.
    virtual void WindowCapture(void*& hwnd, bool& show, int left, int top, int right, int bottom) = 0;  // 69
    virtual bool GetDefaultSpkVolumn(int* volume) = 0;                                            // 70
    virtual void SetDefaultSpkVolumn(int volume) = 0;                                             // 71
    virtual bool GetLocalStatistics(int* captureAudioLevel) = 0;                                  // 72
    // Later volume changes go to the same pointer, so the sink must stay alive well beyond this
    // call.
    virtual void RegSpeakerVolumnMonitor(ISpeakVolumnEvent* event) = 0;                           // 73
    virtual void SetPublishState(void* pubConfig, bool roi) = 0;                                  // 74
    virtual void Reserved75(int value) = 0;                                                       // 75
    virtual void Reserved76() = 0;                                                                // 76
    virtual void SetLegacyOptionA(bool flag) = 0;                                                 // 77
    virtual void SetLegacyOptionB(bool flag) = 0;                                                 // 78
    virtual void ChangeVideoSource(const PubConfig* config) = 0;                                  // 79
    virtual void SetStikerEx(int a, int b, int c, int d, int e) = 0;                              // 80
    virtual void RemoveChromaKeyEx() = 0;                                                         // 81
    virtual void SetLinkMicState(void* hwnd, bool on) = 0;                                        // 82
    // A new operation may only follow this one. Even then, a caller using it with a library built
    // earlier would read past the end of that library's table.
    virtual void Reserved83(int a, int b, int c, int d) = 0;                                      // 83
};

// The AV engine library's process-wide object (never deleted by callers).
extern "C" YALO_AV_ENGINE_API IYaloAVEngine* GetIYaloAVEngine();
