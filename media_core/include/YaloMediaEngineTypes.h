// Types that cross the media engine's interface: the room configuration the
// application hands to the engine's start-up, the enumerations it carries with
// their log texts, and the application's receiver interfaces the record points
// to. The application implements the receivers; the media core only calls
// them, from its own threads.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#if defined(__GNUC__)
#define YALO_MEDIA_CORE_API __attribute__((visibility("default")))
#else
#define YALO_MEDIA_CORE_API
#endif

namespace yalo {

enum UserRole : int32_t { HOST = 0, AUDIENCE = 1, MONITOR = 2, WHITEBOARD = 3 };

enum VideoProfile : int32_t {
    VideoProfile_Default = 0,
    VideoProfile_120_90p = 1,
    VideoProfile_176_144p = 2,
    VideoProfile_240_180p = 3,
    VideoProfile_320_240p = 4,
    VideoProfile_480_360p = 5,
    VideoProfile_640_480p = 6,
    VideoProfile_1280_720p = 7,
    VideoProfile_1920_1080p = 8,
    VideoProfile_Customize = 9,  // size from customizeWidth x customizeHeight
};

enum AudioProfile : int32_t {
    AudioProfile_Default = 0,
    AudioProfile_8000 = 1,
    AudioProfile_16000 = 2,
    AudioProfile_32000 = 3,
    AudioProfile_44100 = 4,
    AudioProfile_48000 = 5,
};

enum RoomMode : int32_t { RTC = 0, RTC_LIVE = 1, RTC_RTMP = 2, RTMP = 3 };

enum VideoPixelFormat : int32_t {
    PIXEL_FORMAT_UNKNOWN = 0,
    PIXEL_FORMAT_I420 = 1,
    PIXEL_FORMAT_NV12 = 2,
    PIXEL_FORMAT_NV21 = 3,
    PIXEL_FORMAT_BGRA32 = 4,
    PIXEL_FORMAT_RGBA32 = 5,
    PIXEL_FORMAT_ARGB32 = 6,
    PIXEL_FORMAT_ABGR32 = 7,
    PIXEL_FORMAT_I422 = 8,
    PIXEL_FORMAT_AVC_AVCC = 9,
    PIXEL_FORMAT_AVC_ANNEXB = 10,
    PIXEL_FORMAT_RGB32 = 11,
};

// Log texts of the enumerations; a value outside its table gives the
// enumeration's own name ("AudioProfile", "RoomMode", ...).
YALO_MEDIA_CORE_API std::string audioProfileToString(AudioProfile value);
YALO_MEDIA_CORE_API std::string roomModeToString(RoomMode value);
YALO_MEDIA_CORE_API std::string videoPixelFormatToString(VideoPixelFormat value);
YALO_MEDIA_CORE_API std::string videoProfileToString(VideoProfile value);

// Room events. Every operation may arrive on any of the media core's threads.
class RoomEventHandler {
public:
    virtual void onWarning(int /*code*/, const char* /*text*/) {}
    virtual void onError(int /*code*/, const char* /*text*/) {}
    virtual void onCameraEvent(int /*code*/, const char* /*text*/) {}
    // A sound-device event of the AV engine: its code and the device id.
    virtual void onSoundEvent(int /*code*/, const char* /*guid*/) {}
    virtual void onMediaInfo(const char* /*streamId*/, const char* /*data*/, int /*length*/, int /*messageId*/) {}
    // 0 connection temporarily broken, 1 reconnected, 2 disconnected.
    virtual void onRoomStateChange(int /*state*/) {}
    virtual void onKickOut(int /*reason*/, const char* /*roomId*/) {}

protected:
    virtual ~RoomEventHandler() = default;
};

// Answers of the engine's operations; code 0 with "success" is success.
using ResultCallback = std::function<void(int code, std::string msg)>;
using StreamResultCallback = std::function<void(int code, std::string msg, std::string uId)>;
using CodeCallback = std::function<void(int code)>;
using SoundLevelCallback = std::function<void(int, int)>;
using AudioDataCallback = std::function<void(int, int, int, char* data, int length)>;
using RecordStopCallback = std::function<void(int code, int, std::string)>;

// Logged as "LIVE" for every value other than MEETING.
enum StreamMode : int32_t { LIVE = 0, MEETING = 1 };

// A camera-driver property, passed through to the AV engine unchanged.
enum YaloCameraDriverProperty : int32_t {
    CameraDriver_Brightness = 0,
    CameraDriver_Contrast = 1,
    CameraDriver_Hue = 2,
    CameraDriver_Saturation = 3,
    CameraDriver_Sharpness = 4,
    CameraDriver_Gamma = 5,
    CameraDriver_WhiteBalance = 6,
    CameraDriver_BacklightCompensation = 7,
    CameraDriver_Gain = 8,
    CameraDriver_Exposure = 9,
};

// A beauty-filter setting, passed through to the AV engine unchanged.
enum YaloRiradaType : int32_t {
    Rirada_Whiten = 0,
    Rirada_Smooth = 1,
    Rirada_Redden = 2,
    Rirada_ShrinkFace = 3,
    Rirada_EnlargeEye = 4,
};

// One RTMP publish target, copied whole.
struct RtmpPublishConfig {
    enum RTMP_QUALITY : int32_t { QUALITY_DEFAULT = 0, QUALITY_FULL_HD = 1, QUALITY_HD = 2, QUALITY_SD = 3 };
    int32_t width = 0;
    int32_t height = 0;
    char url[512] = {};
    RTMP_QUALITY quality = QUALITY_DEFAULT;
};

// One stream's statistics, local (published) or remote. Fields a source does
// not measure hold -1.
struct StreamStatistics {
    int32_t pktLost = 0;
    int32_t audioPktLost = 0;
    int32_t rtt = 0;
    int32_t fps = 0;
    int32_t sendVideoViewFps = 0;   // local stream: captured
    int32_t sendVideoMediaFps = 0;  // local stream: encoded
    int32_t recvVideoMediaFps = 0;  // remote stream: decoded
    int32_t recvVideoViewFps = 0;   // remote stream: rendered
    int32_t audioFps = 0;
    int32_t sendAudioViewFps = 0;
    int32_t sendAudioMediaFps = 0;
    int32_t recvAudioMediaFps = 0;
    int32_t recvAudioViewFps = 0;
    int32_t videoBitrate = 0;
    int32_t audioBitrate = 0;
    double videoBreakRate = 0.0;
    int32_t videoBreakCount = 0;
    std::vector<int32_t> videoBreakTimes;
    double audioBreakRate = 0.0;
    int32_t quality = 0;
    int32_t delay = 0;
    int32_t p2pDelay = 0;
    int32_t audioJitter = 0;
    int32_t videoJitter = 0;
    float audioVol = 0.0f;  // 0.0 to 1.0
    bool reportEnabled = true;  // the record may be sent as a statistics report
    int32_t videoDataState = 0; // media state counter of the statistics store
    std::string rtmpStreamIndex;
    std::string rtmpStreamUrl;
};

}  // namespace yalo

// The state of one microphone as the audio endpoint enumeration reports it.
enum YALOMicState : int32_t {
    YALOMicState_Unknown = -1,
    YALOMicState_Active = 1,
    YALOMicState_Disabled = 2,
    YALOMicState_NotPresent = 4,
    YALOMicState_Unplugged = 8,
};

namespace yalo {

// Raw frames for the application; the planes are valid only during the call.
class ExtVideoRender {
public:
    virtual void OnVideoData(const char** planes, const int* planeLengths, const char* streamId, int width,
                             int height, const int* strides, VideoPixelFormat format) = 0;

protected:
    virtual ~ExtVideoRender() = default;
};

// Sound levels and sound-device events.
class SoundEventHandler {
public:
    // source 0 the microphone, 1 the speaker; level 0 to 100.
    virtual void onSoundLevel(int32_t /*source*/, float /*level*/) {}
    virtual void onAudioPlayEnd() {}
    virtual void onSoundError(int32_t /*code*/, const char* /*message*/) {}

protected:
    virtual ~SoundEventHandler() = default;
};

// The application's play-state receiver.
class LivePlayerCallback {
public:
    virtual void onVideoSizeChanged(const char* uid, int width, int height) = 0;
    virtual void onVideoDataStatus(const char* uid, bool hasData) = 0;
    virtual void onPlayStateChange(const char* uid, int state) = 0;

protected:
    virtual ~LivePlayerCallback() = default;
};

// The room configuration. A new record takes the service addresses from the
// deployment's settings (the media core's config.ini, section "sdk", keys of
// the fields' names: msgHttpServer, apiServer, recordStartServer,
// uploadLogServer, dotHttpServer, backupApiServers, ntpServers), else the
// built-in deployment values. Copies are independent; the handlers are not
// owned.
struct YALO_MEDIA_CORE_API RoomConfig {
    RoomConfig();

    void* extVideoSource = nullptr;
    void* extAudioSource = nullptr;
    ExtVideoRender* extVideoRender = nullptr;
    std::string spkId;
    std::string micId;
    std::string camId;
    VideoProfile videoProfile = VideoProfile_320_240p;
    AudioProfile audioProfile = AudioProfile_48000;
    int32_t samplesPerSec = 48000;
    int32_t videoFps = 20;
    int32_t videoBitrate = 300;
    int32_t resetVideoBitrate = 600;
    int32_t keyFramePeriod = 60;
    int32_t audioChannels = 1;
    int32_t audioBitrate = 32;
    RoomEventHandler* eventHandler = nullptr;
    RoomMode roomMode = RTC;
    VideoPixelFormat renderVideoFormat = PIXEL_FORMAT_RGB32;
    LivePlayerCallback* livePlayerCallback = nullptr;
    bool bVideoCrop = false;
    int32_t videoWidth = 320;
    int32_t videoHeight = 240;
    int32_t customizeWidth = 352;
    int32_t customizeHeight = 332;
    std::string msgHttpServer;
    std::string apiServer;
    std::string recordStartServer;
    std::string uploadLogServer;
    std::string dotHttpServer;
    std::string backupApiServers;  // two base URLs joined by ","
    std::string ntpServers;        // two "address:port" entries joined by ","
    SoundEventHandler* soundEventHandler = nullptr;
    std::string extraInfo;
    int64_t StartTime = 1567038600000LL;  // ms since 1970 UTC
    int64_t EndTime = 1567049400000LL;
    int32_t RecordSaveDay = 7;
    bool bTest = false;
    bool bRecord = true;
    bool bMirror = true;
    bool bDeviceTest = false;
    bool bPlaybackRecord = true;
    bool bPrepareLesson = false;
    bool useYaloRtc = false;
    bool bSkipTimeRecord = true;
    bool bNewMediaSideType = false;
    int32_t frameSpaceBreak = 250;
    std::string tag;
    std::string liveroomId;
    bool m_opus_optimization = false;
    int32_t noiseSuppressionMode = 0;

    // The whole record as the 46-line start-up log text.
    std::string toString() const;
};

}  // namespace yalo
