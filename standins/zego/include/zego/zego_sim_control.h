// Test controls of the simulated live room: injected failures and delays,
// room events, scripted remote users, and a record of every SDK call and of
// the media the client pushed in.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zego/zego_liveroom.h"

namespace zego_sim {

// Back to a fresh SDK: no callbacks, no injections, empty records. Waits for
// the notification thread to finish and stops it.
ZEGO_API void reset();

// Every SDK call so far, as "Name(arg,arg,...)" in call order.
ZEGO_API std::vector<std::string> calls();

// Failures and outcomes the next calls report.
ZEGO_API void failInitSDK(bool fail);               // InitSDK returns false
ZEGO_API void setInitError(int error);              // OnInitSDK(error)
ZEGO_API void setLoginError(int errorCode);         // OnLoginRoom(errorCode, ...)
ZEGO_API void failStartPublishing(bool fail);       // StartPublishing returns false
ZEGO_API void failStartPreview(bool fail);          // StartPreview returns false
ZEGO_API void setPublishState(int stateCode);       // OnPublishStateUpdate(stateCode, ...)
ZEGO_API void setPlayState(int stateCode);          // OnPlayStateUpdate(stateCode, ...)
ZEGO_API void setNotificationDelayMs(int ms);       // before each notification runs

enum class RoomEvent { Disconnect, Reconnect, TempBroken, KickOut };
// Raised on the notification thread with the logged-in room id.
ZEGO_API void raiseRoomEvent(RoomEvent event, int code);

// The RTMP URL the local publish goes to (H.264 and AAC); empty: none. Read
// at StartPublishing; the connection closes at StopPublishing.
ZEGO_API void setPublishUrl(const std::string& url);
// Packets written to the server by the current publish; whether it failed.
ZEGO_API int publishedPackets();
ZEGO_API bool publishFailed();
// A play of |streamId| pulls it from this RTMP URL (empty: played in process)
// and decodes it like a play of the local publish.
ZEGO_API void setPlayUrl(const std::string& streamId, const std::string& url);
// A play of the local publish decodes it in process (pictures to the external
// render, sound to the playback); pictures it decoded so far.
ZEGO_API int loopPictures(const std::string& streamId);

// Quality notifications (SetPublish/PlayQualityMonitorCycle) and sound
// levels (SetSoundLevelMonitorCycle, while the monitor runs) come on their
// cycles. On the real clock by default; with the manual clock a test moves
// time itself, and advanceClock runs what fell due and waits for it.
ZEGO_API void useManualClock(bool manual);
ZEGO_API void advanceClock(int ms);

// Waits until every notification posted so far has run.
ZEGO_API void flush();
// True on the SDK's own notification thread.
ZEGO_API bool onNotificationThread();

// A remote user's frame: a moving test pattern of the given size and format
// (I420, BGRA32 or RGBA32), handed to the registered external render on the
// notification thread when the stream is played without a window and its
// render is enabled. Returns whether it was delivered.
ZEGO_API bool deliverRemoteFrame(const std::string& streamId, int width, int height,
                                 ZEGO::EXTERNAL_RENDER::VideoPixelFormat format);

// ---- scripted remote users ----
// What a remote user's stream carries when it is played: a moving test
// pattern of the given size (I420) and the playback tone, or the local
// publish decoded again and shown under the remote stream id.
enum class RemoteMedia { Synthetic, LoopBack };
// A remote user joins the room publishing |streamId|: while logged in, the
// room callback hears OnStreamUpdated(StreamAdded) with the stream (user id,
// user name = user id, extra info); a later login lists it in OnLoginRoom.
// Synthetic pictures come every 50 ms of the monitor clock (real or manual).
ZEGO_API void addRemoteUser(const std::string& userId, const std::string& streamId, RemoteMedia media,
                            const std::string& extraInfo = "", int width = 320, int height = 240);
// The user leaves: OnStreamUpdated(StreamDeleted); a play of the stream
// gets no more media.
ZEGO_API void removeRemoteUser(const std::string& streamId);
// OnStreamExtraInfoUpdated with the stream's new extra information.
ZEGO_API void setRemoteExtraInfo(const std::string& streamId, const std::string& extraInfo);
// OnRecvCustomCommand from a remote user.
ZEGO_API void sendRemoteCustomCommand(const std::string& userId, const std::string& userName,
                                      const std::string& content);
// Side information published by a remote user: when the stream is played,
// the media-side callback receives the bytes behind the big-endian type word
// 1001 (|raw|: exactly the bytes given, for malformed packets), in order.
// Returns whether it was delivered.
ZEGO_API bool sendRemoteSideInfo(const std::string& streamId, const std::vector<uint8_t>& bytes, bool raw = false);
// GetSoundLevel and GetCaptureSoundLevel calls so far (not in calls()).
ZEGO_API int levelQueries();
// Pictures handed out for a played stream so far (window or external render).
ZEGO_API int deliveredPictures(const std::string& streamId);

// What the local capture handed to the SDK.
struct CapturedVideo {
    int frames = 0;
    int width = 0;           // of the last frame
    int height = 0;
    std::vector<uint8_t> i420;  // the last frame, planes packed
};
ZEGO_API CapturedVideo capturedVideo();

struct RecordedAudio {
    int frames = 0;
    int64_t samples = 0;     // per channel, over all frames
    int channels = 0;        // of the last frame
    int sampleRate = 0;
    int frameType = 0;
    int channelIndex = -1;
    std::vector<int16_t> last;  // the last frame's samples
};
ZEGO_API RecordedAudio recordedAudio();

// Playback: the device hands out a 440 Hz tone while a stream is played, else silence.
ZEGO_API bool externalAudioDeviceEnabled();
ZEGO_API bool audioCaptureStarted();
ZEGO_API bool audioRenderStarted();

}  // namespace zego_sim
