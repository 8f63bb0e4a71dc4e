// Our stand-in for the ZEGO LiveRoom SDK: the calls the media core makes, the
// callback interfaces it implements and the external audio device's C
// functions. The room is simulated in process (see zego_sim_control.h for the
// test controls); every notification runs on a thread the SDK owns.
#pragma once

#include <cstdint>

#if defined(__GNUC__)
// GCC and Clang give marked functions default visibility, so they stay exported when the library
// itself is built with hidden symbols. Other compilers see an empty macro.
#define ZEGO_API __attribute__((visibility("default")))
#else
#define ZEGO_API
#endif

// ---- external video capture interfaces ----
namespace AVE {

// The numbering skips 3. Names shared with EXTERNAL_RENDER::VideoPixelFormat carry the same values
// there, but the two enums are separate types, so passing one as the other takes a cast.
enum VideoPixelFormat { PIXEL_FORMAT_UNKNOWN = 0, PIXEL_FORMAT_I420 = 1, PIXEL_FORMAT_NV12 = 2,
                        PIXEL_FORMAT_BGRA32 = 4, PIXEL_FORMAT_RGBA32 = 5 };

enum VideoBufferType { BUFFER_TYPE_UNKNOWN = 0, BUFFER_TYPE_MEM = 1 };

// A captured frame's description: size, plane strides, rotation, format.
struct VideoCaptureFormat {
    // A default-constructed description has zero sizes and an unknown format, which tells it apart
    // from one a device has filled in.
    int width = 0;
    int height = 0;
    // One entry per plane. A tightly packed 320x240 I420 frame has strides 320, 160, 160 and
    // leaves the fourth at 0.
    int strides[4] = {0, 0, 0, 0};
    int rotation = 0;
    VideoPixelFormat pixel_format = PIXEL_FORMAT_UNKNOWN;
};

// Has no calls of its own. As the second base of VideoCaptureDevice it sits at a different address
// from the device's first base, so convert between them with static_cast or dynamic_cast, never
// through void*.
class SupportsVideoCapture {
public:
    virtual ~SupportsVideoCapture() = default;
};

// The device is the side that pushes: it is given a Client once and then hands it each picture,
// rather than being polled for frames.
class VideoCaptureDeviceBase {
public:
    // The SDK's receiver of captured frames, handed to AllocateAndStart.
    class Client {
    public:
        virtual ~Client() = default;
        // Lets an implementation decide how it is released, so whoever holds a Client pointer need
        // not know how the object was allocated.
        virtual void Destroy() = 0;
        // A single pointer covers all planes, so their offsets follow from the format. In a packed
        // 320x240 I420 frame, U starts at byte 76800, V at 96000, and the length is 115200.
        virtual void OnIncomingCapturedData(const char* data, int length, const VideoCaptureFormat& format,
                                            unsigned long long referenceTime, unsigned int referenceTimeScale) = 0;
    };
    virtual ~VideoCaptureDeviceBase() = default;
    // The device has to remember the client past this call, because StartCapture takes no receiver
    // and frames arrive later.
    virtual void AllocateAndStart(Client* client) = 0;
    virtual void StopAndDeAllocate() = 0;
    virtual int StartCapture() = 0;
    virtual int StopCapture() = 0;
    virtual VideoBufferType SupportBufferType() = 0;
    // The caller casts the result to whatever belongs to the type it asked for, and the compiler
    // cannot check that. An implementation should convert to that exact type before returning,
    // since multiple inheritance can shift the pointer.
    virtual void* GetInterface(VideoBufferType type) = 0;
};

// Everything here and in VideoCaptureDeviceBase is pure virtual apart from the destructors. A
// device must define even the controls it has no use for, or the class stays abstract and a
// factory cannot create it.
class VideoCaptureDevice : public VideoCaptureDeviceBase, public SupportsVideoCapture {
public:
    virtual int SetFrameRate(int framerate) = 0;
    virtual int SetResolution(int width, int height) = 0;
    // The flag is an int. An override written with bool would declare a different function and
    // leave this one undefined.
    virtual int SetFrontCam(int bFront) = 0;
    virtual int SetView(void* view) = 0;
    virtual int SetViewMode(int mode) = 0;
    virtual int SetViewRotation(int rotation) = 0;
    virtual int SetCaptureRotation(int rotation) = 0;
    virtual int StartPreview() = 0;
    virtual int StopPreview() = 0;
    virtual int EnableTorch(bool enable) = 0;
    virtual int TakeSnapshot() = 0;
    virtual int SetPowerlineFreq(unsigned int freq) = 0;
};

// Create and Destroy belong together: a device goes back to the factory that made it instead of
// being deleted by its user, which keeps allocation and release in the same module.
class VideoCaptureFactory {
public:
    virtual ~VideoCaptureFactory() = default;
    virtual VideoCaptureDevice* Create(const char* deviceId) = 0;
    virtual void Destroy(VideoCaptureDevice* device) = 0;
};

}  // namespace AVE

namespace ZEGO {

namespace COMMON {
// The text is stored inside the struct, so a plain copy is independent of the source. The arrays
// start zeroed and must keep a terminating zero: a stream id holds at most 511 characters, and a
// longer one has to be cut by whoever fills it in.
struct ZegoStreamInfo {
    char szUserId[64] = {0};
    char szUserName[256] = {0};
    char szStreamId[512] = {0};
    char szExtraInfo[1024] = {0};
};
// Unlike ZegoStreamInfo this holds only pointers, so copying the struct does not copy the URLs;
// duplicate the strings to keep them. The count says how many entries are valid and must not
// exceed 4.
struct ZegoPublishingStreamInfo {
    const char* rtmpUrls[4] = {nullptr};
    unsigned int uiRtmpURLCount = 0;
};
}  // namespace COMMON

namespace LIVEROOM {

// Reports changes while logged in. Streams that were already there come in the list of
// OnLoginRoom, so a client has to handle both to know the whole room.
enum ZegoStreamUpdateType { StreamAdded = 2001, StreamDeleted = 2002 };

// Handed to the callback by value, so it can be stored without further copying. Anything not
// measured reads as 0.
struct ZegoPublishQuality {
    double fps = 0, vencFps = 0, vcapFps = 0, kbps = 0, afps = 0, akbps = 0;
    int rtt = 0, pktLostRate = 0, quality = 0, width = 0, height = 0;
};

struct ZegoPlayQuality {
    double fps = 0, vdjFps = 0, vdecFps = 0, vrndFps = 0, kbps = 0;
    double afps = 0, adjFps = 0, adecFps = 0, arndFps = 0, akbps = 0;
    double audioBreakRate = 0, videoBreakRate = 0;
    int audioJitter = 0, videoJitter = 0, rtt = 0, pktLostRate = 0, delay = 0, quality = 0, width = 0, height = 0;
};

// Every notification is pure virtual here, whereas the publisher and player interfaces give most
// of theirs empty bodies. Implementations must guard state they share with the threads that call
// the SDK.
class IRoomCallback {
public:
    virtual ~IRoomCallback() = default;
    // Carries the outcome of InitSDK. It is separate from that function's return value: a call can
    // return true and still report an error here.
    virtual void OnInitSDK(int error) = 0;
    // Walk the array by streamCount; no end marker is part of the interface, and a count of 0
    // means there is nothing to read.
    virtual void OnLoginRoom(int errorCode, const char* roomId, const COMMON::ZegoStreamInfo* streams,
                             unsigned int streamCount) = 0;
    virtual void OnLogoutRoom(int errorCode, const char* roomId) = 0;
    virtual void OnKickOut(int reason, const char* roomId) = 0;
    virtual void OnDisconnect(int errorCode, const char* roomId) = 0;
    virtual void OnReconnect(int errorCode, const char* roomId) = 0;
    virtual void OnTempBroken(int errorCode, const char* roomId) = 0;
    // One type applies to the whole array, so additions and removals need separate notifications.
    virtual void OnStreamUpdated(ZegoStreamUpdateType type, COMMON::ZegoStreamInfo* streams,
                                 unsigned int streamCount, const char* roomId) = 0;
    virtual void OnStreamExtraInfoUpdated(COMMON::ZegoStreamInfo* streams, unsigned int streamCount,
                                          const char* roomId) = 0;
    virtual void OnCustomCommand(int errorCode, int requestSeq, const char* roomId) = 0;
    virtual void OnRecvCustomCommand(const char* userId, const char* userName, const char* content,
                                     const char* roomId) = 0;
};

// Only the state update is mandatory. The others do nothing by default, so a signature that
// differs slightly adds a new function and leaves the empty one in use; marking overrides with
// override turns that into a compile error.
class ILivePublisherCallback {
public:
    virtual ~ILivePublisherCallback() = default;
    virtual void OnPublishStateUpdate(int stateCode, const char* streamId,
                                      const COMMON::ZegoPublishingStreamInfo& info) = 0;
    virtual void OnPublishQualityUpdate(const char* /*streamId*/, ZegoPublishQuality /*quality*/) {}
    // Overloaded with and without an index. Overriding just one hides the other from calls made
    // through the derived class, though calls through this interface still reach both.
    virtual void OnCaptureVideoSizeChanged(int /*index*/, int /*width*/, int /*height*/) {}
    virtual void OnCaptureVideoSizeChanged(int /*width*/, int /*height*/) {}
    virtual void OnCaptureVideoFirstFrame(int /*index*/) {}
    virtual void OnCaptureVideoFirstFrame() {}
    // All arguments are pointers the callback can write through, so it can supply sound along with
    // its length, rate and channels. The default body leaves the values as they came.
    virtual void OnAuxCallback(unsigned char* /*data*/, int* /*dataLen*/, int* /*sampleRate*/, int* /*channels*/) {}
};

// Each notification names its stream, which lets one object serve several plays at once.
class ILivePlayerCallback {
public:
    virtual ~ILivePlayerCallback() = default;
    virtual void OnPlayStateUpdate(int stateCode, const char* streamId) = 0;
    virtual void OnPlayQualityUpdate(const char* /*streamId*/, ZegoPlayQuality /*quality*/) {}
    virtual void OnRenderRemoteVideoFirstFrame(const char* /*streamId*/) {}
    virtual void OnVideoSizeChanged(const char* /*streamId*/, int /*width*/, int /*height*/) {}
};

ZEGO_API bool SetUseTestEnv(bool useTestEnv);
ZEGO_API bool SetLogDir(const char* logDir, const char* reserved);
ZEGO_API bool SetLogDirAndSize(const char* logDir, unsigned long long size, const char* subFolder);
ZEGO_API void SetConfig(const char* config);
ZEGO_API bool SetUser(const char* userId, const char* userName);
ZEGO_API const char* GetSDKVersion();
ZEGO_API const char* GetSDKVersion2();
// The pointer is kept for later notifications, so the object has to outlive its registration. The
// same holds for the publisher and player callbacks.
ZEGO_API bool SetRoomCallback(IRoomCallback* callback);
ZEGO_API bool SetLivePublisherCallback(ILivePublisherCallback* callback);
ZEGO_API bool SetLivePlayerCallback(ILivePlayerCallback* callback);
// Sets the period of OnPlayQualityUpdate in milliseconds; the next function does this for
// OnPublishQualityUpdate.
ZEGO_API bool SetPlayQualityMonitorCycle(unsigned int ms);
ZEGO_API bool SetPublishQualityMonitorCycle(unsigned int ms);
// The signature is raw bytes measured by signLength, not a terminated string, and may contain
// zeros. True does not mean the SDK is ready: OnInitSDK brings the result.
ZEGO_API bool InitSDK(unsigned int appId, unsigned char* appSign, int signLength);
ZEGO_API bool UnInitSDK();
ZEGO_API bool LoginRoom(const char* roomId, int role, const char* roomName);
ZEGO_API bool LogoutRoom();

// Capture and encode sizes are set separately, so changing one does not state the other. Calls
// without channelIndex address channel 0.
ZEGO_API bool SetVideoCaptureResolution(int width, int height, int channelIndex = 0);
ZEGO_API bool SetVideoEncodeResolution(int width, int height, int channelIndex = 0);
ZEGO_API bool SetVideoFPS(int fps, int channelIndex = 0);
ZEGO_API bool SetVideoBitrate(int bitrate, int channelIndex = 0);
ZEGO_API bool SetAudioBitrate(int bitrate);
ZEGO_API void SetLatencyMode(int mode);
// The simulated room reads its publish URL during this call, so a URL set afterwards does not
// affect the running publish. Success or failure of the publish itself comes in
// OnPublishStateUpdate.
ZEGO_API bool StartPublishing(const char* title, const char* streamId, int flag, const char* params);
// Here channelIndex has no default, unlike in the preview and video settings, so it must be
// spelled out.
ZEGO_API bool StopPublishing(int flag, const char* msg, int channelIndex);
ZEGO_API bool StartPreview(int channelIndex = 0);
ZEGO_API bool StopPreview(int channelIndex = 0);
ZEGO_API bool SetPreviewView(void* view, int channelIndex = 0);
ZEGO_API bool EnableMic(bool enable);
ZEGO_API float GetCaptureSoundLevel();
ZEGO_API float GetSoundLevel(const char* streamId);

// Played without a window, the stream's pictures go to the external render callback instead,
// provided EnableVideoRender is on for this id.
ZEGO_API bool StartPlayingStream(const char* streamId, void* view, const char* params);
ZEGO_API bool StopPlayingStream(const char* streamId);
// The view comes first here, the reverse of StartPlayingStream.
ZEGO_API bool UpdatePlayView(void* view, const char* streamId);
ZEGO_API bool SetViewMode(int mode, const char* streamId);
ZEGO_API bool EnableAGC(bool enable);
ZEGO_API int ActivateAudioPlayStream(const char* streamId, bool active);
ZEGO_API int ActivateVideoPlayStream(const char* streamId, bool active, int videoLayer = -1);

}  // namespace LIVEROOM

namespace VCAP {
// The factory is used later to create devices and take them back, so it must outlive every device
// it made.
ZEGO_API void SetVideoCaptureFactory(AVE::VideoCaptureFactory* factory, int channelIndex = 0);
}

namespace EXTERNAL_RENDER {

// Compare these as whole values. ANY equals RGB | YUV, but 4 and 5 are further modes rather than
// bit combinations, so testing single bits would misread them.
enum VideoRenderType { VIDEO_RENDER_TYPE_NONE = 0, VIDEO_RENDER_TYPE_RGB = 1, VIDEO_RENDER_TYPE_YUV = 2,
                       VIDEO_RENDER_TYPE_ANY = 3, VIDEO_RENDER_TYPE_EXTERNAL_INTERNAL_RGB = 4,
                       VIDEO_RENDER_TYPE_EXTERNAL_INTERNAL_YUV = 5 };

// Numbered as the media engine's pixel formats (1 I420, 4 BGRA32, 5 RGBA32, 11 RGB32).
enum VideoPixelFormat { PIXEL_FORMAT_UNKNOWN = 0, PIXEL_FORMAT_I420 = 1, PIXEL_FORMAT_NV12 = 2,
                        PIXEL_FORMAT_NV21 = 3, PIXEL_FORMAT_BGRA32 = 4, PIXEL_FORMAT_RGBA32 = 5,
                        PIXEL_FORMAT_ARGB32 = 6, PIXEL_FORMAT_ABGR32 = 7, PIXEL_FORMAT_I422 = 8,
                        // 9 and 10 are not assigned, so a table indexed by format needs 12
                        // entries.
                        PIXEL_FORMAT_RGB32 = 11 };

class IZegoVideoRenderCallback {
public:
    virtual ~IZegoVideoRenderCallback() = default;
    // pData, dataLen and strides are parallel arrays indexed by plane; I420 uses entries 0 to 2.
    // The [4] in the parameter is only a pointer to the compiler, so a shorter array would not be
    // rejected.
    virtual void OnVideoDataCallback(const unsigned char** pData, int* dataLen, const char* streamId, int width,
                                     int height, int strides[4], VideoPixelFormat pixelFormat) = 0;
    virtual void OnVideoDataCallback2(const unsigned char** /*pData*/, int* /*dataLen*/, const char* /*streamId*/, int /*width*/,
                                      int /*height*/, int /*strides*/[4], VideoPixelFormat /*pixelFormat*/) {}
    virtual void OnVideoEncodedFrameCallback(const unsigned char* /*data*/, int /*length*/, const char* /*streamId*/) {}
};

ZEGO_API void SetVideoRenderType(VideoRenderType type);
ZEGO_API void SetVideoRenderCallback(IZegoVideoRenderCallback* callback);
// Works per remote stream, while EnableVideoPreview addresses the local picture by channel.
ZEGO_API bool EnableVideoRender(bool enable, const char* streamId);
ZEGO_API bool EnableVideoPreview(bool enable, int channelIndex = 0);

}  // namespace EXTERNAL_RENDER

namespace MEDIASIDEINFO {
class IZegoMediaSideCallback {
public:
    virtual ~IZegoMediaSideCallback() = default;
    // The buffer begins with a big-endian type word, such as 1001, ahead of the payload. Check
    // dataLen before reading it, because the simulated room can also deliver malformed packets
    // exactly as given.
    virtual void OnRecvMediaSideInfo(const char* streamId, const unsigned char* buf, int dataLen) = 0;
};
ZEGO_API void SetMediaSideFlags(bool start, bool onlyAudioPublish, int mediaInfoType, int seiSendType,
                                int channelIndex);
ZEGO_API void SendMediaSideInfo(const unsigned char* inData, int dataLen, bool packet, int channelIndex = 0);
ZEGO_API void SetMediaSideCallback(IZegoMediaSideCallback* callback);
}  // namespace MEDIASIDEINFO

namespace SOUNDLEVEL {
// The id is a pointer, not stored text, so copy the string if the level is kept.
struct ZegoSoundLevelInfo {
    const char* szStreamId = nullptr;
    float soundLevel = 0;
};
class IZegoSoundLevelCallback {
public:
    virtual ~IZegoSoundLevelCallback() = default;
    // Takes an array with its length, whereas the capture variant below receives a single entry.
    virtual void OnSoundLevelUpdate(ZegoSoundLevelInfo* infos, unsigned int count) = 0;
    virtual void OnCaptureSoundLevelUpdate(ZegoSoundLevelInfo* info) = 0;
};
ZEGO_API bool SetSoundLevelCallback(IZegoSoundLevelCallback* callback);
// Setting the cycle alone brings no callbacks; they come only while the monitor is started.
ZEGO_API bool SetSoundLevelMonitorCycle(unsigned int ms);
ZEGO_API bool StartSoundLevelMonitor();
ZEGO_API bool StopSoundLevelMonitor();
}  // namespace SOUNDLEVEL

namespace MEDIA_RECORDER {
enum ZegoMediaRecordChannelIndex { ZEGO_MEDIA_RECORD_CHN_MAIN = 0, ZEGO_MEDIA_RECORD_CHN_AUX = 1 };
// The values combine as bits: BOTH is AUDIO | VIDEO, so masking with VIDEO is non-zero for 2 and
// 3.
enum ZegoMediaRecordType { ZEGO_MEDIA_RECORD_NONE = 0, ZEGO_MEDIA_RECORD_AUDIO = 1, ZEGO_MEDIA_RECORD_VIDEO = 2,
                           ZEGO_MEDIA_RECORD_BOTH = 3 };
enum ZegoMediaRecordFormat { ZEGO_MEDIA_RECORD_FLV = 1, ZEGO_MEDIA_RECORD_MP4 = 2 };
class IZegoMediaRecordCallback {
public:
    virtual ~IZegoMediaRecordCallback() = default;
    virtual void OnMediaRecord(int errCode, ZegoMediaRecordChannelIndex channelIndex, const char* storagePath) = 0;
    virtual void OnRecordStatusUpdate(ZegoMediaRecordChannelIndex /*channelIndex*/, const char* /*storagePath*/,
                                      unsigned int /*duration*/, unsigned int /*fileSize*/) {}
};
ZEGO_API void SetZegoMediaRecordCallback(IZegoMediaRecordCallback* callback);
// bool and int convert silently, so swapping enableStatusUpdate and interval still compiles.
// Status updates are visible only if OnRecordStatusUpdate is overridden.
ZEGO_API bool StartRecord(ZegoMediaRecordChannelIndex channelIndex, ZegoMediaRecordType recordType,
                          const char* storagePath, bool enableStatusUpdate, int interval,
                          ZegoMediaRecordFormat recordFormat, bool isFragment);
ZEGO_API void StopRecord(ZegoMediaRecordChannelIndex channelIndex);
}  // namespace MEDIA_RECORDER

}  // namespace ZEGO

// ---- the external audio device ----
extern "C" {

// Opaque to callers, who hold only a pointer and go through the functions below, so its layout can
// change without rebuilding them.
struct zego_audio_frame;

enum zego_audio_frame_type { ZEGO_AUDIO_FRAME_TYPE_PCM = 0x1001 };

ZEGO_API void zego_external_audio_device_enable(bool enable);
ZEGO_API bool zego_external_audio_device_set_audio_source(int channelIndex, int source);
ZEGO_API void zego_external_audio_device_start_capture(int channelIndex);
ZEGO_API void zego_external_audio_device_stop_capture(int channelIndex);
// Rendering has no channel index, since playback is one mix of all played sound.
ZEGO_API void zego_external_audio_device_start_render();
ZEGO_API void zego_external_audio_device_stop_render();
// Pushes recorded PCM; false when the frame is incomplete or capture is off.
ZEGO_API bool zego_external_audio_device_on_record_audio_frame(int channelIndex, struct zego_audio_frame* frame);
// Fills the frame's buffer with the mixed playback sound (silence when none).
ZEGO_API bool zego_external_audio_device_on_playback_audio_frame(struct zego_audio_frame* frame);

// Set type, configuration and data before pushing a frame, as an incomplete one is refused.
ZEGO_API struct zego_audio_frame* zego_audio_frame_create();
// Releases the frame only. The sample buffer stays the caller's to free.
ZEGO_API void zego_audio_frame_destroy(struct zego_audio_frame* frame);
ZEGO_API void zego_audio_frame_set_frame_type(struct zego_audio_frame* frame, int type);
// Both numbers are ints, so swapping them compiles. Together with the sample count they fix the
// buffer size: 480 samples of stereo take 480 * 2 * 2 = 1920 bytes, 10 ms at 48000 Hz.
ZEGO_API void zego_audio_frame_set_audio_config(struct zego_audio_frame* frame, int channels, int sampleRate);
// The frame refers to the caller's interleaved 16-bit samples; sampleCount is per channel.
ZEGO_API void zego_audio_frame_set_audio_data(struct zego_audio_frame* frame, unsigned char* samples,
                                              int sampleCount);

}  // extern "C"
