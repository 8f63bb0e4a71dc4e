// The engine's video transcoder: converts a local video file into H.264 with
// AAC on a thread of its own, through the in-process front end, and reports
// the duration, the progress and the end of each run to the caller's sink.
// It also tells whether a file needs converting at all.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "IVideoTransEvent.h"
#include "rtc_base/thread.h"

namespace yalo {

// The process-wide error text of the transcoder ("transcodeLog"): the error
// lines FFmpeg logged since the last run ended. Capped at kTranscodeLogLimit
// bytes; later lines are dropped.
constexpr size_t kTranscodeLogLimit = 64 * 1024;
std::string transcodeLogText();
void appendTranscodeLog(const std::string& text);
void clearTranscodeLog();

// Why a source or destination is refused (empty when it is accepted): only
// local paths of at most 1023 characters that do not begin with "-".
std::string transcodePathProblem(const char* path);

}  // namespace yalo

class YaloVideoTrans : public rtc::Runnable {
public:
    YaloVideoTrans();
    ~YaloVideoTrans() override;

    // The worker's body: one transcode of the paths given to the start that
    // made the worker.
    void Run(rtc::Thread* thread) override;

    // Stops a running transcode (its finish report, code 1, goes to its own
    // sink), then transcodes source into destination, reporting to sink with
    // userValue. Always true; refused paths end in a finish report with code 1.
    bool startVideoTrans(IVideoTransEvent* sink, int userValue, const char* source, const char* destination);
    // Ends a running transcode; its sink hears nothing more.
    bool stopVideoTrans();
    // Whether path holds both H.264 and AAC (*needTranscode false) or not;
    // false, with *needTranscode untouched, when the file cannot be opened.
    bool videoFileFormatCheck(const char* path, bool* needTranscode);

    // Reports of the running transcode (called through the front end's hooks).
    void OnYaloTransCodeStart(int64_t durationMs);
    void OnYaloTransCodeProcessing(int64_t positionMs);
    void OnYaloTransCodeFinished(int code, const char* message);

    int64_t totalDuration() const { return totalDuration_.load(); }
    int64_t progress() const { return progress_.load(); }

private:
    struct RunState {
        RunState(std::string src, std::string dst) : source(std::move(src)), destination(std::move(dst)) {}
        const std::string source;
        const std::string destination;
        IVideoTransEvent* sink = nullptr;  // guarded by lock_
        int userValue = 0;                 // guarded by lock_
        std::atomic<bool> done{false};
    };
    struct Worker {
        std::unique_ptr<rtc::Thread> thread;
        std::shared_ptr<RunState> state;
    };

    void DoStart(std::shared_ptr<RunState> state);
    // Ends the workers: waits for each (repeating the stop request until its
    // run is over) unless it is the calling thread, which is left to finish
    // and joined by a later call.
    void DoStop();
    struct Target {
        IVideoTransEvent* sink = nullptr;
        int userValue = 0;
    };
    // The sink and user value of the run reporting on this thread (of the
    // latest start when called from elsewhere).
    Target reportTarget();

    std::mutex lock_;
    std::condition_variable doneCv_;
    std::shared_ptr<RunState> current_;  // the latest start's values
    std::vector<Worker> workers_;        // the running one last
    std::map<const rtc::Thread*, std::shared_ptr<RunState>> runs_;
    std::atomic<int64_t> totalDuration_{0};
    std::atomic<int64_t> progress_{0};
};
