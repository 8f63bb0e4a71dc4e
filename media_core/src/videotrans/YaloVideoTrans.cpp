/*
 * Runs video conversions one after another on worker threads and passes their reports to the
 * caller's sink. A start first ends the earlier run, then registers a state object for the new one
 * and launches a thread whose Run checks both paths and hands an ffmpeg-style command line to
 * transcodeMain. The front end reports through plain function hooks, which find the transcoder
 * through the device utility; the reporting thread then decides which run's sink is meant. lock_
 * covers the workers, the run table and the sinks, while a process-wide mutex keeps two runs from
 * overlapping. A run's error text has to be read by its finish report before Run clears it.
 */
#include "YaloVideoTrans.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>

#include "IMediaDeviceUtil.h"
#include "rtc_base/logging.h"
#include "transcode_main.h"
#include "yffmpeg/log.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

namespace yalo {

namespace {

struct TranscodeLog {
    std::mutex lock;
    std::string text;
};

TranscodeLog& transcodeLog() {
    static TranscodeLog* log = new TranscodeLog();  // lives with the process
    return *log;
}

// Counted without the terminating zero: a path of 1023 characters passes and one of 1024 is
// refused.
const size_t kMaxPath = 1023;
const char kWorkerName[] = "YaloVideoTrans work thread";

// libav's lines of a run, written on the run's own thread: informational and
// more severe ones go to the log, errors also to the error text.
void transcodeLogLine(yffmpeg::LogLevel level, const std::string& line) {
    if (level == yffmpeg::LogLevel::kDebug) return;
    RTC_LOG(LS_INFO) << "ffmpeg_log:" << line;
    if (level == yffmpeg::LogLevel::kError) appendTranscodeLog(line + "\n");
}

// The hooks are plain functions without a context argument, so they look the transcoder up at
// every call. Without a device utility the result is null and the report is dropped.
YaloVideoTrans* engineTranscoder() {
    IMediaDeviceUtil* util = GetMediaDeviceUtilNew();
    return util ? util->getVideoTrans() : nullptr;
}

void durationHook(int64_t durationMs) {
    if (YaloVideoTrans* t = engineTranscoder()) t->OnYaloTransCodeStart(durationMs);
}
void progressHook(int64_t positionMs) {
    if (YaloVideoTrans* t = engineTranscoder()) t->OnYaloTransCodeProcessing(positionMs);
}
void finishHook(int code, const char* message) {
    if (YaloVideoTrans* t = engineTranscoder()) t->OnYaloTransCodeFinished(code, message);
}

// Runs are one after another: the hooks, the stop request and the error text
// are process-wide.
std::mutex& runSerial() {
    static std::mutex* m = new std::mutex();
    return *m;
}

}  // namespace

std::string transcodeLogText() {
    TranscodeLog& log = transcodeLog();
    std::lock_guard<std::mutex> guard(log.lock);
    return log.text;
}

void appendTranscodeLog(const std::string& text) {
    TranscodeLog& log = transcodeLog();
    std::lock_guard<std::mutex> guard(log.lock);
    // A piece goes in whole or not at all. With 65530 bytes held, a 10-byte line is dropped, yet a
    // later 6-byte one still fits, as it brings the text to exactly 65536.
    if (log.text.size() + text.size() <= kTranscodeLogLimit) log.text += text;
}

void clearTranscodeLog() {
    TranscodeLog& log = transcodeLog();
    std::lock_guard<std::mutex> guard(log.lock);
    log.text.clear();
}

// Checks run from cheap to detailed, and the first failing one supplies the text. A leading dash
// is refused because the path becomes a command line argument, where it would be read as an
// option.
std::string transcodePathProblem(const char* path) {
    if (!path || !*path) return "no path given";
    if (strlen(path) > kMaxPath) return "path longer than 1023 characters";
    if (path[0] == '-') return "path begins with '-'";
    // A scheme of two or more characters names a protocol ("C:" is a drive).
    size_t i = 0;
    // A path that starts with a slash, a dot or a digit skips the scheme scan, so a colon further
    // on in "/tmp/a:b.avi" does no harm. The cast keeps bytes above 127 from reaching isalpha as
    // negative values, which is undefined.
    if (std::isalpha(static_cast<unsigned char>(path[0]))) {
        while (path[i] && (std::isalnum(static_cast<unsigned char>(path[i])) || path[i] == '+' || path[i] == '-' ||
                           path[i] == '.'))
            ++i;
        // FFmpeg also reads "name,...:" as a protocol with options.
        const bool scheme = path[i] == ':' || (path[i] == ',' && strchr(path + i + 1, ':'));
        if (scheme && i >= 2 && !(i == 4 && strncasecmp(path, "file", 4) == 0)) return "not a local file";
    }
    return "";
}

}  // namespace yalo

using namespace yalo;

namespace {
// Set while a worker is inside Run, so that reportTarget can tell a report made by this object's
// own worker from a call made on some other thread.
thread_local YaloVideoTrans* tlsOwner = nullptr;
}

YaloVideoTrans::YaloVideoTrans() {
    yffmpeg::setUp();
}

YaloVideoTrans::~YaloVideoTrans() { DoStop(); }

bool YaloVideoTrans::startVideoTrans(IVideoTransEvent* sink, int userValue, const char* source,
                                     const char* destination) {
    RTC_LOG(LS_INFO) << "YaloVideoTrans::startVideoTrans src:" << (source ? source : "")
                     << " , dst:" << (destination ? destination : "");
    // Null paths become empty strings, which Run later refuses with "no path given"; the caller
    // thus learns of them through a finish report, not through the return value. The state is
    // shared because the worker may still use it after current_ has moved on to a newer start.
    auto state = std::make_shared<RunState>(source ? source : "", destination ? destination : "");
    state->sink = sink;
    state->userValue = userValue;
    // The running transcode ends first, so its finish report reaches its own
    // sink; only then do the new values take its place.
    DoStop();
    {
        std::lock_guard<std::mutex> guard(lock_);
        current_ = state;
    }
    DoStart(std::move(state));
    return true;
}

bool YaloVideoTrans::stopVideoTrans() {
    RTC_LOG(LS_INFO) << "YaloVideoTrans::stopVideoTrans";
    {
        std::lock_guard<std::mutex> guard(lock_);
        // The run keeps its own paths; from now on it reports to nobody.
        if (current_) {
            // Cleared before DoStop, because the stopped run still makes a finish report while
            // DoStop waits for it, and that report must find no sink.
            current_->sink = nullptr;
            current_->userValue = 0;
        }
    }
    DoStop();
    return true;
}

// Loops until it holds lock_ with no other unfinished worker in the list. DoStop releases the lock
// before it returns, so a second caller can slip a worker in between; checking and adding under
// one lock closes that gap.
void YaloVideoTrans::DoStart(std::shared_ptr<RunState> state) {
    RTC_LOG(LS_INFO) << "YaloVideoTrans::DoStart";
    for (;;) {
        DoStop();
        std::lock_guard<std::mutex> guard(lock_);
        // Another caller may have started a worker meanwhile: end that too.
        const bool another = std::any_of(workers_.begin(), workers_.end(), [](const Worker& w) {
            // The calling worker is left out because DoStop cannot end it from here, and counting
            // it would make the loop endless. When a sink restarts from inside a report, the new
            // worker is therefore started beside the old one and waits in Run for the process-wide
            // mutex.
            return !w.thread->IsCurrent() && !w.state->done.load();
        });
        if (another) continue;
        Worker worker{rtc::Thread::Create(), state};
        worker.thread->SetName(kWorkerName, nullptr);
        // The entry must exist before the thread starts, since Run finds its state by thread
        // pointer. Without it Run would return with done still false, and DoStop would wait for
        // that worker for ever.
        runs_[worker.thread.get()] = state;
        if (!worker.thread->Start(this)) {
            RTC_LOG(LS_ERROR) << "YaloVideoTrans::DoStart cannot start the worker";
            runs_.erase(worker.thread.get());
            return;
        }
        workers_.push_back(std::move(worker));
        return;
    }
}

// Moves the workers it may wait for out of the list under the lock, then ends them one by one with
// the lock free, so that their reports can still take it.
void YaloVideoTrans::DoStop() {
    RTC_LOG(LS_INFO) << "YaloVideoTrans::DoStop";
    std::vector<Worker> workers;
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (Worker& w : workers_) {
            // A sink that stops or restarts from inside a report runs on the
            // worker itself, which cannot wait for itself: it ends its run
            // after the report and is joined later.
            if (w.thread->IsCurrent()) {
                if (!w.state->done.load()) requestTranscodeStop();
                continue;
            }
            workers.push_back(std::move(w));
        }
        // A moved-out worker leaves a null thread pointer behind, which marks its slot for
        // removal; the calling worker's slot keeps its pointer and stays.
        workers_.erase(std::remove_if(workers_.begin(), workers_.end(), [](const Worker& w) { return !w.thread; }),
                       workers_.end());
    }
    for (Worker& w : workers) {
        // A request made before the run has reset its flags would be lost:
        // repeat it until the run is over.
        std::unique_lock<std::mutex> guard(lock_);
        while (!w.state->done.load()) {
            guard.unlock();
            requestTranscodeStop();
            guard.lock();
            // Wakes at once when Run signals the end, otherwise after 5 ms to ask again. Run sets
            // done under the same lock, so the signal cannot fall between the test and the wait.
            doneCv_.wait_for(guard, std::chrono::milliseconds(5), [&] { return w.state->done.load(); });
        }
        guard.unlock();
        w.thread->Stop();
        guard.lock();
        // Erased while the thread object still exists, so no new thread can have the same address
        // yet and lose its own entry here.
        runs_.erase(w.thread.get());
    }
}

// On a worker the run's own state wins over current_. If a sink starts run B from inside a report
// of run A, current_ already holds B, yet A's finish must still go to A's sink. The values are
// returned as a copy so that the caller can use them after the lock is gone.
YaloVideoTrans::Target YaloVideoTrans::reportTarget() {
    std::lock_guard<std::mutex> guard(lock_);
    std::shared_ptr<RunState> state = current_;
    if (tlsOwner == this) {
        auto it = runs_.find(rtc::Thread::Current());
        if (it != runs_.end()) state = it->second;
    }
    if (!state) return {};
    return {state->sink, state->userValue};
}

void YaloVideoTrans::Run(rtc::Thread* thread) {
    RTC_LOG(LS_INFO) << "YaloVideoTrans::Run";
    std::shared_ptr<RunState> state;
    {
        std::lock_guard<std::mutex> guard(lock_);
        auto it = runs_.find(thread);
        if (it != runs_.end()) state = it->second;
    }
    if (!state) return;
    tlsOwner = this;
    {
        // A worker started from inside another's report waits here until that run is over, so
        // hooks, stop flags and error text belong to one run at a time.
        std::lock_guard<std::mutex> serial(runSerial());
        setTranscodeCallbacks(durationHook, progressHook, finishHook);
        const std::string sourceProblem = transcodePathProblem(state->source.c_str());
        const std::string destinationProblem = transcodePathProblem(state->destination.c_str());
        if (!sourceProblem.empty() || !destinationProblem.empty()) {
            const std::string line = !sourceProblem.empty() ? "source refused: " + sourceProblem
                                                            : "destination refused: " + destinationProblem;
            RTC_LOG(LS_ERROR) << "YaloVideoTrans::Run " << line;
            appendTranscodeLog(line + "\n");
            // The front end is never entered for a refused path, so the finish report is made
            // here; it picks up the line just appended as its message.
            OnYaloTransCodeFinished(kTranscodeFailed, "");
        } else {
            const char* args[] = {"libffmpeg.exe", "-i",   state->source.c_str(), "-vcodec", "h264", "-acodec",
                                  "aac",           state->destination.c_str(), "-y"};
            // transcodeMain takes writable strings, so the arguments are copied with their
            // terminating zeros, and a null pointer closes the list as for a program's main. All
            // copies are made before any pointer is taken.
            std::vector<std::vector<char>> copies;
            std::vector<char*> argv;
            for (const char* a : args) copies.emplace_back(a, a + strlen(a) + 1);
            for (auto& c : copies) argv.push_back(c.data());
            argv.push_back(nullptr);
            yffmpeg::LogScope libavLines(transcodeLogLine);
            transcodeMain(static_cast<int>(copies.size()), argv.data());
        }
        // Comes after the finish report, which reads the text, and before the mutex is released,
        // so the next run starts with an empty text.
        clearTranscodeLog();
    }
    tlsOwner = nullptr;
    {
        std::lock_guard<std::mutex> guard(lock_);
        state->done = true;
    }
    doneCv_.notify_all();
    RTC_LOG(LS_INFO) << "YaloVideoTrans::Run finished";
}

// The reports call the sink with no lock held, so a sink may start or stop a
// transcode from inside one.
void YaloVideoTrans::OnYaloTransCodeStart(int64_t durationMs) {
    progress_ = 0;
    totalDuration_ = durationMs;
    RTC_LOG(LS_INFO) << "YaloVideoTrans::OnYaloTransCodeStart " << durationMs;
    const Target target = reportTarget();
    if (target.sink) target.sink->OnTransCodeStart(target.userValue, durationMs);
}

void YaloVideoTrans::OnYaloTransCodeProcessing(int64_t positionMs) {
    RTC_LOG(LS_INFO) << "YaloVideoTrans::OnYaloTransCodeProcessing " << positionMs;
    const Target target = reportTarget();
    if (target.sink) target.sink->OnTransCodeProcessing(target.userValue, positionMs);
    // Stored after the sink call, so a sink that reads progress() inside this report still sees
    // the previous position.
    progress_ = positionMs;
}

void YaloVideoTrans::OnYaloTransCodeFinished(int code, const char*) {
    // A successful run ends with a progress report equal to the duration: with 3000 ms announced
    // and a last position of 2960, the sink still hears 3000 before the finish.
    if (code == kTranscodeOk) OnYaloTransCodeProcessing(totalDuration_.load());
    const std::string message = transcodeLogText();
    RTC_LOG(LS_INFO) << "YaloVideoTrans::OnYaloTransCodeFinished code = " << code << " , msg = " << message;
    const Target target = reportTarget();
    if (target.sink) target.sink->OnTransCodeFinished(target.userValue, code, message.c_str());
}

bool YaloVideoTrans::videoFileFormatCheck(const char* path, bool* needTranscode) {
    RTC_LOG(LS_INFO) << "YaloVideoTrans::videoFileFormatCheck " << (path ? path : "");
    if (!path || !needTranscode) return false;
    AVFormatContext* ic = nullptr;
    AVDictionary* opts = nullptr;
    // Limits the open to FFmpeg's file protocol, so a path that names a network protocol fails to
    // open. Entries that the open did not consume remain in the dictionary, hence the free on both
    // outcomes.
    av_dict_set(&opts, "protocol_whitelist", "file", 0);
    const int ret = avformat_open_input(&ic, path, nullptr, &opts);
    av_dict_free(&opts);
    if (ret < 0) {
        RTC_LOG(LS_INFO) << "YaloVideoTrans::videoFileFormatCheck avformat_open_input failed!";
        // avformat_open_input frees the context itself on failure, so there is nothing to close
        // here.
        return false;
    }
    RTC_LOG(LS_INFO) << "YaloVideoTrans::videoFileFormatCheck avformat_open_input successed!";
    RTC_LOG(LS_INFO) << "YaloVideoTrans::videoFileFormatCheck nb_streams  " << ic->nb_streams;
    bool h264 = false;
    bool aac = false;
    for (unsigned i = 0; i < ic->nb_streams; ++i) {
        const AVCodecParameters* par = ic->streams[i]->codecpar;
        if (!par) {
            RTC_LOG(LS_INFO) << "YaloVideoTrans::videoFileFormatCheck stream[" << i << "] codecpar is null";
            continue;
        }
        RTC_LOG(LS_INFO) << "YaloVideoTrans::videoFileFormatCheck stream[" << i
                         << "] codecpar not null , codeid = " << par->codec_id;
        // Order and number of streams do not matter, one of each kind is enough. H.264 with MP3
        // leaves aac false and asks for a conversion, as does a file with a single AAC stream.
        if (par->codec_id == AV_CODEC_ID_H264) h264 = true;
        if (par->codec_id == AV_CODEC_ID_AAC) aac = true;
    }
    *needTranscode = !(h264 && aac);
    avformat_close_input(&ic);
    return true;
}
