#include "MyLogSink.h"


#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "log_uploader.h"
#include "media_utils.h"
#include "sdk_globals.h"
#include "platform_os/appdata.h"
#include "platform_os/log_files.h"
#include "platform_os/text.h"

namespace yalo {

namespace {

const char* const kRoleTags[] = {"_HOST_", "_AUDIENCE_", "_MONITOR_", "_WHITEBOARD_"};
constexpr int kIdlePollMs = 5;
constexpr int kGatherMs = 1;
constexpr uint64_t kDeviceTestUserId = 10086;
// Queue chunks: 64 KiB each (below malloc's mmap threshold, so a burst
// reuses heap memory), up to 64 kept for reuse per queue.
constexpr size_t kChunkBytes = 64u << 10;
constexpr size_t kSpareChunks = 64;

std::string withSeparator(std::string folder) {
    for (char& c : folder) {
        if (c == '\\') c = '/';
    }
    if (!folder.empty() && folder.back() != '/') {
        folder.push_back('/');
    }
    return folder;
}

bool folderExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool writeAll(FILE* file, const std::string& text) {
    // Only the writer thread touches its file: no stdio locking needed.
    return fwrite_unlocked(text.data(), 1, text.size(), file) == text.size();
}

std::string droppedLine(uint64_t dropped) {
    return "[MyLogSink] " + std::to_string(dropped) + " log lines dropped: the log queue was full\n";
}

struct FsNames {
    std::mutex mutex;
    std::string organisation;
    std::string application;
};

FsNames& fsNames() {
    static FsNames* names = new FsNames();  // read by writer threads until exit
    return *names;
}

}  // namespace

// ---------------------------------------------------------------------------
// logfs

namespace logfs {

std::string localAppDataFolder() { return platform_os::localAppDataDir(); }

void setNames(const std::string& organisation, const std::string& application) {
    std::lock_guard<std::mutex> lock(fsNames().mutex);
    fsNames().organisation = organisation;
    fsNames().application = application;
}

std::string appDataFolder() {
    std::string folder = localAppDataFolder();
    std::lock_guard<std::mutex> lock(fsNames().mutex);
    if (!fsNames().organisation.empty()) folder += "/" + fsNames().organisation;
    if (!fsNames().application.empty()) folder += "/" + fsNames().application;
    return folder;
}

bool createFolders(const std::string& path) {
    std::string normal = path;
    for (char& c : normal) {
        if (c == '\\') c = '/';
    }
    for (size_t pos = 1; pos <= normal.size(); ++pos) {
        if (pos == normal.size() || normal[pos] == '/') {
            const std::string part = normal.substr(0, pos);
            if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
                return false;
            }
        }
    }
    return folderExists(normal);
}

}  // namespace logfs

// ---------------------------------------------------------------------------
// Clocks

LogClock LogClock::system() {
    LogClock clock;
    clock.monotonicMs = [] { return Utils::getTickCountMs(); };
    clock.wallTime = [] { return std::time(nullptr); };
    return clock;
}

// ---------------------------------------------------------------------------
// Queues

void MyLogSink::LineQueue::push(const std::string& prefix, const std::string& text) {
    const size_t n = prefix.size() + text.size();
    bool wakeWriter = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (queued.count >= limit || (queued.count != 0 && queued.bytes + n > kMaxQueuedBytes)) {
            ++dropped;
            return;
        }
        if (queued.chunks.empty() ||
            (!queued.chunks.back().text.empty() && queued.chunks.back().text.size() + n > kChunkBytes)) {
            if (!spare.empty()) {
                queued.chunks.push_back(std::move(spare.back()));
                spare.pop_back();
            } else {
                queued.chunks.emplace_back();
                queued.chunks.back().text.reserve(std::max(kChunkBytes, n));
            }
        }
        // Wake the writer only when it sleeps: a futex call per line would
        // cost more than the line.
        wakeWriter = queued.count == 0 && writerWaiting;
        Chunk& chunk = queued.chunks.back();
        chunk.text.append(prefix);
        chunk.text.append(text);
        chunk.ends.push_back(chunk.text.size());
        ++queued.count;
        queued.bytes += n;
    }
    if (wakeWriter) {
        wake.notify_one();
    }
}

void MyLogSink::LineQueue::take(Batch& out, uint64_t& droppedOut, int waitMs, const std::atomic<bool>* running) {
    for (Chunk& chunk : out.chunks) {
        chunk.text.clear();
        chunk.ends.clear();
    }
    std::unique_lock<std::mutex> lock(mutex);
    for (Chunk& chunk : out.chunks) {
        if (spare.size() >= kSpareChunks) break;
        if (chunk.text.capacity() > 2 * kChunkBytes) continue;  // an outsized entry's chunk: let it go
        spare.push_back(std::move(chunk));
    }
    out.chunks.clear();
    if (waitMs > 0 && queued.count == 0 && dropped == 0) {
        writerWaiting = true;
        wake.wait_for(lock, std::chrono::milliseconds(waitMs),
                      [&] { return queued.count != 0 || dropped != 0 || (running && !running->load()); });
        writerWaiting = false;
    }
    std::swap(out, queued);
    queued.count = 0;
    queued.bytes = 0;
    droppedOut = dropped;
    dropped = 0;
}

// ---------------------------------------------------------------------------
// MyLogSink

namespace {

// config.ini's "log_folder_bytes" (a whole number of bytes), else 100 MiB.
uint64_t configuredFolderLimit() {
    const std::string text = Utils::readConfigString("log_folder_bytes", true);
    if (text.empty() || text.size() >= 20 || text.find_first_not_of("0123456789") != std::string::npos)
        return platform_os::kDefaultLogFolderBytes;
    return std::stoull(text);
}

}  // namespace

MyLogSink::MyLogSink() : clock_(LogClock::system()), folderLimit_(configuredFolderLimit()) {}

void MyLogSink::setFolderLimit(uint64_t bytes) { folderLimit_ = bytes; }

void MyLogSink::pruneFolder(const std::string& folder, const std::string& current, uint64_t room, bool archives) {
    if (folderLimit_ == 0 || folder.empty()) return;
    const uint64_t target = folderLimit_ > room ? folderLimit_ - room : 1;
    // Every log file of the media core in the folder ("..._log.txt",
    // "..._device_log.txt", "..._monitor_log.txt"), earlier sessions' too, and
    // in a folder of its own the uploader's archives waiting to be sent.
    auto isLogFile = [archives](const std::string& name) {
        auto endsWith = [&name](const std::string& end) {
            return name.size() >= end.size() && name.compare(name.size() - end.size(), end.size(), end) == 0;
        };
        return endsWith("_log.txt") || (archives && endsWith(".zip"));
    };
    platform_os::pruneLogFiles(folder, isLogFile, target, current);
}

MyLogSink::~MyLogSink() {
    // Threads that point at this object must not outlive it.
    stop();
    std::lock_guard<std::mutex> lock(earlyMutex_);
    if (earlyFd_ >= 0) {
        ::close(earlyFd_);
        earlyFd_ = -1;
    }
}

void MyLogSink::setClock(LogClock clock) { clock_ = std::move(clock); }

void MyLogSink::setQueueLimit(size_t lines) {
    {
        std::lock_guard<std::mutex> lock(mainQueue_.mutex);
        mainQueue_.limit = lines;
    }
    std::lock_guard<std::mutex> lock(blockQueue_.mutex);
    blockQueue_.limit = lines;
}

std::string MyLogSink::mainFilePath() const {
    std::lock_guard<std::mutex> lock(pathsMutex_);
    return mainPath_;
}

std::string MyLogSink::blockFilePath() const {
    std::lock_guard<std::mutex> lock(pathsMutex_);
    return blockPath_;
}

std::string MyLogSink::earlyFilePath() const {
    std::lock_guard<std::mutex> lock(earlyMutex_);
    return earlyFd_ >= 0 ? earlyPath_ : std::string();
}

std::string MyLogSink::suffix() const {
    if (sdkMonitorId != 0) return "_monitor_log.txt";
    if (sdkUserId == kDeviceTestUserId) return "_device_log.txt";
    return "_log.txt";
}

std::string MyLogSink::localTime(const char* format) const {
    const time_t now = clock_.wallTime();
    tm local;
    localtime_r(&now, &local);
    char buf[64];
    const size_t n = std::strftime(buf, sizeof buf, format, &local);
    return std::string(buf, n);
}

void MyLogSink::OnLogMessage(const std::string& text) {
    // Every line of the media core, whoever wrote it, with its URLs and credentials masked.
    const std::string line = platform_os::maskUrlsInText(text);
    if (sdkEarlyLogMode) {
        std::lock_guard<std::mutex> lock(earlyMutex_);
        if (earlyFd_ >= 0) {
            size_t done = 0;
            while (done < line.size()) {
                const ssize_t n = ::write(earlyFd_, line.data() + done, line.size() - done);
                if (n <= 0) break;
                done += static_cast<size_t>(n);
            }
        }
        return;
    }
    enqueue(line, std::string());
}

void MyLogSink::enqueue(const std::string& text, const std::string& prefix) {
    mainQueue_.push(prefix, text);
    if (sdkBlockLog) {
        blockQueue_.push(prefix, text);
    }
}

std::string MyLogSink::makeLogFolder(const std::string& infix) {
    const uint64_t monitor = sdkMonitorId;
    const std::string id = std::to_string(monitor != 0 ? monitor : sdkUserId.load());
    const int role = sdkUserRole;
    const char* tag = role >= 0 && role < 4 ? kRoleTags[role] : "_";
    const std::string application = fileNamePart(Utils::getProgramName() + tag + infix + id);
    const std::string organisation = "yalo";
    logfs::setNames(organisation, application);
    const std::string folder = logfs::localAppDataFolder() + "/" + organisation + "/" + application + "/";
    logfs::createFolders(folder);
    return folder;
}

std::string MyLogSink::makeBlockFileName() {
    return localTime("%Y-%m-%d_%H%M%S") + "_" + fileNamePart(sdkRoomText) + "_B" + std::to_string(blockCounter_++) +
           suffix();
}

void MyLogSink::start() {
    startMainLog();
    if (!sdkBlockLog || blockThread_) {
        return;
    }
    ILogUploader* uploader = logUploader();
    if (uploader) uploader->start();
    const std::string folder = makeLogFolder("block_");
    if (uploader) uploader->uploadFile(folder);
    const std::string path = folder + makeBlockFileName();
    markLogFileInUse(path);
    blockFile_ = platform_os::openPrivateStream(path, "w+");
    blockBytes_ = 0;
    {
        std::lock_guard<std::mutex> lock(pathsMutex_);
        blockFolder_ = folder;
        blockPath_ = path;
    }
    pruneFolder(folder, path, kBlockFileMaxBytes, true);
    blockRunning_ = true;
    blockStartMs_ = clock_.monotonicMs();
    blockThread_ = std::make_unique<std::thread>(&MyLogSink::runBlockWriter, this);
}

void MyLogSink::startMainLog() {
    if (mainThread_) {
        return;
    }
    ILogUploader* uploader = logUploader();
    if (sdkUploadLogs) {
        sdkLogFolder = makeLogFolder("");
        sdkVendorLogFolder = sdkLogFolder + "ZegoLogs/";
        mkdir(sdkVendorLogFolder.c_str(), 0700);
        if (uploader) uploader->uploadLogFolder(sdkLogFolder, sdkVendorLogFolder);
    } else {
        sdkVendorLogFolder = sdkLogFolder;
    }
    const std::string folder = withSeparator(sdkLogFolder);
    mainRotates_ = sdkUploadLogs;
    mainSuffix_ = suffix();
    mainBase_ = folder + localTime("%Y_%m_%d") + "_" + fileNamePart(sdkRoomText) + "_" + std::to_string(getpid());
    const uint32_t now = clock_.monotonicMs();
    const std::string path = mainBase_ + "_" + std::to_string(now) + mainSuffix_;
    markLogFileInUse(path);
    mainFile_ = platform_os::openPrivateStream(path, "w+");
    {
        std::lock_guard<std::mutex> lock(pathsMutex_);
        mainFolder_ = folder;
        mainPath_ = path;
    }
    pruneFolder(folder, path, 0, mainRotates_);
    mainRunning_ = true;
    mainStartMs_ = now;
    mainThread_ = std::make_unique<std::thread>(&MyLogSink::runMainWriter, this);
}

void MyLogSink::closeMain() {
    if (mainFile_) {
        std::fclose(mainFile_);
        mainFile_ = nullptr;
    }
    markLogFileClosed(mainFilePath());
}

void MyLogSink::closeBlock() {
    if (blockFile_) {
        std::fclose(blockFile_);
        blockFile_ = nullptr;
    }
    markLogFileClosed(blockFilePath());
}

void MyLogSink::rotateMain() {
    closeMain();
    const uint32_t now = clock_.monotonicMs();
    const std::string path = mainBase_ + "_" + std::to_string(now) + mainSuffix_;
    // Registered before it exists, so an uploader listing the folder never
    // takes the new file for a finished one.
    markLogFileInUse(path);
    mainFile_ = platform_os::openPrivateStream(path, "w+");
    std::string folder;
    {
        std::lock_guard<std::mutex> lock(pathsMutex_);
        mainPath_ = path;
        folder = mainFolder_;
    }
    mainStartMs_ = now;
    pruneFolder(folder, path, 0, mainRotates_);
    if (ILogUploader* uploader = logUploader()) uploader->uploadLog(folder, false);
}

void MyLogSink::rotateBlock() {
    closeBlock();
    std::string folder;
    {
        std::lock_guard<std::mutex> lock(pathsMutex_);
        folder = blockFolder_;
    }
    const std::string path = folder + makeBlockFileName();
    markLogFileInUse(path);
    blockFile_ = platform_os::openPrivateStream(path, "w+");
    blockBytes_ = 0;
    {
        std::lock_guard<std::mutex> lock(pathsMutex_);
        blockPath_ = path;
    }
    blockStartMs_ = clock_.monotonicMs();
    pruneFolder(folder, path, kBlockFileMaxBytes, true);
    if (ILogUploader* uploader = logUploader()) uploader->uploadFile(folder);
}

void MyLogSink::writeMainBatch(Batch& batch, uint64_t dropped) {
    if (dropped && mainFile_) {
        writeAll(mainFile_, droppedLine(dropped));
    }
    if (batch.count == 0) {
        if (dropped && mainFile_) std::fflush(mainFile_);
        return;
    }
    std::shared_ptr<const SdkLogCallback> hook = sdkLogCallback();
    const bool callHook = hook && *hook;
    // Each chunk goes out in runs: one write per run, a run ending where
    // the file rotates.
    for (const Chunk& chunk : batch.chunks) {
        size_t runStart = 0;
        for (size_t i = 0; i < chunk.ends.size(); ++i) {
            const size_t at = chunk.begin(i);
            if (mainRotates_ && static_cast<uint32_t>(clock_.monotonicMs() - mainStartMs_) >= kRotateAfterMs) {
                if (mainFile_) {
                    fwrite_unlocked(chunk.text.data() + runStart, 1, at - runStart, mainFile_);
                    std::fflush(mainFile_);
                }
                runStart = at;
                rotateMain();
            }
            if (callHook) {
                const std::string line = chunk.text.substr(at, chunk.ends[i] - at);
                (*hook)(line.c_str());
            }
        }
        if (mainFile_) {
            fwrite_unlocked(chunk.text.data() + runStart, 1, chunk.text.size() - runStart, mainFile_);
        }
    }
    if (mainFile_) {
        std::fflush(mainFile_);
    }
}

void MyLogSink::writeBlockBatch(Batch& batch, uint64_t dropped) {
    if (dropped && blockFile_) {
        const std::string line = droppedLine(dropped);
        if (writeAll(blockFile_, line)) blockBytes_ += static_cast<int64_t>(line.size());
    }
    for (const Chunk& chunk : batch.chunks) {
        size_t runStart = 0;
        for (size_t i = 0; i < chunk.ends.size(); ++i) {
            const size_t at = chunk.begin(i);
            const int64_t size = blockBytes_ + static_cast<int64_t>(at - runStart);
            if (size > kBlockFileMaxBytes ||
                static_cast<uint32_t>(clock_.monotonicMs() - blockStartMs_) >= kRotateAfterMs) {
                if (blockFile_) {
                    fwrite_unlocked(chunk.text.data() + runStart, 1, at - runStart, blockFile_);
                    std::fflush(blockFile_);
                }
                runStart = at;
                rotateBlock();
            }
        }
        if (blockFile_) {
            const size_t rest = chunk.text.size() - runStart;
            if (fwrite_unlocked(chunk.text.data() + runStart, 1, rest, blockFile_) == rest) {
                blockBytes_ += static_cast<int64_t>(rest);
            }
        }
    }
    if (blockFile_ && (batch.count || dropped)) {
        std::fflush(blockFile_);
    }
}

// After a short batch under a stream of lines, let lines gather for a
// moment: one write and one flush per millisecond of lines instead of one per
// handful, and the queue lock stays with the logging threads.
void MyLogSink::gatherPause(const Batch& batch) {
    if (batch.count > 0 && batch.bytes < kChunkBytes) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kGatherMs));
    }
}

void MyLogSink::runMainWriter() {
    Batch batch;
    while (mainRunning_) {
        uint64_t dropped = 0;
        mainQueue_.take(batch, dropped, kIdlePollMs, &mainRunning_);
        writeMainBatch(batch, dropped);
        gatherPause(batch);
    }
}

void MyLogSink::runBlockWriter() {
    Batch batch;
    while (blockRunning_ && sdkBlockLog) {
        uint64_t dropped = 0;
        blockQueue_.take(batch, dropped, kIdlePollMs, &blockRunning_);
        writeBlockBatch(batch, dropped);
        gatherPause(batch);
    }
}

void MyLogSink::stop() {
    if (mainThread_) {
        mainRunning_ = false;
        mainQueue_.wake.notify_all();
        mainThread_->join();
        mainThread_.reset();
        // What was queued before the stop still reaches the file.
        Batch rest;
        uint64_t dropped = 0;
        mainQueue_.take(rest, dropped, 0, nullptr);
        writeMainBatch(rest, dropped);
        closeMain();
    }
    if (blockThread_) {
        blockRunning_ = false;
        blockQueue_.wake.notify_all();
        blockThread_->join();
        blockThread_.reset();
        Batch rest;
        uint64_t dropped = 0;
        blockQueue_.take(rest, dropped, 0, nullptr);
        writeBlockBatch(rest, dropped);
        closeBlock();
        std::string folder;
        {
            std::lock_guard<std::mutex> lock(pathsMutex_);
            folder = blockFolder_;
        }
        if (ILogUploader* uploader = logUploader()) uploader->uploadFile(folder);
    }
}

void MyLogSink::openLogFile(const EarlyLogParams* params) {
    std::lock_guard<std::mutex> lock(earlyMutex_);
    if (earlyFd_ >= 0 && earlyNamed_) {
        return;
    }
    if (params) {
        earlyNamed_ = true;
    }
    std::string folder = params && !params->logFolder.empty() ? params->logFolder
                                                              : logfs::appDataFolder() + "/YALOLiveStream/logs";
    std::string override = sdkLogPathOverride;
    if (!override.empty() && override.size() < 512) {
        if (override.back() == '/' || override.back() == '\\') override.pop_back();
        if (!override.empty() && folderExists(override)) folder = override;
    }
    if (folder.empty()) {
        return;
    }
    while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
    const std::string time = localTime("%Y%m%d_%H%M%S");
    std::string path;
    if (!params) {
        path = folder + "/no_start_webrtc_log_" + time + ".log";
    } else if (!params->roomId.empty() && !params->userId.empty()) {
        path = folder + "/" + fileNamePart(params->roomId) + "_" + fileNamePart(params->userId) + "_" + time + ".log";
    }
    if (earlyFd_ >= 0) {
        ::close(earlyFd_);
        earlyFd_ = -1;
    }
    earlyPath_.clear();
    if (path.empty()) {
        return;
    }
    earlyFd_ = platform_os::openPrivateFile(path, O_RDWR | O_CREAT | O_TRUNC);
    if (earlyFd_ >= 0) {
        earlyPath_ = path;
    }
}

}  // namespace yalo
