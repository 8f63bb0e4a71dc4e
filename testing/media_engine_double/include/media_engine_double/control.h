// Control of the media engine double (libYaloMediaCoreSDK.so in <tree>/bin/media_engine_double):
// what the tests script and read back. The double records every engine call and answers
// each completion with a scripted (code, message), on the thread the real engine uses
// (or at once, or never: then the test takes the completion and calls it itself).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "YaloMediaEngineTypes.h"

#if defined(__GNUC__)
#define MEDIA_ENGINE_DOUBLE_API __attribute__((visibility("default")))
#else
#define MEDIA_ENGINE_DOUBLE_API
#endif

namespace media_engine_double {

// One recorded engine call: the operation's name, its arguments as texts, the caller's thread.
struct Call {
    std::string name;
    std::vector<std::string> args;
    std::thread::id thread;
};

// How the completion of an operation is answered.
enum class Answer {
    kDefault,      // on the thread the engine answers that operation on (work or event thread)
    kWorkThread,   // on the engine's work thread
    kEventThread,  // on the engine's event thread
    kSynchronous,  // inside the call, on the caller's thread
    kHold,         // not at all: the test takes it with takeHeld
};

// Scripts the answer of an operation (for example "initSdk", "releaseSdk"); holds until reset.
MEDIA_ENGINE_DOUBLE_API void script(const std::string& operation, Answer how, int code = 0,
                                    const std::string& message = "success");
// Waits until every queued answer ran, drops held completions and scripts, forgets the
// calls, the listener's blocks and the copied room configuration, and marks the engine
// not started.
MEDIA_ENGINE_DOUBLE_API void reset();

MEDIA_ENGINE_DOUBLE_API std::vector<Call> calls();
MEDIA_ENGINE_DOUBLE_API size_t count(const std::string& operation);
// Waits until the operation was called at least n times.
MEDIA_ENGINE_DOUBLE_API bool waitForCalls(const std::string& operation, size_t n, std::chrono::milliseconds wait);
// The room configuration the engine copied at its last initSdk or initDeviceSdk.
MEDIA_ENGINE_DOUBLE_API bool lastRoomConfig(yalo::RoomConfig* out);

// A held completion, callable from any thread and any number of times. A (code, message)
// completion ignores the stream id.
using Completion = std::function<void(int code, const std::string& message, const std::string& streamId)>;
MEDIA_ENGINE_DOUBLE_API size_t heldCount(const std::string& operation);
// Waits until at least n completions of the operation are held (a call is recorded just
// before its completion is held, so waitForCalls alone does not tell that it is there).
MEDIA_ENGINE_DOUBLE_API bool waitForHeld(const std::string& operation, size_t n, std::chrono::milliseconds wait);
// Takes the oldest held completion of the operation; false when none is held.
MEDIA_ENGINE_DOUBLE_API bool takeHeld(const std::string& operation, Completion* out);

// The engine's own threads.
MEDIA_ENGINE_DOUBLE_API std::thread::id workThread();
MEDIA_ENGINE_DOUBLE_API std::thread::id eventThread();

// Whether the engine is started (initSdk or initDeviceSdk answered 0, not released since).
MEDIA_ENGINE_DOUBLE_API bool started();

// ---- Synchronous answers (all back to their defaults on reset) ----
// The device list of a kind ("camera", "mic", "speaker"): (id, name) pairs in order, and
// the id the default-device export answers. Default: one device "<kind>-0" named
// "Double <kind>", which is the default.
struct Device {
    std::string id;
    std::string name;
};
MEDIA_ENGINE_DOUBLE_API void setDevices(const std::string& kind, const std::vector<Device>& devices,
                                        const std::string& defaultId);
// getDefaultSpkVolumn: what it answers and the volume it writes (default true, 50).
MEDIA_ENGINE_DOUBLE_API void setSpeakerVolume(bool ok, int volume);
// Calls the speaker-volume callback SpeakVolumnStartMonitor keeps (false when none is kept),
// on the calling thread, as the engine's volume thread does.
MEDIA_ENGINE_DOUBLE_API bool fireSpeakerVolume(int volume);
// getLocalStreamStatistics and getRemoteStreamStatistics: whether they answer true (default:
// local true, remote false); a true answer fills the record with kStatistics.
MEDIA_ENGINE_DOUBLE_API void setStatisticsAnswer(bool local, bool remote);
// The figures a true statistics answer carries.
struct Statistics {
    int pktLost = 3, rtt = 40, fps = 15, videoBitrate = 300, audioBitrate = 32, quality = 2;
    double videoBreakRate = 0.5;
    float audioVol = 0.25f;
    bool reportEnabled = false;
};
// sendMediaSideInfo answers this message id (default 1; 0 is a failure).
MEDIA_ENGINE_DOUBLE_API void setSideInfoId(int id);
// setNoVideoImage: what it answers (default true); the pixels of its last call.
MEDIA_ENGINE_DOUBLE_API void setNoVideoImageAnswer(bool ok);
MEDIA_ENGINE_DOUBLE_API std::vector<unsigned char> lastNoVideoImage();

// ---- What the engine delivers to the room configuration's interfaces ----
// The moving test pattern: BGRA, width x height; column bands whose colours shift with the
// frame counter, and the counter itself in the first pixel's blue and green bytes.
MEDIA_ENGINE_DOUBLE_API std::vector<unsigned char> pattern(int width, int height, unsigned counter);
// One frame to ExtVideoRender::OnVideoData on the calling thread: the pattern, or the
// given pixels with the given plane length (the checks of the receiver see them as they
// are). False when no configuration with a video render is kept.
MEDIA_ENGINE_DOUBLE_API bool deliverFrame(const std::string& streamId, int width, int height, unsigned counter);
MEDIA_ENGINE_DOUBLE_API bool deliverRawFrame(const std::string& streamId, const unsigned char* pixels, int planeLength,
                                             int width, int height);
// A render thread of the engine that delivers the pattern of a stream at fps frames per
// second (counter rising from 0) until stopFrameSource; one source at a time.
MEDIA_ENGINE_DOUBLE_API bool startFrameSource(const std::string& streamId, int width, int height, int fps);
MEDIA_ENGINE_DOUBLE_API unsigned stopFrameSource();
// Side information to RoomEventHandler::onMediaInfo, a play state to
// LivePlayerCallback::onPlayStateChange, on the calling thread.
MEDIA_ENGINE_DOUBLE_API bool deliverMediaInfo(const std::string& streamId, const std::string& bytes, int messageId);
MEDIA_ENGINE_DOUBLE_API bool deliverPlayState(const std::string& streamId, int state);
// Sound events on the engine's sound thread ("level" kind level, "end", "error" code):
// returns when the sink returned, or false after wait.
MEDIA_ENGINE_DOUBLE_API bool deliverSoundEvent(const std::string& what, int code, float level,
                                               std::chrono::milliseconds wait);

// ---- Speech capture (startAudioListener, listener type 2) and the sound-level monitor ----
// The listener's capture thread (named "medcapture") encodes blocks of 2048 samples of a
// 440 Hz sine, 44.1 kHz mono, with libmp3lame (64 kbit/s, no tag frame) in real time and
// hands each non-empty MP3 block to the audio callback with the listener code (default
// 0), the rate and the channel count. A second start stops the running capture first;
// stopAudioListener stops it on the work thread, then answers 0; reset stops it too.
// The blocks delivered since the last start, in order:
MEDIA_ENGINE_DOUBLE_API std::vector<std::string> listenerBlocks();
MEDIA_ENGINE_DOUBLE_API bool waitForListenerBlocks(size_t n, std::chrono::milliseconds wait);
MEDIA_ENGINE_DOUBLE_API bool listenerRunning();
MEDIA_ENGINE_DOUBLE_API void setListenerCode(int code);
// The monitor thread ("medmonitor") calls the kept callback once per cycle with
// (0, level), the level rising from 0 by 10 modulo 100, until stopSoundLevelMonitor
// (which waits for it) or reset. A cycle of 0 or less starts no thread.
MEDIA_ENGINE_DOUBLE_API bool monitorRunning();
MEDIA_ENGINE_DOUBLE_API size_t monitorReports();

}  // namespace media_engine_double
