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
// calls and the copied room configuration, and marks the engine not started.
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
// Takes the oldest held completion of the operation; false when none is held.
MEDIA_ENGINE_DOUBLE_API bool takeHeld(const std::string& operation, Completion* out);

// The engine's own threads.
MEDIA_ENGINE_DOUBLE_API std::thread::id workThread();
MEDIA_ENGINE_DOUBLE_API std::thread::id eventThread();

// Whether the engine is started (initSdk or initDeviceSdk answered 0, not released since).
MEDIA_ENGINE_DOUBLE_API bool started();

}  // namespace media_engine_double
