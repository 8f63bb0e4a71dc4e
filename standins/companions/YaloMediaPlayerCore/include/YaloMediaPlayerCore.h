// The playback core: players that play a media URL or file on a thread of their own,
// hand decoded pictures to a video observer as 32-bit BGRA, play the sound through the
// audio device library and report their progress through yalo::EventCallback. A player
// may be given a map file ("ts,packId" lines) whose pack ids are reported as the media
// position passes each time stamp.
//
// The order of the virtual operations is the library's binary interface: never reorder
// or insert operations. Every call of a callback interface runs on a thread of the core.
#pragma once

#include <cstdint>

#if defined(YALO_MEDIA_PLAYER_CORE_BUILD)
#define YALO_MEDIA_PLAYER_CORE_API __attribute__((visibility("default")))
#else
#define YALO_MEDIA_PLAYER_CORE_API
#endif

namespace yalo {

// Progress of the players. The first argument of every operation is the player id.
class EventCallback {
public:
    virtual void onPrepared(int32_t playerId) = 0;                                   // 0
    virtual void onCompleted(int32_t playerId) = 0;                                  // 1
    virtual void onInterrupted(int32_t playerId) = 0;                                // 2
    virtual void onReserved3(int32_t) {}                                             // 3
    virtual void onReserved4(int32_t) {}                                             // 4
    // Position and duration in milliseconds, about every 500 ms while playing.
    virtual void onProgress(int32_t /*playerId*/, int32_t /*posMs*/, int32_t /*durationMs*/) {}  // 5
    virtual void onReserved6(int32_t, int32_t, int32_t) {}                           // 6
    virtual void onFirstVideo(int32_t playerId, int32_t costMs) = 0;                 // 7
    virtual void onFirstAudio(int32_t playerId, int32_t costMs) = 0;                 // 8
    virtual void onBufferStart(int32_t playerId) = 0;                                // 9
    virtual void onBufferEnd(int32_t playerId, int32_t costMs) = 0;                  // 10
    virtual void onReserved11(int32_t) {}                                            // 11
    virtual void onReserved12(int32_t, int32_t, int32_t) {}                          // 12
    virtual void onReserved13(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {}  // 13
    virtual void onReserved14(int32_t, int32_t, int32_t, int32_t, int32_t) {}        // 14
    // code -1: the media could not be opened (answer to a prepare); other codes: play errors.
    virtual void onError(int32_t playerId, int32_t code, const char* message) = 0;  // 15
    // A map-file pack id whose time stamp the position has passed. posMs is the position
    // at the report, tsMs the map file's time stamp; flag 0 (1 is never sent by this core).
    virtual void onMediaSignal(int32_t playerId, uint32_t packId, int32_t posMs, int32_t tsMs,
                               int32_t flag) = 0;                                    // 16
    // A seek finished: the map file's last pack id at or before the target (0: none) and its time stamp.
    virtual void onSignalSeekCompleted(int32_t playerId, uint32_t packId, uint64_t ts) = 0;  // 17
    virtual void onReserved18(int32_t, int32_t, int32_t) {}                          // 18
    virtual void onReserved19(int32_t, int32_t, int32_t, int32_t) {}                 // 19
    virtual ~EventCallback() = default;                                              // 20
};

// Decoded pictures of one player (set with YP_SetExtVideoObserver).
class VideoRenderEvent {
public:
    // format 0 = BGRA; stride = width * 4; size = width * height * 4 bytes at data, valid
    // only during the call.
    virtual void onVideoFrame(int32_t playerId, int32_t format, int32_t width, int32_t height, int32_t stride,
                              int32_t rotation, int32_t ptsMs, int32_t size, const uint8_t* data) = 0;  // 0
    virtual void onVideoFrameI420(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                                  const uint8_t*) {}                                 // 1
    virtual ~VideoRenderEvent() = default;                                           // 2
};

}  // namespace yalo

// Configuration of SetupPlayerSdk. Field order and defaults as the callers fill them;
// the record keeps its natural layout (pointers are 8 bytes here).
struct PlayerSdkConfig {
    int32_t maxPlayers = 1;          // players that may exist at once (at least 1)
    int32_t reserved0 = 0;
    const char* logPath = nullptr;   // the caller's log folder (this core keeps no log file)
    uint8_t reserved1 = 0;
    uint8_t useWebrtcPlayerAudio = 0;
    int32_t reserved2 = 0;
    const char* serviceUrl = nullptr;
    const char* signalUrl = nullptr;
    const char* uId = nullptr;
    const char* lessonId = nullptr;
    int32_t reserved3[6] = {0, 0, 0, 0, 0, 0};
    int32_t reserved4 = 2;
};

// Options of YP_Prepare.
struct PrepareOption {
    uint8_t bLive = 0;
    uint8_t bHardware = 0;
    uint8_t reserved0 = 1;
    int32_t startPos = 0;  // milliseconds
    int32_t reserved1 = 0;
    int32_t reserved2 = 0;
};

// Player states answered by YP_GetStatus.
enum YPPlayerStatus : int32_t {
    YP_STATUS_IDLE = 0,
    YP_STATUS_PREPARING = 1,
    YP_STATUS_PREPARED = 2,
    YP_STATUS_PLAYING = 3,
    YP_STATUS_PAUSED = 4,
    YP_STATUS_COMPLETED = 5,
    YP_STATUS_STOPPED = 6,
    YP_STATUS_ERROR = 7,
};

extern "C" {

// 0 on success; -1 without a configuration or with maxPlayers below 1, -2 when already set up.
YALO_MEDIA_PLAYER_CORE_API int SetupPlayerSdk(const PlayerSdkConfig* config, const char* appName,
                                              yalo::EventCallback* events);
// Stops and frees every player; the core may be set up again afterwards.
YALO_MEDIA_PLAYER_CORE_API void CleanupPlayerSdk();

// A new player id (from 0), -1 when the core is not set up or maxPlayers players exist.
YALO_MEDIA_PLAYER_CORE_API int YP_DistributePlayer();
YALO_MEDIA_PLAYER_CORE_API void YP_SetExtVideoObserver(int playerId, yalo::VideoRenderEvent* observer, int reserved);
// Starts opening url (a file path, a URL libavformat reads, or "scripted:" followed by
// "duration=ms&width=w&height=h&fps=f&audio=0&fail=1&openDelay=ms&shortFrames=1" for synthetic media). signalFile names
// the map file (may be null or empty). 0 when accepted: prepared or an error (-1)
// follows as an event; -1 for an unknown player, -2 for an empty URL.
YALO_MEDIA_PLAYER_CORE_API int YP_Prepare(int playerId, int reserved, const char* url, const char* signalFile,
                                          const PrepareOption* option);
YALO_MEDIA_PLAYER_CORE_API void YP_Play(int playerId);
YALO_MEDIA_PLAYER_CORE_API void YP_Pause(int playerId);
YALO_MEDIA_PLAYER_CORE_API void YP_Resume(int playerId);
YALO_MEDIA_PLAYER_CORE_API void YP_Stop(int playerId);
YALO_MEDIA_PLAYER_CORE_API void YP_Release(int playerId);
YALO_MEDIA_PLAYER_CORE_API void YP_SeekTo(int playerId, int posMs);
YALO_MEDIA_PLAYER_CORE_API void YP_SeekToEx(int playerId, int64_t posMs, int mode);
YALO_MEDIA_PLAYER_CORE_API void YP_SetPlaySpeed(int playerId, float speed);  // 0.25 to 4.0
YALO_MEDIA_PLAYER_CORE_API float YP_GetPlaySpeed(int playerId);
YALO_MEDIA_PLAYER_CORE_API void YP_SetVol(int playerId, int volume);  // 0 to 100
YALO_MEDIA_PLAYER_CORE_API void YP_Mute(int playerId, bool mute);
YALO_MEDIA_PLAYER_CORE_API void YP_SetAudioEnergy(int playerId, float energy);  // gain, 1.0 as is
YALO_MEDIA_PLAYER_CORE_API int YP_GetStatus(int playerId);
YALO_MEDIA_PLAYER_CORE_API int YP_GetDuration(int playerId);         // ms
YALO_MEDIA_PLAYER_CORE_API int YP_GetCurrentPosition(int playerId);  // ms
YALO_MEDIA_PLAYER_CORE_API int YP_GetVideoWidth(int playerId);
YALO_MEDIA_PLAYER_CORE_API int YP_GetVideoHeight(int playerId);

// Fault injection for tests: reports onError(playerId, code, message) from a core thread
// and waits for the call to return; nothing when the core is not set up or the id unknown.
YALO_MEDIA_PLAYER_CORE_API void YP_TestReportError(int playerId, int code, const char* message);

}  // extern "C"
