// System figures, texts, profile tables, files, report flag and the PCM
// re-chunker.
#include <dirent.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>

#include "NetworkMonitor.h"
#include "engine_room_config.h"
#include "media_utils.h"
#include "platform_os/build_stamp.h"
#include "platform_os/codepage.h"
#include "platform_os/process.h"
#include "platform_os/sysinfo.h"
#include "rtc_base/logging.h"

namespace {

// exchangeReportFlag swaps the value in one atomic step and returns the old one, so if several
// threads set the flag at once, exactly one of them sees the change from false to true.
std::atomic<bool> g_reportFlag{false};
// The last reading within 0 to 100, which getSystemCpuUsage repeats when a new reading is out of
// range.
int g_lastSystemCpu = 0;
// The sample of the previous getProcessCpuUsage call: processor time in units of 100 ns, and below
// it the clock in milliseconds. A tick of 0 means that there is no sample yet.
uint64_t g_prevProcessTime = 0;
uint64_t g_prevProcessTick = 0;
// The counters of the previous getPdhCpuUsage call, valid once g_pdhStarted is true.
// sampleSystemCpuUsage keeps its own set, so calls to one do not shorten the interval the other
// measures.
platform_os::SystemCpuTimes g_prevPdh;
bool g_pdhStarted = false;

// Turns a\b into a/b/. An empty folder stays empty; adding a slash to it would name the root of
// the file system.
std::string withSlash(std::string folder) {
    for (char& c : folder) {
        if (c == '\\') c = '/';
    }
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return folder;
}

}  // namespace

// ---- system information and load ----

std::string Utils::getCpuName() { return platform_os::cpuName().substr(0, 129); }

std::string Utils::getOsProductName() { return platform_os::osName().substr(0, 129); }

std::string Utils::getSystemInfo() {
    platform_os::MemoryStatus mem;
    platform_os::readMemoryStatus(mem);
    // Level: the processor family; revision: model << 8 | stepping, as the
    // system information of x86 processors gives them.
    int family = 0, model = 0, stepping = 0;
    {
        std::ifstream in("/proc/cpuinfo");
        std::string line;
        bool haveFamily = false, haveModel = false, haveStepping = false;
        // Stops as soon as all three values are known, so they come from the first processor
        // listed and the rest of a long file is not read.
        while (std::getline(in, line) && !(haveFamily && haveModel && haveStepping)) {
            size_t colon = line.find(':');
            if (colon == std::string::npos) continue;
            // Cuts the tabs in front of the colon, so the key compares as "model" and stays
            // distinct from "model name".
            std::string key = line.substr(0, line.find_last_not_of(" \t", colon - 1) + 1);
            int value = std::atoi(line.c_str() + colon + 1);
            if (key == "cpu family" && !haveFamily) family = value, haveFamily = true;
            if (key == "model" && !haveModel) model = value, haveModel = true;
            if (key == "stepping" && !haveStepping) stepping = value, haveStepping = true;
        }
    }
    // For family 6, model 158 and stepping 10, the level is 6 and the revision is 158 * 256 + 10 =
    // 40458. Values not found in the file stay 0. The whole text is cut to 1023 characters at the
    // end.
    std::string text = "CPU Name:" + getCpuName() + ", CPU Num:" + std::to_string(platform_os::cpuCount()) +
                       ",CPU Type:" + "8664" + ", CPU Level:" + std::to_string(family) +
                       ",CPU Revision:" + std::to_string((model << 8) | stepping) +
                       ",Memory Usage Rate:" + std::to_string(mem.loadPercent) +
                       ",Physical Memory:" + uint64ToString(mem.totalPhys) +
                       ",Available Physical Memory:" + uint64ToString(mem.availPhys) +
                       ",Total Virtual Memory:" + uint64ToString(mem.totalVirtual) +
                       ",Available Virtual Memory:" + uint64ToString(mem.availVirtual) +
                       ", systemVersion:" + getOsProductName();
    return text.substr(0, 1023);
}

std::string Utils::getSystemCpuUsage() {
    int usage = platform_os::systemCpuLoad(1000);
    // A value outside 0 to 100 is not a valid load and does not replace the last good one. Until a
    // first good reading the result is 0.
    if (usage >= 0 && usage <= 100) g_lastSystemCpu = usage;
    return std::to_string(g_lastSystemCpu);
}

// Reports the load between the previous call and this one, so the caller's own rhythm sets the
// interval. The first call has nothing to compare with and returns "0".
std::string Utils::sampleSystemCpuUsage() {
    // Allocated and not deleted on purpose of lifetime: a thread that still samples while static
    // objects are being destroyed at exit finds the mutex intact.
    static std::mutex* mutex = new std::mutex();
    static platform_os::SystemCpuTimes previous;
    static bool havePrevious = false;
    static int last = 0;
    std::lock_guard<std::mutex> lock(*mutex);
    platform_os::SystemCpuTimes now;
    if (platform_os::readSystemCpuTimes(now)) {
        // If the counters have not advanced since the last call, there is no interval to divide
        // by. The last result is repeated and previous stays, so the next call measures from the
        // older sample.
        if (havePrevious && now.total > previous.total) last = platform_os::cpuBusyPercent(previous, now);
        if (!havePrevious || now.total > previous.total) previous = now;
        havePrevious = true;
    }
    return std::to_string(last);
}

// The share of the whole machine that this process used since the previous call: 100 means that
// all processors were busy with it. The first call returns 0 and just sets the starting point.
int Utils::getProcessCpuUsage() {
    // Evaluated once per process. At least 1 is assumed, because the value is a divisor below.
    static const int processors = platform_os::cpuCount() > 0 ? platform_os::cpuCount() : 1;
    uint64_t time100ns = 0;
    if (!platform_os::readProcessCpuTime(0, time100ns)) return 0;
    uint64_t tickMs = platform_os::monotonic100ns() / 10000;
    int usage = 0;
    // Needs an earlier sample, a clock that has moved on and a processor time that has not gone
    // back. Otherwise the division would be by zero or the unsigned difference would wrap to a
    // huge number.
    if (g_prevProcessTick != 0 && tickMs > g_prevProcessTick && time100ns >= g_prevProcessTime) {
        // One millisecond is 10000 units of 100 ns. With 5000000 units used in 1000 ms on 4
        // processors: 5000000 * 100 / 1000 / 10000 = 50, and 50 / 4 = 12 percent.
        usage = static_cast<int>((time100ns - g_prevProcessTime) * 100 / (tickMs - g_prevProcessTick) / 10000 /
                                 static_cast<uint64_t>(processors));
    }
    // Stored even when no usage could be worked out, so the next call measures from here.
    g_prevProcessTime = time100ns;
    g_prevProcessTick = tickMs;
    return usage;
}

int Utils::getPdhCpuUsage() {
    platform_os::SystemCpuTimes now;
    if (!platform_os::readSystemCpuTimes(now)) return 0;
    // The first call has no earlier counters; it records them and reports 0.
    if (!g_pdhStarted) {
        g_pdhStarted = true;
        g_prevPdh = now;
        return 0;
    }
    int usage = platform_os::cpuBusyPercent(g_prevPdh, now);
    g_prevPdh = now;
    return usage;
}

uint64_t Utils::getTotalMemoryMb() {
    platform_os::MemoryStatus mem;
    if (!platform_os::readMemoryStatus(mem)) {
        RTC_LOG(LS_INFO) << "GlobalMemoryStatusEx fail, lastErrorCode: " << errno;
        return 0;
    }
    // Bytes to MiB: 8589934592 >> 20 is 8192. A result of 0 means that the reading failed.
    return mem.totalPhys >> 20;
}

int Utils::getMemoryLoad() {
    platform_os::MemoryStatus mem;
    if (!platform_os::readMemoryStatus(mem)) {
        RTC_LOG(LS_INFO) << "GlobalMemoryStatusEx fail, lastErrorCode: " << errno;
        return 0;
    }
    return mem.loadPercent;
}

// Returns the resident memory of this process in MiB, or -1 if it cannot be read, so that a
// failure differs from a small process that rounds down to 0.
int Utils::getProcessMemoryMb() {
    std::ifstream in("/proc/self/statm");
    long pages = 0, resident = 0;
    // The resident size is the second number in the file; the first has to be read to get to it.
    if (!(in >> pages >> resident)) {
        RTC_LOG(LS_INFO) << "GetProcessMemoryInfo fail, lastErrorCode: " << errno;
        return -1;
    }
    // The file counts pages: 25600 pages of 4096 bytes are 104857600 bytes, which gives 100. The
    // product is formed in 64 bits because it can exceed a 32-bit range.
    return static_cast<int>((static_cast<uint64_t>(resident) * static_cast<uint64_t>(sysconf(_SC_PAGESIZE))) >> 20);
}

std::string Utils::getNetType() {
    NetworkMonitor monitor;
    bool ethernet = false, wifi = false;
    // Looks at every connection, since both kinds can be up at once. Types other than 1 and 2 are
    // ignored, and with none of these two the answer is "unknown".
    for (const auto& c : monitor.getConnections()) {
        ethernet |= c.type == 1;
        wifi |= c.type == 2;
    }
    if (ethernet && wifi) return "both";
    if (wifi) return "wifi";
    if (ethernet) return "Ethernet";
    return "unknown";
}

std::string Utils::formatRunningTime(uint64_t seconds) {
    char text[64];
    // Hours are not folded into days: 90061 seconds give 25:01:01. The buffer has room for the
    // longest 64-bit value.
    std::snprintf(text, sizeof text, "SYSTEM_RUNNING:[%02llu:%02llu:%02llu]",
                  static_cast<unsigned long long>(seconds / 3600), static_cast<unsigned long long>(seconds / 60 % 60),
                  static_cast<unsigned long long>(seconds % 60));
    return text;
}

std::string Utils::getSystemRunningTime() {
    struct timespec ts;
    // This clock runs on while the machine is suspended, so the figure is the time since boot and
    // not the time awake.
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return formatRunningTime(static_cast<uint64_t>(ts.tv_sec));
}

// The date and time are those at which this source file was compiled; rebuilding other files alone
// does not change them.
std::string Utils::getSdkBuildTime() { return platform_os::buildStampText(__DATE__, __TIME__); }

// Wraps to 0 after 2^32 ms, about 49.7 days of uptime. Compare two ticks by unsigned subtraction,
// which stays right across one wrap, and not with less-than.
uint32_t Utils::getTickCountMs() {
    struct timespec ts;
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

// Wall-clock time since 1970. It can jump when the system clock is set, so use it for time stamps
// and not for measuring intervals.
uint64_t Utils::getCurrentTimeMs() {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return static_cast<uint64_t>(tv.tv_sec) * 1000 + static_cast<uint64_t>(tv.tv_usec / 1000);
}

// The result keeps its closing slash, so a file name can be appended directly. It is empty when
// the path holds no slash.
std::string Utils::getModuleDir() {
    std::string exe = platform_os::currentExePath();
    size_t slash = exe.rfind('/');
    if (slash == std::string::npos) return std::string();
    return exe.substr(0, slash + 1);
}

std::string Utils::getProgramName() {
    std::string path = platform_os::currentExePath();
    if (path.empty()) path = "yalo";
    const size_t slash = path.find_last_of("/\\");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.find_last_of('.');
    // Removes the last extension only: tool.tar.gz becomes tool.tar. A dot at position 0 is kept,
    // since cutting there would leave an empty name.
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    return name;
}

unsigned long yalo::YaloGetCurrentProcessId() { return static_cast<unsigned long>(platform_os::currentPid()); }

// ---- texts ----

std::string Utils::makeStreamName(const std::string& a, const std::string& b) { return a + "_" + b; }

std::string Utils::uintToText(unsigned long value) { return std::to_string(value); }

std::string Utils::uint64ToString(uint64_t value) { return std::to_string(value); }

// An empty result stands for a failed conversion as well as for empty input. The buffer forms at
// the end of the file tell them apart by looking at the input.
std::string Utils::utf8ToAnsiString(const std::string& utf8) {
    std::string out;
    if (!platform_os::utf8ToCp936(utf8, out)) return std::string();
    return out;
}

std::string Utils::ansiToUtf8String(const std::string& ansi) {
    std::string out;
    if (!platform_os::cp936ToUtf8(ansi, out)) return std::string();
    return out;
}

std::wstring Utils::utf8ToWideString(const std::string& utf8) {
    // A leading byte order mark is dropped, as it would otherwise become a character of the text.
    std::string in = utf8.compare(0, 3, "\xEF\xBB\xBF") == 0 ? utf8.substr(3) : utf8;
    std::string utf32;
    if (!platform_os::iconvConvert("UTF-8", "UTF-32LE", in, utf32)) return std::wstring();
    // Relies on wchar_t being 4 bytes wide and little-endian, so that the converted bytes can be
    // copied over unchanged. wideToUtf8String makes the same assumption in the other direction.
    std::wstring out(utf32.size() / 4, L'\0');
    std::memcpy(&out[0], utf32.data(), out.size() * 4);
    return out;
}

std::string Utils::wideToUtf8String(const std::wstring& wide) {
    std::string utf32(reinterpret_cast<const char*>(wide.data()), wide.size() * 4);
    std::string out;
    if (!platform_os::iconvConvert("UTF-32LE", "UTF-8", utf32, out)) return std::string();
    return out;
}

// ---- profile tables ----

void Utils::videoProfileToSize(int profile, int& width, int& height) {
    // Profile 4 has no line of its own: it shares 320 x 240 with every unknown number, so both
    // outputs are set in any case.
    switch (profile) {
        case 1: width = 120, height = 90; break;
        case 2: width = 176, height = 144; break;
        case 3: width = 240, height = 180; break;
        case 5: width = 480, height = 360; break;
        case 6: width = 640, height = 480; break;
        case 7: width = 1280, height = 720; break;
        case 8: width = 1920, height = 1080; break;
        default: width = 320, height = 240; break;
    }
}

// Profile 3 and unknown numbers give 32000. Profile 0 gives 0, so a caller that divides by the
// rate has to check for it.
int Utils::audioProfileToSampleRate(int profile) {
    switch (profile) {
        case 0: return 0;
        case 1: return 8000;
        case 2: return 16000;
        case 4: return 44100;
        case 5: return 48000;
        default: return 32000;
    }
}

// ---- files ----

void Utils::createFolderIfMissing(const std::string& path) {
    std::string p = withSlash(path);
    // Without the closing slash the full path comes up once, as the last part. The size test keeps
    // the root "/" from becoming empty.
    if (p.size() > 1) p.pop_back();
    // Every missing parent too: on a fresh profile nothing below the
    // application-data folder exists yet.
    for (size_t slash = p.find('/', 1); ; slash = p.find('/', slash + 1)) {
        // For /a/b/c the parts are /a, /a/b and /a/b/c, in that order, because mkdir creates just
        // one level. The search starts at 1 to skip the leading slash.
        const std::string part = slash == std::string::npos ? p : p.substr(0, slash);
        struct stat st;
        // The result of mkdir is not reported; a caller notices a failure when it opens a file in
        // the folder.
        if (stat(part.c_str(), &st) != 0) mkdir(part.c_str(), 0755);
        if (slash == std::string::npos) break;
    }
}

// Packs the files and then deletes the ones that were packed. Deletion waits until the archive is
// complete; after any write error the archive is removed and all sources stay.
bool Utils::zipFiles(const std::vector<std::string>& files, const std::string& zipFolder, const std::string& zipName) {
    if (files.empty()) return false;
    std::string archive = withSlash(zipFolder) + zipName + ".zip";
    // Create mode replaces an existing archive of the same name.
    zipFile zf = zipOpen64(archive.c_str(), APPEND_STATUS_CREATE);
    if (!zf) {
        RTC_LOG(LS_ERROR) << "zip open failed: " << archive;
        return false;
    }
    std::vector<std::string> packed;
    bool ok = true;
    std::vector<char> piece(102400);
    for (const auto& file : files) {
        size_t cut = file.find_last_of("\\/");
        // The folder is dropped and a backslash put in front, so /tmp/log/a.txt is stored as
        // \a.txt. Both kinds of slash are recognised as separators.
        std::string entry = "\\" + (cut == std::string::npos ? file : file.substr(cut + 1));
        std::string local = file;
        for (char& c : local) {
            if (c == '\\') c = '/';
        }
        FILE* in = std::fopen(local.c_str(), "rb");
        if (!in) continue;  // an unreadable file is left out and kept
        zip_fileinfo info;
        std::memset(&info, 0, sizeof info);
        // The 1 after Z_DEFLATED is the compression level, the fastest one; the last 1 turns on
        // the zip64 form, which an entry of more than 4 GB needs.
        if (zipOpenNewFileInZip64(zf, entry.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 1, 1) !=
            ZIP_OK) {
            std::fclose(in);
            ok = false;
            break;
        }
        bool entryOk = true;
        size_t n;
        while ((n = std::fread(piece.data(), 1, piece.size(), in)) > 0) {
            if (zipWriteInFileInZip(zf, piece.data(), static_cast<unsigned>(n)) != ZIP_OK) {
                entryOk = false;
                break;
            }
        }
        // fread returns 0 at the end of the file and on a read error alike. Without this test a
        // file that was read in part would count as packed and be deleted.
        if (std::ferror(in)) entryOk = false;
        std::fclose(in);
        // The entry is closed first even if writing failed, because the archive can only be closed
        // in good order once no entry is open.
        if (zipCloseFileInZip(zf) != ZIP_OK || !entryOk) {
            ok = false;
            break;
        }
        packed.push_back(local);
    }
    // Closing writes the archive's directory, without which the entries cannot be found. Its
    // result therefore has to be known before any source is deleted.
    if (zipClose(zf, nullptr) != ZIP_OK) ok = false;
    if (!ok) {
        RTC_LOG(LS_ERROR) << "zip write failed, sources kept: " << archive;
        std::remove(archive.c_str());
        return false;
    }
    for (const auto& f : packed) std::remove(f.c_str());
    return true;
}

// Takes the number of days from the engine configuration and the current time, and leaves the work
// to the overload below.
void Utils::deleteOldRecordFiles(std::vector<std::string>& result, const std::string& folder,
                                 const std::string& extension, bool deleteMode) {
    deleteOldRecordFiles(result, folder, extension, deleteMode, yalo::engineRoomConfig().RecordSaveDay,
                         static_cast<int64_t>(std::time(nullptr)));
}

// Walks the folder and its subfolders for regular files whose names end in extension. Without
// deleteMode it appends their paths to result; with it, it deletes and leaves result alone. A
// folder that cannot be opened is passed over silently.
void Utils::deleteOldRecordFiles(std::vector<std::string>& result, const std::string& folder,
                                 const std::string& extension, bool deleteMode, int keepDays, int64_t nowSec) {
    std::string base = withSlash(folder);
    DIR* dir = opendir(base.c_str());
    if (!dir) return;
    while (dirent* e = readdir(dir)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        std::string path = base + name;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) continue;  // never leave the folder through a link
        if (S_ISDIR(st.st_mode)) {
            // nowSec is handed down, so all files of one run are measured against the same moment.
            deleteOldRecordFiles(result, path + "/", extension, deleteMode, keepDays, nowSec);
            continue;
        }
        // The length is compared first because the subtraction in the next line would wrap for a
        // name shorter than the extension. An empty extension matches every regular file.
        if (!S_ISREG(st.st_mode) || name.size() < extension.size() ||
            name.compare(name.size() - extension.size(), extension.size(), extension) != 0) {
            continue;
        }
        if (!deleteMode) {
            result.push_back(path);
        } else if (extension == ".flv") {
            // The age limit applies to .flv alone; files with another extension are deleted at any
            // age. With keepDays 7 the limit is 604800 seconds, and a file of exactly that age is
            // still kept.
            if (nowSec - static_cast<int64_t>(st.st_mtime) > static_cast<int64_t>(keepDays) * 86400) {
                std::remove(path.c_str());
            }
        } else {
            std::remove(path.c_str());
        }
    }
    closedir(dir);
}

// The name is taken apart from the right, so the room may itself contain underscores: in
// my_room_42_1700.flv the room is my_room, the user 42 and the time 1700.
bool Utils::isEngineRecordingName(const std::string& name) {
    static const std::string kExt = ".flv";
    if (name.size() <= kExt.size() || name.compare(name.size() - kExt.size(), kExt.size(), kExt) != 0) return false;
    const std::string stem = name.substr(0, name.size() - kExt.size());
    // <room>_<user>_<ms>: the last two parts decimal, the room not empty.
    size_t last = stem.rfind('_');
    // Refuses a stem without an underscore and one that ends in it, where the time would be empty.
    if (last == std::string::npos || last + 1 == stem.size()) return false;
    // With last at 0, last - 1 would wrap and the search would cover the whole stem again.
    size_t prev = last == 0 ? std::string::npos : stem.rfind('_', last - 1);
    // A prev of 0 means an empty room, and prev + 1 == last an empty user, as in r__17.
    if (prev == std::string::npos || prev == 0 || prev + 1 == last) return false;
    // Covers from up to but not including to. An empty range would pass, which is why the empty
    // parts are ruled out above.
    auto digits = [&stem](size_t from, size_t to) {
        for (size_t i = from; i < to; ++i) {
            if (stem[i] < '0' || stem[i] > '9') return false;
        }
        return true;
    };
    return digits(prev + 1, last) && digits(last + 1, stem.size());
}

// Deletes expired engine recordings in this one folder, without going into subfolders, and returns
// the paths that were really removed. The name test keeps other .flv files that a user may have
// put there.
std::vector<std::string> Utils::deleteOldRecordings(const std::string& folder, int keepDays, int64_t nowSec) {
    std::vector<std::string> deleted;
    if (folder.empty()) return deleted;
    std::string base = withSlash(folder);
    DIR* dir = opendir(base.c_str());
    if (!dir) return deleted;
    while (dirent* e = readdir(dir)) {
        std::string name = e->d_name;
        if (!isEngineRecordingName(name)) continue;
        std::string path = base + name;
        struct stat st;
        // lstat looks at a link itself and not at its target, so a link with a matching name is
        // skipped.
        if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        // remove is reached just for files past the limit, and a file that could not be removed is
        // left out of the list. A file dated in the future has a negative age and stays.
        if (nowSec - static_cast<int64_t>(st.st_mtime) > static_cast<int64_t>(keepDays) * 86400 &&
            std::remove(path.c_str()) == 0) {
            deleted.push_back(path);
        }
    }
    closedir(dir);
    return deleted;
}

// ---- report flag ----

bool Utils::exchangeReportFlag(bool value) { return g_reportFlag.exchange(value); }

bool Utils::getReportFlag() { return g_reportFlag.load(); }

// ---- audio re-chunking ----

void AudioBuffer::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    // With no frames held and the time at 0, the next push starts afresh and supplies the new
    // starting time. Old samples further back in the buffer do no harm, since frames are written
    // before they are counted.
    leftoverFrames_ = 0;
    chunkCount_ = 0;
    nextTimestampNs_ = 0;
    std::memset(samples_, 0, 512);
}

// Cuts pushes of any length into chunks of 10 ms and stamps them 10 ms apart. What is left over
// waits in the buffer for the next push. Held frames are counted without their format, so a buffer
// serves one rate and channel count until clear() is called.
void Utils::mixAudioTimestamp(AudioBuffer& buffer, const int16_t* samples, int frames, int channels, int sampleRate,
                              int64_t timestampNs, const ChunkCallback& callback) {
    // A rate below 100 would make the chunk 0 frames long, and the loop below would not end.
    if (!samples || frames <= 0 || channels <= 0 || sampleRate < 100) return;
    // At 48000 Hz a chunk is 480 frames, which in stereo with 2 bytes per sample makes 1920 bytes.
    const int chunk = sampleRate / 100;
    const int chunkBytes = chunk * channels * 2;
    if (chunkBytes > AudioBuffer::kBufferBytes) {
        RTC_LOG(LS_ERROR) << "mixAudioTimestamp: 10 ms of " << sampleRate << " Hz x " << channels
                          << " does not fit the buffer";
        return;
    }
    // Held during the callbacks too, which keeps chunks in order. A callback must therefore not
    // clear this buffer or push into it, since the mutex is not recursive and would deadlock.
    std::lock_guard<std::mutex> lock(buffer.mutex_);
    // 0 stands for "not started": the first push sets the time of the first chunk.
    if (buffer.nextTimestampNs_ == 0) {
        buffer.nextTimestampNs_ = timestampNs;
        buffer.chunkCount_ = 0;
    }
    // After 1920 chunks, or 19.2 seconds, the counted time is set anew from the caller's time
    // stamp, so that drift between the two clocks does not add up.
    if (buffer.chunkCount_ > 1919) {
        RTC_LOG(LS_INFO) << "curTs:" << buffer.nextTimestampNs_ << ", obsTs:" << timestampNs;
        // The count is tested once per push and can overshoot. At 1925 chunks the new time is
        // timestampNs plus 5 * 10 ms = 50 ms.
        buffer.nextTimestampNs_ = timestampNs + static_cast<int64_t>(buffer.chunkCount_ - 1920) * 10000000;
        buffer.chunkCount_ = 0;
    }
    int used = 0;
    if (buffer.leftoverFrames_ > 0) {
        int held = buffer.leftoverFrames_;
        // Takes what completes the chunk or all there is. With 200 of 480 frames held, a push of
        // 100 makes 300 and returns below; a push of 512 gives 280 and goes on with the other 232.
        int take = std::min(chunk - held, frames);
        std::memcpy(buffer.samples_ + held * channels, samples, static_cast<size_t>(take) * channels * 2);
        buffer.leftoverFrames_ += take;
        used = take;
        if (buffer.leftoverFrames_ < chunk) return;  // a short push only tops the leftover up
        if (callback) callback(buffer.samples_, chunkBytes, buffer.nextTimestampNs_);
        buffer.nextTimestampNs_ += 10000000;
        buffer.leftoverFrames_ = 0;
        buffer.chunkCount_ += 1;
    }
    // The comparison is strict, so a last full chunk is held back. With 960 frames and a chunk of
    // 480, one chunk is delivered and 480 frames are kept; the next push finds the chunk complete,
    // takes 0 frames and delivers it first.
    while (used + chunk < frames) {
        // Whole chunks are passed straight from the caller's memory, so a callback that needs the
        // samples later has to copy them.
        if (callback) callback(samples + static_cast<size_t>(used) * channels, chunkBytes, buffer.nextTimestampNs_);
        buffer.nextTimestampNs_ += 10000000;
        buffer.chunkCount_ += 1;
        used += chunk;
    }
    int rest = frames - used;
    if (rest > 0) {
        // Nothing is held at this point, so the rest goes to the start of the buffer. It is at
        // most one chunk, which the size test at the top has shown to fit.
        std::memcpy(buffer.samples_, samples + static_cast<size_t>(used) * channels,
                    static_cast<size_t>(rest) * channels * 2);
        buffer.leftoverFrames_ = rest;
    }
}

// ---- text buffer forms ----

namespace {

// Copies text plus a terminator into out; the count (with the terminator when
// withTerminator) or 0 when it does not fit.
template <class Char>
int copyOut(const std::basic_string<Char>& text, Char* out, int capacity, bool withTerminator) {
    if (!out || capacity <= 0) return 0;
    // Room for the terminator is required whether or not it is counted: "abc" needs a capacity of
    // 4 and then gives 3 or 4. If it does not fit, out becomes an empty text and not a truncated
    // one.
    if (text.size() + 1 > static_cast<size_t>(capacity)) {
        out[0] = Char();
        return 0;
    }
    std::copy(text.begin(), text.end(), out);
    out[text.size()] = Char();
    return static_cast<int>(text.size()) + (withTerminator ? 1 : 0);
}

std::string utf8Input(const char* utf8, int length) {
    if (!utf8) return std::string();
    // A positive length is taken as exact, zero bytes included; otherwise the text runs to its
    // terminator.
    std::string in = length > 0 ? std::string(utf8, static_cast<size_t>(length)) : std::string(utf8);
    if (in.size() > 2 && in.compare(0, 3, "\xEF\xBB\xBF") == 0) in.erase(0, 3);
    return in;
}

std::wstring wideInput(const wchar_t* wide, int length) {
    if (!wide) return std::wstring();
    return length > 0 ? std::wstring(wide, static_cast<size_t>(length)) : std::wstring(wide);
}

}  // namespace

// Returns 0 in every case; callers that need the count or want to notice a failure use
// utf8ToWideCount.
int Utils::utf8ToWide(const char* utf8, int length, wchar_t* out, int capacity) {
    utf8ToWideCount(utf8, length, out, capacity);
    return 0;
}

int Utils::utf8ToWideCount(const char* utf8, int length, wchar_t* out, int capacity) {
    std::string in = utf8Input(utf8, length);
    std::wstring wide = utf8ToWideString(in);
    // An empty result from input that was not empty means that the conversion failed. out is then
    // left as it was, unlike when the text does not fit.
    if (wide.empty() && !in.empty()) return 0;
    // The terminator is counted when the input was given without a length. Empty input then
    // returns 1, which sets it apart from the 0 of a failure.
    return copyOut(wide, out, capacity, length <= 0);
}

int Utils::wideToUtf8(const wchar_t* wide, int length, char* out, int capacity) {
    return wideToUtf8Count(wide, length, out, capacity);
}

int Utils::wideToUtf8Count(const wchar_t* wide, int length, char* out, int capacity) {
    std::wstring in = wideInput(wide, length);
    std::string utf8 = wideToUtf8String(in);
    if (utf8.empty() && !in.empty()) return 0;
    return copyOut(utf8, out, capacity, length <= 0);
}

int Utils::wideToAnsi(const wchar_t* wide, char* out, int capacity) {
    std::wstring in = wideInput(wide, 0);
    // Goes through UTF-8, as there is no direct conversion here. A failure in either step gives an
    // empty text and is caught below.
    std::string ansi = utf8ToAnsiString(wideToUtf8String(in));
    if (ansi.empty() && !in.empty()) return 0;
    // Counts the terminator, unlike utf8ToAnsi and ansiToUtf8: "abc" gives 4 here and 3 there.
    return copyOut(ansi, out, capacity, true);
}

// A null input is treated as empty: out becomes an empty text and the result is 0, the same number
// as for a failure.
int Utils::utf8ToAnsi(const char* utf8, char* out, int capacity) {
    std::string in = utf8 ? std::string(utf8) : std::string();
    std::string ansi = utf8ToAnsiString(in);
    if (ansi.empty() && !in.empty()) return 0;
    return copyOut(ansi, out, capacity, false);
}

int Utils::ansiToUtf8(const char* ansi, char* out, int capacity) {
    std::string in = ansi ? std::string(ansi) : std::string();
    std::string utf8 = ansiToUtf8String(in);
    if (utf8.empty() && !in.empty()) return 0;
    return copyOut(utf8, out, capacity, false);
}

std::string Utils::getSysVersion() { return platform_os::osDescription().substr(0, 255); }
