#include "UpLoadLog.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <utility>

#include "HttpHelper.h"
#include "engine_room_config.h"
#include "media_utils.h"
#include "rtc_base/logging.h"
#include "sdk_globals.h"

namespace {

const char kUploadPath[] = "/uploader/v1/upload";

std::vector<std::string> newestFirst(std::vector<std::string> paths) {
    std::sort(paths.begin(), paths.end(), [](const std::string& a, const std::string& b) { return a > b; });
    return paths;
}

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// A file name part that is never empty.
std::string archiveName(const std::string& text) {
    std::string name = yalo::fileNamePart(text);
    return name.empty() ? std::string("log") : name;
}

// Registered as the media core's log uploader when the library loads.
[[maybe_unused]] const bool g_registered = [] {
    yalo::setLogUploader(UpLoadLog::getInstance());
    return true;
}();

}  // namespace

UpLoadLog::UpLoadLog() : monotonicMs_(Utils::getTickCountMs) {}

UpLoadLog* UpLoadLog::getInstance() {
    static UpLoadLog* instance = new UpLoadLog();  // lives until the process ends
    return instance;
}

void UpLoadLog::setSchedule(const UploadSchedule& schedule) {
    std::lock_guard<std::mutex> lock(mutex_);
    schedule_ = schedule;
}

UploadSchedule UpLoadLog::schedule() {
    std::lock_guard<std::mutex> lock(mutex_);
    return schedule_;
}

void UpLoadLog::setClock(std::function<uint32_t()> monotonicMs) {
    std::lock_guard<std::mutex> lock(mutex_);
    monotonicMs_ = monotonicMs ? std::move(monotonicMs) : std::function<uint32_t()>(Utils::getTickCountMs);
}

void UpLoadLog::start() {
    std::lock_guard<std::mutex> lifecycle(lifecycle_);
    if (started_) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = false;
    }
    stopping_ = false;
    thread_ = std::thread(&UpLoadLog::loop, this);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        threadId_ = thread_.get_id();
    }
    started_ = true;
}

void UpLoadLog::stop() {
    std::lock_guard<std::mutex> lifecycle(lifecycle_);
    if (!started_) return;
    stopping_ = true;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
    thread_.join();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        threadId_ = std::thread::id();
        ++stopCount_;
    }
    changed_.notify_all();
    stopping_ = false;
    started_ = false;
}

void UpLoadLog::post(const std::string& key, std::function<void()> run) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const Job& job : jobs_) {
            if (job.key == key) return;  // the waiting job will do it
        }
        jobs_.push_back(Job{key, std::move(run)});
    }
    wake_.notify_all();
}

void UpLoadLog::loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return quit_ || !jobs_.empty(); });
        if (quit_) break;
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        busy_ = true;
        lock.unlock();
        job.run();
        job.run = nullptr;
        lock.lock();
        busy_ = false;
        changed_.notify_all();
    }
}

bool UpLoadLog::waitIdle(int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return jobs_.empty() && !busy_; });
}

bool UpLoadLog::pause(int ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return quit_; });
    return !quit_;
}

bool UpLoadLog::givingWay() const { return stopping_ || finalWaiting_ > 0; }

void UpLoadLog::uploadFile(const std::string& folder) {
    post("recent:" + folder, [this, folder] { recentLogsJob(folder); });
}

void UpLoadLog::uploadLogFolder(const std::string& folder, const std::string& vendorFolder) {
    // The vendor folder lies below the log folder: listing the log folder
    // with its subfolders takes its logs too.
    (void)vendorFolder;
    post("folder:" + folder, [this, folder] { archiveJob(folder); });
}

void UpLoadLog::uploadLog(const std::string& folder, bool wait) {
    if (!wait) {
        post("retrying:" + folder, [this, folder] { retryingArchiveJob(folder); });
        return;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    if (!started_ || threadId_ == std::thread::id()) {
        RTC_LOG(LS_INFO) << "uploadLog: the uploader is not running";
        return;
    }
    if (threadId_ == std::this_thread::get_id()) {
        lock.unlock();
        finalJob(folder);
        return;
    }
    // A retrying job gives way while the final job waits.
    ++finalWaiting_;
    auto waiter = std::make_shared<Waiter>();
    jobs_.push_back(Job{"final:" + folder, [this, folder, waiter] {
                            {
                                std::lock_guard<std::mutex> l(mutex_);
                                if (waiter->abandoned) return;
                            }
                            finalJob(folder);
                            std::lock_guard<std::mutex> l(mutex_);
                            waiter->done = true;
                        }});
    wake_.notify_all();
    const uint64_t stops = stopCount_;
    changed_.wait(lock, [&] { return waiter->done || stopCount_ != stops; });
    if (!waiter->done) waiter->abandoned = true;  // stopped before it ran
    --finalWaiting_;
}

bool UpLoadLog::uploadOne(const std::string& archive) {
    const UploadSchedule s = schedule();
    RTC_LOG(LS_INFO) << "uploadLog";
    const std::string url = yalo::engineRoomConfig().uploadLogServer + kUploadPath;
    RTC_LOG(LS_INFO) << "uploadLogServer url: " << Utils::maskForLog(url);
    MultipartRequest request;
    request.value = archive;
    request.kind = 0;
    request.connectTimeoutMs = s.connectTimeoutMs;
    request.totalTimeoutSec = s.totalTimeoutSec;
    std::string response;
    int status = 0;
    const int rc = HttpHelper::postMultipart(url, response, status, request);
    RTC_LOG(LS_INFO) << "http response:" << Utils::maskForLog(response);
    if (rc == 0 && status >= 200 && status < 300) {
        RTC_LOG(LS_INFO) << "send upload http success";
        return true;
    }
    RTC_LOG(LS_INFO) << "send upload http failed,ret=" << rc << ",httpStatus=" << status;
    return false;
}

std::string UpLoadLog::packFolder(const std::string& folder, const std::string& name) {
    return pack(yalo::closedLogFiles(folder, ".txt", true), folder, name);
}

std::string UpLoadLog::pack(const std::vector<std::string>& logs, const std::string& folder, const std::string& name) {
    if (logs.empty()) return std::string();
    std::string base = folder;
    std::replace(base.begin(), base.end(), '\\', '/');
    if (!base.empty() && base.back() != '/') base += '/';
    // An archive still waiting to be sent is never overwritten.
    std::string unique = name;
    for (int n = 1; exists(base + unique + ".zip"); ++n) unique = name + "_" + std::to_string(n);
    return Utils::zipFiles(logs, folder, unique) ? base + unique + ".zip" : std::string();
}

std::string UpLoadLog::folderArchiveName() {
    std::function<uint32_t()> clock;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        clock = monotonicMs_;
    }
    return archiveName(sdkRoomText + "_" + std::to_string(sdkUserId.load()) + "_" + std::to_string(clock()));
}

void UpLoadLog::recentLogsJob(const std::string& folder) {
    const UploadSchedule s = schedule();
    std::vector<std::string> logs = newestFirst(yalo::closedLogFiles(folder, ".txt", true));
    if (logs.size() > kRecentFiles) logs.resize(kRecentFiles);
    for (const std::string& log : logs) {
        pack({log}, folder, archiveName(HttpHelper::logIdOf(log)));
    }
    std::vector<std::string> archives = newestFirst(yalo::closedLogFiles(folder, ".zip", true));
    if (archives.size() > kRecentFiles) archives.resize(kRecentFiles);
    for (const std::string& archive : archives) {
        bool sent = false;
        for (int attempt = 1; attempt <= s.recentTries && !sent; ++attempt) {
            sent = uploadOne(archive);
            if (!sent && attempt < s.recentTries && !pause(s.retryPauseMs)) break;
        }
        if (sent) {
            std::remove(archive.c_str());
        } else {
            RTC_LOG(LS_WARNING) << "log archive kept for a later upload: " << archive;
        }
        if (stopping_) return;
    }
}

void UpLoadLog::archiveJob(const std::string& folder) {
    if (packFolder(folder, folderArchiveName()).empty()) return;  // no log to send
    for (const std::string& archive : yalo::closedLogFiles(folder, ".zip", true)) {
        if (uploadOne(archive)) std::remove(archive.c_str());
        if (stopping_) return;
    }
}

void UpLoadLog::retryingArchiveJob(const std::string& folder) {
    const UploadSchedule s = schedule();
    if (packFolder(folder, folderArchiveName()).empty()) return;
    for (const std::string& archive : yalo::closedLogFiles(folder, ".zip", true)) {
        for (;;) {
            if (uploadOne(archive)) {
                std::remove(archive.c_str());
                break;
            }
            // Release never waits behind this job.
            if (givingWay() || !pause(s.retryPauseMs) || givingWay()) return;
        }
    }
}

void UpLoadLog::finalJob(const std::string& folder) {
    const std::string archive = packFolder(folder, archiveName(sdkSessionId));
    if (!archive.empty() && uploadOne(archive)) std::remove(archive.c_str());
}
