// The player core: plays a live class (RTMP, HTTP-FLV) or a file, hands every
// picture to a frame callback as BGRA and plays the sound through the audio
// device library; link-mic calls are kept and answered with link-mic events.
//
// The order of the virtual operations is the library's binary interface:
// never reorder or insert operations.
#pragma once

#if defined(YALO_PLAYER_CORE_BUILD)
#define YALO_PLAYER_CORE_API __attribute__((visibility("default")))
#else
#define YALO_PLAYER_CORE_API
#endif

namespace yalo_player_interface {

// Error code of OnError when the stream can no longer be read (a live stream
// that ends or breaks, a file that cannot be read).
constexpr int kPlayerReadFailed = 10010;

// One picture: width x height pixels of 4 bytes each in B, G, R, A order,
// rows from the top, no padding. Called on the player's frame thread.
typedef void (*YALOPlayerFrameCallback)(unsigned char* pixels, int width, int height);

// Events of a player. Every event but OnCheckUrl carries first the event
// context given to Start. Events arrive on the player's own threads (and
// OnPlayerStop on the thread that calls Stop).
class IYALOPlayerEvent {
public:
    virtual void OnPlayerStart(void* context, unsigned int bufferingMs) = 0;           // 0
    virtual void OnPlayerConnected(void* context, int value) = 0;                       // 1
    virtual void OnPlayerConnectFailed(void* context, int code, int reserved) = 0;      // 2
    virtual void OnPlayerDisconnect(void* context, int code) = 0;                       // 3
    virtual void OnPlayerMaxDulationTime(void* context, int ms) = 0;                    // 4
    virtual void OnPlayerDulation(void* context, int ms) = 0;                           // 5
    virtual void OnPlayerPause(void* context) = 0;                                      // 6
    virtual void OnPlayerResume(void* context) = 0;                                     // 7
    virtual void OnPlayerStop(void* context, int code) = 0;                             // 8
    virtual void OnPlayerVolumn(void* context, int level) = 0;                          // 9
    virtual void OnError(void* context, int code) = 0;                                  // 10
    virtual void OnWarning(void* context, int code) = 0;                                // 11
    virtual void OnBuffering(void* context) = 0;                                        // 12
    virtual void OnCompleted(void* context, int code) = 0;                              // 13
    virtual void OnAudioUnfluency(void* context, const char* text) = 0;                 // 14
    virtual void OnVideoUnfluency(void* context, const char* text) = 0;                 // 15
    virtual void OnStreamUnixTime(void* context, unsigned int unixSeconds) = 0;         // 16
    virtual void OnBufferingActive(void* /*context*/) {}                                    // 17
    virtual void OnVideoBuffering(void* /*context*/) {}                                     // 18
    virtual void OnVideoPlay(void* /*context*/) {}                                          // 19
    virtual void OnReservedEvent(void* context, int value) = 0;                         // 20
    virtual void OnMicConnected(void* context, const char* roomid, const char* uid, int falseMic) = 0;  // 21
    virtual void OnMicDisConnected(void* context, const char* roomid, const char* uid) = 0;           // 22
    virtual void OnMicFailed(void* context, int code, const char* msg) = 0;             // 23
    virtual void OnMicTrace(void* context, int code, const char* msg) = 0;              // 24
    virtual void OnUpdateSdpSuccess(void* context) = 0;                                 // 25
    // The URL to play instead of the given one; null or empty keeps it.
    virtual const char* OnCheckUrl(const char* url) = 0;                                // 26
    virtual ~IYALOPlayerEvent() = default;                                              // 27
};

class IYALOPlayerInterface {
public:
    virtual void Release() = 0;                                                         // 0: same as YALOPlayerInterfaceDestory
    // Host name sent with HTTP requests of the stream (the URL's host may be an address).
    virtual void SetAppHost(const char* host) = 0;                                      // 1
    virtual void StartMic(const char* uid, const char* roomid, const char* teacherid, const char* courseId,
                          const char* extraData) = 0;                                   // 2
    virtual void UpdateSdp(const char* sdp) = 0;                                        // 3
    virtual void LeaveRoom(const char* uid, const char* roomid, const char* streamname) = 0;  // 4
    virtual void MuteMic(bool mute) = 0;                                                // 5
    virtual void CloseMic() = 0;                                                        // 6
    virtual int Pause() = 0;                                                            // 7
    virtual int Resume() = 0;                                                           // 8
    virtual void SetMute(bool mute) = 0;                                                // 9
    virtual int IsPlaying() = 0;                                                        // 10
    // Plays url on threads of the player (stopping what played before).
    // timeSpacingMs / volumeSpacingMs: spacing of OnStreamUnixTime and
    // OnPlayerVolumn (0 or below: none). host: sent as the HTTP host when not
    // null or empty. 0 when started, -1 for a missing URL.
    virtual int Start(const char* url, int reserved, YALOPlayerFrameCallback frameCallback, void* frameContext,
                      int timeSpacingMs, int volumeSpacingMs, int speakerIndex, IYALOPlayerEvent* events,
                      void* eventContext, const char* logFolder, const char* host, const char* uid,
                      const char* lessonId) = 0;                                        // 11
    // Ends the playback; raises OnPlayerStop when something played. Never
    // waits for a callback in progress (it may be the caller's own thread).
    virtual int Stop() = 0;                                                             // 12
    virtual int GetVideoWidth() = 0;                                                    // 13
    virtual int GetVideoHeight() = 0;                                                   // 14
    virtual int GetBufferingMs() = 0;                                                   // 15
    // 1.0 is the stream's own level; 0 to 2.0 accepted (0 when done, -1 otherwise).
    virtual int SetVolumn(float volume) = 0;                                            // 16
    virtual float GetVolumn() = 0;                                                      // 17
    virtual int GetFrameCount() = 0;                                                    // 18
    virtual int GetSpeakerIndex() = 0;                                                  // 19
    // Unix seconds of the picture shown, corrected by the server time
    // difference of SetTargetDelay; 0 before the first picture.
    virtual int GetPlayerUtcTime() = 0;                                                 // 20
    virtual int GetPosition() = 0;                                                      // 21
    virtual const char* GetUrl() = 0;                                                   // 22
    // Keeps a live stream at most targetDelay seconds behind its source by
    // dropping what lags further; serverTimeDiff (seconds, server minus local)
    // corrects GetPlayerUtcTime. True when 0 <= targetDelay <= 60.
    virtual bool SetTargetDelay(int targetDelay, int serverTimeDiff) = 0;               // 23

protected:
    virtual ~IYALOPlayerInterface() = default;
};

// Test control of a player: raises events and frames at will and reports
// what the link-mic calls were given.
class IYALOPlayerTestControl {
public:
    // Raises event `slot` (0 to 26) on the sink of the last Start with its
    // context, on the calling thread. ints and texts fill the event's
    // arguments in order. The result of OnCheckUrl, else null.
    virtual const char* RaiseEvent(int slot, int int1, int int2, const char* text1, const char* text2) = 0;
    // Hands a picture to the frame callback of the last Start.
    virtual void RaiseFrame(unsigned char* pixels, int width, int height) = 0;
    // The link-mic calls so far, one line each ("StartMic uid=.. roomid=.."),
    // copied into buffer (cut and terminated); the full length.
    virtual int GetCalls(char* buffer, int size) = 0;
    // The next StartMic answers OnMicFailed(code, msg) instead of connecting.
    virtual void FailNextMic(int code, const char* msg) = 0;
    // While "SetVolumn" or "Stop" is held, each call of it waits at its start
    // until the hold ends (null or an empty name ends it): its caller stays inside
    // the player with whatever it holds.
    virtual void HoldCalls(const char* name) = 0;
    // Waits up to ms for a call to be waiting at the hold; true when one is.
    virtual bool WaitForHeldCall(int ms) = 0;

protected:
    virtual ~IYALOPlayerTestControl() = default;
};

// A new player (existing is ignored: every call makes a player of its own).
extern "C++" YALO_PLAYER_CORE_API IYALOPlayerInterface* YALOPlayerInterfaceCreate(IYALOPlayerInterface* existing);
// Stops and frees a player; null is ignored.
extern "C++" YALO_PLAYER_CORE_API void YALOPlayerInterfaceDestory(IYALOPlayerInterface* player);
// The level of 16-bit little-endian PCM as 0 to 100: with r the RMS of the
// samples and d = 20 * log10(r / 32768) (dBFS),
//   level = round((d + 90) * 100 / 90), clamped to 0..100;
// silence, null or fewer than 2 bytes give 0.
extern "C++" YALO_PLAYER_CORE_API int pcm_db_count(const unsigned char* pcm, int bytes);
// The test control of a player made by YALOPlayerInterfaceCreate; null for null.
extern "C++" YALO_PLAYER_CORE_API IYALOPlayerTestControl* YALOPlayerTestControl(IYALOPlayerInterface* player);
// The newest player made by YALOPlayerInterfaceCreate and not yet destroyed by
// YALOPlayerInterfaceDestory (a test reaches a player some other library made); null
// when none.
extern "C++" YALO_PLAYER_CORE_API IYALOPlayerInterface* YALOPlayerTestLatest();

}  // namespace yalo_player_interface
