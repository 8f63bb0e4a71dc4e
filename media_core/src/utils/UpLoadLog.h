// UpLoadLog: moves the media core's log files to the log-upload service. It
// packs the closed ".txt" logs of a log folder (its subfolders included) into
// zip archives, posts each archive as a multipart form and deletes what was
// sent. Every job, packing included, runs on the uploader's own thread, one
// after another, so no archive is listed while it is still being written.
//
// An archive counts as sent only when the exchange completed with a 2xx
// status; an archive that was not sent stays in the folder for a later job.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "log_uploader.h"

// Tries, pauses and time-outs of the uploads (tests shorten them).
struct UploadSchedule {
    int retryPauseMs = 1000;     // after a failed try
    int recentTries = 4;         // tries per archive of the recent-logs job
    int connectTimeoutMs = 5000;
    int totalTimeoutSec = 20;
};

class UpLoadLog : public yalo::ILogUploader {
public:
    static constexpr int kRecentFiles = 3;

    static UpLoadLog* getInstance();

    void start() override;
    // Ends the running job at its next failed try or pause, joins the
    // thread; queued jobs run after the next start.
    void stop() override;
    void uploadFile(const std::string& folder) override;
    void uploadLogFolder(const std::string& folder, const std::string& vendorFolder) override;
    // wait true: returns at once when the uploader is not running.
    void uploadLog(const std::string& folder, bool wait) override;

    // One upload of one archive; true when the service took it (2xx).
    bool uploadOne(const std::string& archive);

    bool running() const { return started_; }
    void setSchedule(const UploadSchedule& schedule);
    // Monotonic milliseconds (low 32 bits) in the names of folder archives.
    void setClock(std::function<uint32_t()> monotonicMs);
    // True once no job is queued or running (tests).
    bool waitIdle(int timeoutMs);

    UpLoadLog(const UpLoadLog&) = delete;
    UpLoadLog& operator=(const UpLoadLog&) = delete;

private:
    struct Job {
        std::string key;  // a second job of the same key is not queued while one waits
        std::function<void()> run;
    };
    struct Waiter {
        bool done = false;
        bool abandoned = false;
    };

    UpLoadLog();
    void post(const std::string& key, std::function<void()> run);
    void loop();
    bool pause(int ms);  // false when the uploader is being stopped
    bool givingWay() const;
    UploadSchedule schedule();
    // Packs every closed ".txt" log under the folder into folder + name +
    // ".zip" (a free variant of the name when that archive exists); the
    // archive's path, empty when there was nothing to pack.
    std::string packFolder(const std::string& folder, const std::string& name);
    std::string pack(const std::vector<std::string>& logs, const std::string& folder, const std::string& name);
    std::string folderArchiveName();

    void recentLogsJob(const std::string& folder);
    void archiveJob(const std::string& folder);
    void retryingArchiveJob(const std::string& folder);
    void finalJob(const std::string& folder);

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable changed_;
    std::deque<Job> jobs_;
    bool busy_ = false;
    bool quit_ = false;
    std::thread thread_;
    std::thread::id threadId_;
    std::atomic<bool> started_{false};
    std::atomic<bool> stopping_{false};
    std::atomic<int> finalWaiting_{0};
    uint64_t stopCount_ = 0;
    std::mutex lifecycle_;
    UploadSchedule schedule_;
    std::function<uint32_t()> monotonicMs_;
};
