// The media engine's log sink: queues every finished log line and writes it
// on writer threads into dated files: the main log (a new file every ten
// minutes while the SDK uploads its own logs) and, when the server
// configuration asks for it, a "block" log rotated by size and by time.
// Finished files go to the log uploader. In early mode (legacy RTMP-SDK
// start) lines are written straight into one early-mode file instead.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "rtc_base/logging.h"

namespace yalo {

// Clocks the sink reads; tests replace them.
struct LogClock {
    // System uptime in milliseconds, low 32 bits.
    std::function<uint32_t()> monotonicMs;
    // Wall clock in seconds, shown in local time in file names.
    std::function<time_t()> wallTime;

    static LogClock system();
};

// Parameters of the legacy publish call that name the early-mode file.
struct EarlyLogParams {
    std::string roomId;
    std::string userId;
    std::string logFolder;
};

class MyLogSink : public rtc::LogSink {
public:
    static constexpr uint32_t kRotateAfterMs = 600000;
    static constexpr int64_t kBlockFileMaxBytes = 5242880;
    static constexpr size_t kDefaultQueueLimit = 50000;
    // A queue also refuses entries beyond this many bytes (one entry is
    // always taken, whatever its size).
    static constexpr size_t kMaxQueuedBytes = 64u << 20;

    MyLogSink();
    ~MyLogSink() override;
    MyLogSink(const MyLogSink&) = delete;
    MyLogSink& operator=(const MyLogSink&) = delete;

    void OnLogMessage(const std::string& line) override;

    // Queues prefix + text for the main log (and the block log when it is on).
    void enqueue(const std::string& text, const std::string& prefix = std::string());

    // Starts the main log and, with the block-log switch on, the block log.
    void start();
    // Writes what is still queued, stops both writers and closes both files.
    void stop();

    // Opens the early-mode file: without parameters a "no_start_webrtc_log_"
    // file, with them one named after room id and user id.
    void openLogFile(const EarlyLogParams* params = nullptr);

    // Per-user log folder for the current identity; created when missing.
    std::string makeLogFolder(const std::string& infix);
    std::string makeBlockFileName();

    // Before start: the clocks and the most lines each queue may hold (the
    // lines beyond are dropped and counted in a line of their own).
    void setClock(LogClock clock);
    void setQueueLimit(size_t lines);
    // Before start: the disk space the media core's log files in a log
    // folder may take together, with the archives waiting for upload in the
    // media core's own folders (0: no bound; by default 100 MiB, or
    // config.ini's "log_folder_bytes"). The oldest go when a file opens.
    void setFolderLimit(uint64_t bytes);

    std::string mainFilePath() const;
    std::string blockFilePath() const;
    std::string earlyFilePath() const;

private:
    // Queued entries packed back to back into chunks of text; entry i of a
    // chunk runs from ends[i - 1] (0 for the first) to ends[i]. Written
    // chunks go back to the queue for reuse, so a warm queue allocates
    // nothing per line.
    struct Chunk {
        std::string text;
        std::vector<size_t> ends;
        size_t begin(size_t i) const { return i == 0 ? 0 : ends[i - 1]; }
    };
    struct Batch {
        std::vector<Chunk> chunks;
        size_t count = 0;
        size_t bytes = 0;
    };

    struct LineQueue {
        Batch queued;
        std::vector<Chunk> spare;
        std::mutex mutex;
        std::condition_variable wake;
        size_t limit = kDefaultQueueLimit;
        uint64_t dropped = 0;
        bool writerWaiting = false;

        void push(const std::string& prefix, const std::string& text);
        // Hands the chunks of `out` back for reuse, then takes every queued
        // entry into `out` (waiting up to `waitMs` for one) and the count of
        // entries dropped since the last take.
        void take(Batch& out, uint64_t& dropped, int waitMs, const std::atomic<bool>* running);
    };

    void startMainLog();
    void runMainWriter();
    void runBlockWriter();
    static void gatherPause(const Batch& batch);
    void writeMainBatch(Batch& batch, uint64_t dropped);
    void writeBlockBatch(Batch& batch, uint64_t dropped);
    void rotateMain();
    void rotateBlock();
    void closeMain();
    void closeBlock();
    std::string suffix() const;
    std::string localTime(const char* format) const;
    // Removes the oldest log files (and with archives, the uploader's
    // archives) of the folder beyond the limit, less room for the current
    // file to grow.
    void pruneFolder(const std::string& folder, const std::string& current, uint64_t room, bool archives);

    // Block log.
    LineQueue blockQueue_;
    FILE* blockFile_ = nullptr;
    std::atomic<bool> blockRunning_{false};
    std::unique_ptr<std::thread> blockThread_;
    uint32_t blockStartMs_ = 0;
    std::string blockPath_;
    std::string blockFolder_;
    int blockCounter_ = 0;
    int64_t blockBytes_ = 0;

    // Main log.
    LineQueue mainQueue_;
    FILE* mainFile_ = nullptr;
    std::atomic<bool> mainRunning_{false};
    std::unique_ptr<std::thread> mainThread_;
    uint32_t mainStartMs_ = 0;
    std::string mainBase_;
    std::string mainSuffix_;
    std::string mainPath_;
    std::string mainFolder_;
    bool mainRotates_ = false;

    // Early mode.
    mutable std::mutex earlyMutex_;
    int earlyFd_ = -1;
    bool earlyNamed_ = false;
    std::string earlyPath_;

    mutable std::mutex pathsMutex_;  // guards the path texts read by the getters
    LogClock clock_;
    uint64_t folderLimit_;
};

// Where the per-user folders of the media core live: the local application
// data folder, and the organisation and application names that the log
// folder set up last.
namespace logfs {
std::string localAppDataFolder();
void setNames(const std::string& organisation, const std::string& application);
// The application-data folder, followed by the names when they are set.
std::string appDataFolder();
// Creates the folder and its parents; true when it exists afterwards.
bool createFolders(const std::string& path);
}  // namespace logfs

}  // namespace yalo
