/*
 * Keeps one process-wide record of report settings, filled by the cr* entry points under a mutex,
 * and turns it into a report folder on a fatal signal or on request. Both routes meet in
 * makeReport, which writes crash.txt first, then asks the callback, then lets finishReport add
 * properties and files and, if wanted, zip and upload the folder. crInstall has to come before the
 * calls that add to a report, and it copies the paths and names needed at crash time into fixed
 * buffers. After a signal report the handler raises the signal again with its default action, so
 * the process still dies of it.
 */
#include "ycrashrpt/crashrpt.h"

#include <curl/curl.h>
#include <dirent.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>
#include <zip.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "platform_os/appdata.h"
#include "platform_os/codepage.h"
#include "platform_os/text.h"
#include "platform_os/uuid.h"

namespace {

// Kit::previous runs parallel to this table, so the index of a signal here is also the index of
// its saved action.
const int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};
constexpr size_t kSignalCount = sizeof(kSignals) / sizeof(kSignals[0]);
// 1 MiB, because on the installing thread the whole report runs on this stack, including the
// application's callback, the zipping and the upload.
constexpr size_t kAltStackSize = 1u << 20;

struct FileItem {
  std::string path;
  std::string name;
  std::string description;
  unsigned flags = 0;
};

// The strings and maps serve the ordinary entry points and finishReport, while the char arrays at
// the end let the first part of a report be written without the mutex or the heap.
struct Kit {
  std::mutex mu;  // guards everything below except the signal-time buffers
  bool installed = false;
  std::string appName, appVersion, url, saveDir;
  unsigned flags = 0;
  unsigned shotFlags = 0;
  int shotQuality = 0;
  std::map<std::u16string, std::u16string> props;
  std::map<std::u16string, std::u16string> urlProps;
  std::vector<FileItem> files;
  CrCrashCallback callback = nullptr;
  void* callbackParam = nullptr;
  // The actions found at install, in the order of kSignals; crUninstall puts them back.
  struct sigaction previous[kSignalCount];
  stack_t previousAltStack{};
  void* altStack = nullptr;
  // Not cleared by crUninstall, so the last folder can still be asked for afterwards.
  std::string lastReport;
  // Filled at install, read by the signal handler without locking.
  char saveDirC[PATH_MAX] = {};
  char appNameC[256] = {};
  char appVersionC[128] = {};
  char idSalt[17] = {};
};

// crInstall calls this before it sets any handler, so the object already exists when a signal
// arrives and the handler never has to allocate it.
Kit& kit() {
  static Kit* k = new Kit;  // lives until the process ends; read by the signal handler
  return *k;
}

// One text per thread, so a failing call on one thread does not overwrite the outcome another
// thread is about to read.
thread_local std::string tlsError = "Unspecified error.";
// Goes from 0 to 1 at the first fatal signal and is never reset, because the process ends after
// that report.
std::atomic<int> gHandling{0};
// Thread id of the report's maker, which lets onSignal tell a second crash elsewhere from a fault
// inside the report itself.
std::atomic<int64_t> gHandlingThread{0};

void setError(const char* text) { tlsError = text; }

const char* const kNotInstalled = "Crash handler wasn't previously installed for current process.";

// For the entry points that need the handler; call with the kit locked.
bool requireInstalled(const Kit& k) {
  if (k.installed) return true;
  setError(kNotInstalled);
  return false;
}

// Null gives an empty string, so callers can treat a null and an empty argument alike.
std::string toUtf8(const char16_t* s) {
  if (!s) return {};
  std::string out;
  platform_os::utf16ToUtf8(std::u16string(s), out);
  return out;
}

// ---- async-signal-safe helpers ----

size_t cstrLen(const char* s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

// Continues after short writes and after EINTR. Any other error drops the rest silently, as there
// is nowhere to report it during a crash.
void writeAll(int fd, const char* s, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, s, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;
    }
    s += w;
    n -= static_cast<size_t>(w);
  }
}

void writeStr(int fd, const char* s) { writeAll(fd, s, cstrLen(s)); }

// Unsigned decimal or hexadecimal into buf (at least 24 bytes).
char* formatU64(uint64_t v, char* buf, int base, int minDigits = 1) {
  char tmp[24];
  int n = 0;
  // Digits come out lowest first, are padded with zeros, and are then reversed into buf: 5 with
  // minDigits 2 is collected as "5", "0" and becomes "05". The loop body runs at least once, so 0
  // prints as "0". The limit of 23 digits leaves room for the terminator, and the largest 64-bit
  // value needs 20 in decimal.
  do {
    unsigned d = static_cast<unsigned>(v % static_cast<uint64_t>(base));
    tmp[n++] = static_cast<char>(d < 10 ? '0' + d : 'a' + d - 10);
    v /= static_cast<uint64_t>(base);
  } while (v > 0 && n < 23);
  while (n < minDigits && n < 23) tmp[n++] = '0';
  for (int i = 0; i < n; ++i) buf[i] = tmp[n - 1 - i];
  buf[n] = '\0';
  return buf;
}

void writeLineU(int fd, const char* key, uint64_t v) {
  char b[24];
  writeStr(fd, key);
  writeStr(fd, formatU64(v, b, 10));
  writeStr(fd, "\n");
}

// dst must already hold a terminated string, which is why callers set its first byte to zero. Text
// that does not fit is cut and the result stays terminated: with cap 4, "ab" plus "cde" gives
// "abc".
void appendC(char* dst, size_t cap, const char* src) {
  size_t n = cstrLen(dst);
  while (*src && n + 1 < cap) dst[n++] = *src++;
  dst[n] = '\0';
}

const char* signalName(int sig) {
  switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    case SIGTRAP: return "SIGTRAP";
    case SIGSYS: return "SIGSYS";
    case 0: return "none";
    default: return "signal";
  }
}

int64_t currentTid() { return static_cast<int64_t>(::syscall(SYS_gettid)); }

// Report folder name: <UTC yyyymmdd_hhmmss>_<pid>_<salt>, from the clock only.
void makeReportFolder(char* out, size_t cap, uint64_t* epochMs) {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  *epochMs = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  // The time of day is split off here and printed below in UTC: 45296 seconds become 123456, that
  // is 12:34:56.
  int64_t days = ts.tv_sec / 86400;
  int64_t secs = ts.tv_sec % 86400;
  // Civil date from days since 1970-01-01 (Howard Hinnant's algorithm).
  days += 719468;
  // An era is 400 years, or 146097 days, after which the calendar repeats. Years are counted from
  // 1 March, which puts the leap day at the end of the year.
  int64_t era = days / 146097;
  int64_t doe = days - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = yoe + era * 400;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int64_t d = doy - (153 * mp + 2) / 5 + 1;
  int64_t m = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the next civil year. For day 0 the steps give era 4, yoe 369, y
  // 1969, doy 306 and mp 10, hence d 1 and m 1, and this line makes the year 1970.
  if (m <= 2) ++y;
  char b[24];
  out[0] = '\0';
  appendC(out, cap, kit().saveDirC);
  appendC(out, cap, "/");
  appendC(out, cap, formatU64(static_cast<uint64_t>(y), b, 10, 4));
  appendC(out, cap, formatU64(static_cast<uint64_t>(m), b, 10, 2));
  appendC(out, cap, formatU64(static_cast<uint64_t>(d), b, 10, 2));
  appendC(out, cap, "_");
  appendC(out, cap, formatU64(static_cast<uint64_t>(secs / 3600), b, 10, 2));
  appendC(out, cap, formatU64(static_cast<uint64_t>((secs / 60) % 60), b, 10, 2));
  appendC(out, cap, formatU64(static_cast<uint64_t>(secs % 60), b, 10, 2));
  appendC(out, cap, "_");
  appendC(out, cap, formatU64(static_cast<uint64_t>(::getpid()), b, 10));
  appendC(out, cap, "_");
  appendC(out, cap, kit().idSalt);
}

// Creates each missing parent in turn: for "/a/b" it makes "/a", then "/a/b". The scan starts at
// index 1 so that a leading slash does not yield an empty path. Results are ignored because
// existing directories are normal; a real failure shows up when crash.txt cannot be opened.
void makeDirs(const char* path) {
  char tmp[PATH_MAX];
  size_t n = cstrLen(path);
  if (n == 0 || n >= sizeof tmp) return;
  std::memcpy(tmp, path, n + 1);
  for (size_t i = 1; i < n; ++i) {
    if (tmp[i] == '/') {
      tmp[i] = '\0';
      ::mkdir(tmp, 0700);
      tmp[i] = '/';
    }
  }
  ::mkdir(tmp, 0700);
}

// The part of the report written at the moment of the crash.
void writeCrashBasics(const char* folder, const CrCrashInfo& info, uint64_t epochMs, const char* reason) {
  char path[PATH_MAX];
  path[0] = '\0';
  appendC(path, sizeof path, folder);
  appendC(path, sizeof path, "/crash.txt");
  int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  char b[24];
  writeStr(fd, "application: ");
  writeStr(fd, kit().appNameC);
  writeStr(fd, "\nversion: ");
  writeStr(fd, kit().appVersionC);
  writeStr(fd, "\n");
  writeLineU(fd, "time: ", epochMs);
  writeLineU(fd, "pid: ", static_cast<uint64_t>(::getpid()));
  writeLineU(fd, "tid: ", static_cast<uint64_t>(info.threadId));
  // Thread name from /proc.
  char commPath[64] = "/proc/self/task/";
  appendC(commPath, sizeof commPath, formatU64(static_cast<uint64_t>(info.threadId), b, 10));
  appendC(commPath, sizeof commPath, "/comm");
  char comm[64] = {};
  int cfd = ::open(commPath, O_RDONLY | O_CLOEXEC);
  if (cfd >= 0) {
    // One byte is held back for the terminator, and the newline the kernel puts after the name is
    // removed. If the read fails, comm stays empty and the line is written without a name.
    ssize_t n = ::read(cfd, comm, sizeof comm - 1);
    if (n > 0) {
      comm[n] = '\0';
      if (comm[n - 1] == '\n') comm[n - 1] = '\0';
    }
    ::close(cfd);
  }
  writeStr(fd, "thread: ");
  writeStr(fd, comm);
  writeStr(fd, "\n");
  writeStr(fd, "signal: ");
  writeStr(fd, formatU64(static_cast<uint64_t>(info.signal), b, 10));
  writeStr(fd, " (");
  writeStr(fd, signalName(info.signal));
  writeStr(fd, ")\n");
  // si_code can be negative, so it is narrowed to 32 bits before widening: -6 prints as 4294967290
  // instead of a 20-digit number. The JSON report keeps the signed value.
  writeLineU(fd, "code: ", static_cast<uint64_t>(static_cast<uint32_t>(info.code)));
  writeStr(fd, "address: 0x");
  writeStr(fd, formatU64(reinterpret_cast<uintptr_t>(info.address), b, 16));
  writeStr(fd, "\n");
  // Null on the signal path, which leaves the line out; crGenerateErrorReport passes at least an
  // empty string.
  if (reason) {
    writeStr(fd, "reason: ");
    writeStr(fd, reason);
    writeStr(fd, "\n");
  }
  writeStr(fd, "backtrace:\n");
  // At most 64 frames are recorded. backtrace_symbols_fd writes straight to the descriptor without
  // calling malloc, so a damaged heap does not stop it, and the file is flushed to disk before the
  // application's callback runs.
  void* frames[64];
  int n = ::backtrace(frames, 64);
  ::backtrace_symbols_fd(frames, n, fd);
  ::fsync(fd);
  ::close(fd);
}

// ---- after the callback: properties, files, zip and upload ----

bool copyFile(const std::string& from, const std::string& to) {
  // The file is read whole into memory. A source that cannot be opened gives false, and
  // finishReport then lists it with "copied" false.
  std::ifstream in(from, std::ios::binary);
  if (!in) return false;
  std::ostringstream data;
  data << in.rdbuf();
  return platform_os::writePrivateFile(to, data.str());
}

// The map's order fixes the order of the pairs, so the same properties give the same query: b=2
// added before a=1 still yields "a=1&b=2". No properties give an empty string, which joinUrl takes
// as nothing to append.
std::string joinQuery(const std::map<std::u16string, std::u16string>& props) {
  std::string q;
  for (const auto& kv : props) {
    std::string n, v;
    platform_os::utf16ToUtf8(kv.first, n);
    platform_os::utf16ToUtf8(kv.second, v);
    if (!q.empty()) q += '&';
    q += crPercentEncode(n) + "=" + crPercentEncode(v);
  }
  return q;
}

// With the query "a=1", "u" becomes "u?a=1" and "u?k=v" becomes "u?k=v&a=1".
std::string joinUrl(const std::string& url, const std::string& query) {
  if (query.empty()) return url;
  return url + (url.find('?') == std::string::npos ? "?" : "&") + query;
}

bool zipFolder(const std::string& folder, const std::string& zipPath, const std::string& prefix) {
  // Made 0600 first: the archive keeps the mode of the file it is written into.
  if (!platform_os::writePrivateFile(zipPath, std::string())) return false;
  zipFile zf = zipOpen64(zipPath.c_str(), APPEND_STATUS_CREATE);
  if (!zf) return false;
  bool ok = true;
  DIR* d = ::opendir(folder.c_str());
  if (!d) {
    zipClose(zf, nullptr);
    return false;
  }
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string full = folder + "/" + name;
    struct stat st;
    // Only regular files directly in the folder are packed; subdirectories are skipped, as is
    // anything that can no longer be examined.
    if (::stat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    std::ifstream in(full, std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    zip_fileinfo zi{};
    // The report id is put before each name, so the archive unpacks into a folder of its own.
    std::string entry = prefix + "/" + name;
    if (zipOpenNewFileInZip64(zf, entry.c_str(), &zi, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                              Z_DEFAULT_COMPRESSION, data.size() >= 0xffffffffu) != ZIP_OK) {
      ok = false;
      break;
    }
    if (!data.empty() && zipWriteInFileInZip(zf, data.data(), static_cast<unsigned>(data.size())) != ZIP_OK) ok = false;
    // The entry is closed even after a failed write, before the loop is left, so that the archive
    // and the directory handle are released on one path.
    zipCloseFileInZip(zf);
    if (!ok) break;
  }
  ::closedir(d);
  zipClose(zf, nullptr);
  return ok;
}

// Returns the HTTP status, or -1 when none was obtained. The call blocks the reporting thread, for
// up to 60 seconds by the total timeout set below.
long upload(const std::string& url, const std::string& zipPath, const std::string& reportId, const std::string& app,
            const std::string& version, platform_os::ReplyHead& reply) {
  CURL* c = curl_easy_init();
  if (!c) return -1;
  curl_mime* mime = curl_mime_init(c);
  curl_mimepart* part = curl_mime_addpart(mime);
  curl_mime_name(part, "appname");
  curl_mime_data(part, app.c_str(), CURL_ZERO_TERMINATED);
  part = curl_mime_addpart(mime);
  curl_mime_name(part, "appversion");
  curl_mime_data(part, version.c_str(), CURL_ZERO_TERMINATED);
  part = curl_mime_addpart(mime);
  curl_mime_name(part, "crashguid");
  curl_mime_data(part, reportId.c_str(), CURL_ZERO_TERMINATED);
  part = curl_mime_addpart(mime);
  curl_mime_name(part, "crashrpt");
  curl_mime_filedata(part, zipPath.c_str());
  // libcurl copies the name, so the temporary string may go away after this call.
  curl_mime_filename(part, (reportId + ".zip").c_str());
  curl_mime_type(part, "application/zip");
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_MIMEPOST, mime);
  // Keeps libcurl from using signals for its timeouts, which matters because this can run inside a
  // signal handler.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 10L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, 60L);
  // The answer's first bytes are kept for the report's upload note, the rest is
  // dropped (never on the crashed program's standard output); an answer that does
  // not end is cut, its status having come.
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &platform_os::ReplyHead::write);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &reply);
  long code = -1;
  const CURLcode rc = curl_easy_perform(c);
  // When the reply was cut on purpose, libcurl reports a write error although the status has
  // arrived, so that case counts as answered.
  if (rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && reply.cut)) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
  curl_mime_free(mime);
  curl_easy_cleanup(c);
  return code;
}

// Locks the kit's mutex, giving up after a while: a crash inside a kit call
// must not hang the report forever.
bool lockKit(std::unique_lock<std::mutex>& lk) {
  // 200 tries with 5 ms between them make a wait of about one second.
  for (int i = 0; i < 200; ++i) {
    if (lk.try_lock()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// Runs after the callback, so whatever the callback added to the kit is included. It gathers
// everything it needs from the kit first and does the slow zip and upload afterwards, with the
// mutex released.
void finishReport(const std::string& folder, const CrCrashInfo& info, uint64_t epochMs, const char* reason) {
  Kit& k = kit();
  std::unique_lock<std::mutex> lk(k.mu, std::defer_lock);
  lockKit(lk);
  // The last path component, such as <date>_<pid>_<salt>, serves as report id, as folder name
  // inside the zip and as the name of the uploaded file.
  const std::string reportId = folder.substr(folder.find_last_of('/') + 1);
  // URL join: the query is made once, for this report, and the map emptied.
  std::string uploadUrl = joinUrl(k.url, joinQuery(k.urlProps));
  k.urlProps.clear();
  nlohmann::json rep;
  rep["appName"] = k.appName;
  rep["appVersion"] = k.appVersion;
  rep["reportId"] = reportId;
  rep["time"] = epochMs;
  rep["pid"] = static_cast<int64_t>(::getpid());
  rep["tid"] = info.threadId;
  rep["signal"] = info.signal;
  rep["signalName"] = signalName(info.signal);
  rep["code"] = info.code;
  rep["address"] = reinterpret_cast<uintptr_t>(info.address);
  if (reason) rep["reason"] = reason;
  rep["uploadUrl"] = uploadUrl;
  rep["screenshot"] = {{"flags", k.shotFlags}, {"quality", k.shotQuality}, {"taken", false}};
  nlohmann::json props = nlohmann::json::object();
  for (const auto& kv : k.props) {
    std::string n, v;
    platform_os::utf16ToUtf8(kv.first, n);
    platform_os::utf16ToUtf8(kv.second, v);
    props[n] = v;
  }
  rep["properties"] = props;
  nlohmann::json files = nlohmann::json::array();
  // The kit's own two files are reserved from the start, so an added file cannot replace them.
  std::map<std::string, int> used = {{"crash.txt", 1}, {"report.json", 1}};
  for (const auto& f : k.files) {
    // Without a given name the last part of the path is used. A path with no slash is taken whole,
    // since npos + 1 is 0, and a path ending in a slash falls back to "file".
    std::string base = f.name.empty() ? f.path.substr(f.path.find_last_of('/') + 1) : f.name;
    if (base.empty()) base = "file";
    std::string name = base;
    // Clashing names get a number in front: three files called app.log become app.log, 1_app.log
    // and 2_app.log. A name counts as taken only once its copy has succeeded.
    for (int i = 1; used.count(name); ++i) name = std::to_string(i) + "_" + base;
    bool copied = copyFile(f.path, folder + "/" + name);
    if (copied) used[name] = 1;
    files.push_back({{"source", f.path}, {"name", copied ? name : ""}, {"description", f.description}, {"copied", copied}});
  }
  rep["files"] = files;
  // The replace handler substitutes bytes that are not valid UTF-8. By default dump would throw on
  // them, and the report would be lost over one bad string.
  platform_os::writePrivateFile(folder + "/report.json",
                                rep.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
  k.lastReport = folder;
  const bool send = !(k.flags & CR_INST_DONT_SEND_REPORT) && !k.url.empty();
  // Copied while the lock is held, because the upload uses them after it has been released.
  const std::string app = k.appName, version = k.appVersion;
  // lockKit may have given up, and unlocking a mutex that is not owned would throw.
  if (lk.owns_lock()) lk.unlock();
  if (!send) return;
  // The archive lies beside the folder, not in it, so zipFolder does not meet its own output.
  const std::string zipPath = folder + ".zip";
  if (!zipFolder(folder, zipPath, reportId)) return;
  platform_os::ReplyHead reply;
  long code = upload(uploadUrl, zipPath, reportId, app, version, reply);
  // The status, then the head of the answer as one line.
  platform_os::writePrivateFile(folder + ".upload.txt", std::to_string(code) + "\n" + reply.forLog() + "\n");
  // A 2xx answer means the report was taken and the zip can go. With 404, or -1 for no answer, the
  // zip stays next to the folder.
  if (code >= 200 && code < 300) ::unlink(zipPath.c_str());
}

// Makes the whole report; returns false when the callback cancelled it.
bool makeReport(CrCrashInfo& info, const char* reason, char* folderBuf, size_t folderCap) {
  uint64_t epochMs = 0;
  makeReportFolder(folderBuf, folderCap, &epochMs);
  makeDirs(folderBuf);
  info.reportFolder = folderBuf;
  // Written before the callback runs, so the basics are on disk even if the callback crashes. A
  // cancelled report therefore still leaves its folder with crash.txt.
  writeCrashBasics(folderBuf, info, epochMs, reason);
  CrCrashCallback cb = kit().callback;
  void* param = kit().callbackParam;
  int verdict = CR_CB_CONTINUE;
  if (cb) {
    info.stage = CR_STAGE_COLLECT_INFO;
    // Called without the kit's mutex being taken here, since the callback may itself call
    // crAddProperty or crAddFile, and the mutex is not recursive.
    verdict = cb(&info, param);
    if (verdict == CR_CB_CANCEL) return false;
  }
  finishReport(folderBuf, info, epochMs, reason);
  // The second call comes after the upload attempt, and its result is ignored.
  if (cb && verdict == CR_CB_NOTIFY_NEXT_STAGE) {
    info.stage = CR_STAGE_FINISH;
    cb(&info, param);
  }
  return true;
}

// Static so that the handler does not need PATH_MAX bytes of stack for it.
char gFolder[PATH_MAX];

void onSignal(int sig, siginfo_t* si, void*) {
  int64_t tid = currentTid();
  int expected = 0;
  // The first thread to swap 0 for 1 makes the report; later arrivals take the branch below.
  if (!gHandling.compare_exchange_strong(expected, 1)) {
    if (gHandlingThread.load() != tid) {
      // Another thread is making the report: wait for it to end the process.
      for (;;) ::pause();
    }
    // A fault inside the report itself: die at once.
    ::signal(sig, SIG_DFL);
    ::raise(sig);
    return;
  }
  gHandlingThread.store(tid);
  CrCrashInfo info;
  info.signal = sig;
  info.code = si ? si->si_code : 0;
  info.address = si ? si->si_addr : nullptr;
  info.threadId = tid;
  makeReport(info, nullptr, gFolder, sizeof gFolder);
  // Die of the same signal with its default action once the handler returns
  // (the signal stays blocked until then; a hardware fault recurs anyway).
  struct sigaction dfl;
  std::memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  // All the handled signals return to their default, not just this one, so a further crash on
  // another thread ends the process instead of entering the handler again.
  for (int s : kSignals) ::sigaction(s, &dfl, nullptr);
  ::raise(sig);
}

// Copies at most cap - 1 bytes and terminates: a 300-byte application name keeps 255 bytes in
// appNameC, while the full name remains in the string that report.json uses.
void fillC(char* dst, size_t cap, const std::string& s) {
  size_t n = s.size() < cap - 1 ? s.size() : cap - 1;
  std::memcpy(dst, s.data(), n);
  dst[n] = '\0';
}

}  // namespace

int crInstall(const CrInstallInfo* info) {
  setError("Unspecified error.");
  // The caller's size must cover the whole structure as built here, otherwise fields beyond its
  // end would be read.
  if (!info || info->size < sizeof(CrInstallInfo)) {
    setError("Invalid install info.");
    return 2;
  }
  Kit& k = kit();
  std::lock_guard<std::mutex> lk(k.mu);
  if (k.installed) {
    setError("Can't install crash handler to the same process twice.");
    return 1;
  }
  k.appName = info->appName ? info->appName : "";
  k.appVersion = info->appVersion ? info->appVersion : "";
  k.url = info->url ? info->url : "";
  k.flags = info->flags;
  // A null and an empty saveDir both select the default. Backslashes then become slashes and
  // trailing ones are dropped, so "a\b\" ends up as "a/b", while a lone "/" is kept.
  std::string dir = info->saveDir && *info->saveDir ? info->saveDir : platform_os::localAppDataDir() + "/crashrpt";
  for (auto& c : dir)
    if (c == '\\') c = '/';
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  k.saveDir = dir;
  // The 80 bytes held back leave room for the report folder's name and "/crash.txt", which are
  // appended at crash time to buffers of the same size.
  if (dir.size() >= sizeof k.saveDirC - 80) {
    setError("Report folder path is too long.");
    return 2;
  }
  fillC(k.saveDirC, sizeof k.saveDirC, dir);
  fillC(k.appNameC, sizeof k.appNameC, k.appName);
  fillC(k.appVersionC, sizeof k.appVersionC, k.appVersion);
  // Picked now so that naming the folder during a crash needs no random source.
  fillC(k.idSalt, sizeof k.idSalt, platform_os::newUuid().substr(0, 8));
  makeDirs(k.saveDirC);
  // Load what the handler needs now, not at the crash: backtrace() loads
  // the unwinder on first use, libcurl wants its global set-up once.
  void* frames[4];
  ::backtrace(frames, 4);
  static std::once_flag curlOnce;
  std::call_once(curlOnce, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  // An alternate stack for this thread, so that a stack overflow is caught.
  void* alt = ::mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (alt != MAP_FAILED) {
    stack_t ss{};
    ss.ss_sp = alt;
    ss.ss_size = kAltStackSize;
    if (::sigaltstack(&ss, &k.previousAltStack) == 0) {
      k.altStack = alt;
    } else {
      ::munmap(alt, kAltStackSize);
    }
  }
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_sigaction = onSignal;
  // SA_ONSTACK moves the handler to the alternate stack. That stack belongs to the installing
  // thread; threads without one run the handler on their normal stack.
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  // Blocks the other handled signals on this thread while the report is being made.
  for (int s : kSignals) sigaddset(&sa.sa_mask, s);
  for (size_t i = 0; i < kSignalCount; ++i) {
    if (::sigaction(kSignals[i], &sa, &k.previous[i]) != 0) {
      // Puts back the signals already taken over, so a failed install leaves the earlier actions
      // in force.
      for (size_t j = 0; j < i; ++j) ::sigaction(kSignals[j], &k.previous[j], nullptr);
      setError("Couldn't install signal handlers.");
      return 3;
    }
  }
  k.installed = true;
  setError("Success.");
  return 0;
}

int crUninstall() {
  setError("Unspecified error.");
  Kit& k = kit();
  std::lock_guard<std::mutex> lk(k.mu);
  if (!requireInstalled(k)) return 1;
  for (size_t i = 0; i < kSignalCount; ++i) ::sigaction(kSignals[i], &k.previous[i], nullptr);
  // An alternate stack belongs to one thread. Called from a thread other than the installing one,
  // the comparison below fails and the mapping is left alone, since the installing thread may
  // still be using it.
  if (k.altStack) {
    stack_t cur{};
    // Only put the old stack back when ours is still the current one.
    if (::sigaltstack(nullptr, &cur) == 0 && cur.ss_sp == k.altStack) {
      // SS_DISABLE in the saved state means the thread had no alternate stack before, so ours is
      // switched off instead of being replaced.
      if (k.previousAltStack.ss_flags & SS_DISABLE) {
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        ::sigaltstack(&off, nullptr);
      } else {
        ::sigaltstack(&k.previousAltStack, nullptr);
      }
      ::munmap(k.altStack, kAltStackSize);
    }
    k.altStack = nullptr;
  }
  k.installed = false;
  k.props.clear();
  k.urlProps.clear();
  k.files.clear();
  k.callback = nullptr;
  k.callbackParam = nullptr;
  setError("Success.");
  return 0;
}

bool crIsInstalled() {
  std::lock_guard<std::mutex> lk(kit().mu);
  return kit().installed;
}

int crAddFile(const char16_t* path, const char16_t* nameInReport, const char16_t* description, unsigned flags) {
  setError("Unspecified error.");
  Kit& k = kit();
  std::lock_guard<std::mutex> lk(k.mu);
  if (!requireInstalled(k)) return 1;
  std::string p = toUtf8(path);
  if (p.empty()) {
    setError("Invalid file path specified.");
    return 2;
  }
  for (auto& c : p)
    if (c == '\\') c = '/';
  struct stat st;
  // Checked only at the time of adding. The content is read when the report is made, so later
  // changes to the file are included.
  if (!(flags & CR_AF_MISSING_FILE_OK) && ::stat(p.c_str(), &st) != 0) {
    setError("Invalid file path specified.");
    return 2;
  }
  FileItem f;
  f.path = p;
  f.name = toUtf8(nameInReport);
  f.description = toUtf8(description);
  f.flags = flags;
  // Entries are appended without a check for duplicates; a file added twice is copied twice, under
  // different names.
  k.files.push_back(f);
  setError("Success.");
  return 0;
}

int crAddProperty(const char16_t* name, const char16_t* value) {
  setError("Unspecified error.");
  Kit& k = kit();
  std::lock_guard<std::mutex> lk(k.mu);
  if (!requireInstalled(k)) return 1;
  if (!name || !*name) {
    setError("Invalid property name specified.");
    return 2;
  }
  // Setting a name again replaces its value, and a null value is stored as empty text.
  k.props[name] = value ? value : u"";
  setError("Success.");
  return 0;
}

int crAddUrlProperty(const char16_t* name, const char16_t* value) {
  setError("Unspecified error.");
  Kit& k = kit();
  std::lock_guard<std::mutex> lk(k.mu);
  if (!requireInstalled(k)) return 1;
  std::u16string n = name ? name : u"";
  std::u16string v = value ? value : u"";
  // The handler refuses an empty name ("Invalid url property name
  // specified."); the entry reports it as an invalid property name.
  if (n.empty()) {
    setError("Invalid property name specified.");
    return 2;
  }
  // Kept until the next report uses it up: finishReport empties this map, while the ordinary
  // properties stay for later reports.
  k.urlProps[n] = v;
  setError("Success.");
  return 0;
}

int crAddScreenshot(unsigned flags, int jpegQuality) {
  setError("Unspecified error.");
  Kit& k = kit();
  std::lock_guard<std::mutex> lk(k.mu);
  if (!requireInstalled(k)) return 1;
  if (jpegQuality < 0 || jpegQuality > 100) {
    setError("Invalid JPEG quality.");
    return 2;
  }
  // The values are only recorded in report.json, where "taken" is false.
  k.shotFlags = flags;
  k.shotQuality = jpegQuality;
  setError("Success.");
  return 0;
}

int crSetCrashCallback(CrCrashCallback callback, void* userParam) {
  setError("Unspecified error.");
  Kit& k = kit();
  std::lock_guard<std::mutex> lk(k.mu);
  if (!requireInstalled(k)) return 1;
  // A null callback removes the current one, and makeReport then goes on as if told to continue.
  k.callback = callback;
  k.callbackParam = userParam;
  setError("Success.");
  return 0;
}

std::string crGetLastErrorMsg() { return tlsError; }

int crGenerateErrorReport(const char* reason) {
  // crIsInstalled releases the mutex before returning, which is needed because finishReport takes
  // it again further down.
  if (!crIsInstalled()) {
    setError(kNotInstalled);
    return 1;
  }
  CrCrashInfo info;
  info.threadId = currentTid();
  char folder[PATH_MAX];
  // info.signal stays 0 here, so the report names the signal "none".
  makeReport(info, reason ? reason : "", folder, sizeof folder);
  struct stat st;
  // Success is judged by the folder's existence, so a report cancelled by the callback also
  // returns 0.
  if (::stat(folder, &st) != 0) {
    setError("Couldn't write the report.");
    return 3;
  }
  setError("Success.");
  return 0;
}

std::string crLastReportFolder() {
  std::lock_guard<std::mutex> lk(kit().mu);
  return kit().lastReport;
}

// Works on the URL passed in, not the installed one, and leaves the properties in place. After a
// report has used them up, the URL comes back unchanged until new ones are added.
std::string crUploadUrlFor(const std::string& url) {
  std::lock_guard<std::mutex> lk(kit().mu);
  return joinUrl(url, joinQuery(kit().urlProps));
}

std::string crPercentEncode(const std::string& s) { return platform_os::percentEncode(s); }
