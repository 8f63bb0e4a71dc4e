/*
 * Collects log lines in a bounded queue and writes them to a per-room, per-process file that is
 * rotated, zipped and uploaded. OnLogLine may run on any thread and touches just the queue and the
 * drop counter, both under _queueMutex. After start has opened the file, a task on the work thread
 * that posts itself again drains the queue through _flushQueue and _writeToFile, which own the
 * stream and the byte count from then on. Rotation runs in that same task: rename, compress, hand
 * over to the HTTP client, reopen, prune. stop ends the chain with one forced rotation.
 */
#include "yms_logging.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <map>

#include "http/yms_http.h"
#include "iyms_thread.h"
#include "log_reader.h"
#include "yms_core/yms_http.h"
#include "yms_core/yms_utils.h"
#include "platform_os/appdata.h"
#include "platform_os/log_files.h"
#include "platform_os/text.h"

namespace yms {

namespace {
const char* const kDefaultUploadUrl = "https://log.yms.invalid/uploader/v1/upload";

// An absent key, an empty value and a failed read all come back as the empty string, which the
// constructor takes as "keep the default".
std::string readSetting(const wchar_t* key) {
  wchar_t buf[512];
  int n = yms_core::YmsCoreGetIniConfig(key, buf, 512);
  if (n <= 0) return std::string();
  return yms_core::wstring_to_utf8(std::wstring(buf, static_cast<size_t>(n)));
}

// Text-mode file: every line feed is stored as CR LF.
std::string toCrLf(const std::string& s) {
  std::string out;
  // The reserve is an estimate of one line feed per 32 characters: 3200 bytes reserve 3302.
  // Shorter lines just make the string grow again.
  out.reserve(s.size() + s.size() / 32 + 2);
  for (char c : s) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}
}  // namespace

YmsLogging::YmsLogging() {
  rtc::LogMessage::AddLogToStream(this, rtc::LS_INFO);
  const std::string key = logKeySetting();
  // The pointer is taken from a named local so that the key bytes stay alive through the call.
  _cipher.setKey(reinterpret_cast<const uint8_t*>(key.data()));
  _uploadUrl = readSetting(L"log_upload_url");
  if (_uploadUrl.empty()) _uploadUrl = kDefaultUploadUrl;
  const std::string limit = readSetting(L"log_folder_bytes");
  // Digits only and at most 19 of them: the largest such number, 9999999999999999999, still fits
  // 64 bits, so std::stoull cannot throw here. Text such as "10MB" or "-1" leaves the default
  // limit.
  if (!limit.empty() && limit.find_first_not_of("0123456789") == std::string::npos && limit.size() < 20)
    _folderLimit = std::stoull(limit);
}

YmsLogging::~YmsLogging() {
  RTC_LOG(LS_INFO) << "[YmsLogging::~YmsLogging]";
  // stop comes while the sink is still registered, so the line logged just above is still queued
  // and reaches the file with the last flush if the sink was running.
  stop();
  rtc::LogMessage::RemoveLogToStream(this);
  detachFromHub();
}

// This setter and those below ignore calls while the sink runs: the work thread reads these fields
// without a lock, and a new path or room in mid-run would change the file name under the open
// stream.
void YmsLogging::setLogPath(const std::string& path) {
  if (!_running) _logPath = path;
}
void YmsLogging::setRoomId(const std::string& roomId) {
  if (!_running) _roomId = roomId;
}
void YmsLogging::setUid(const std::string& uid) {
  if (!_running) _uid = uid;
}
void YmsLogging::setType(const std::string& type) {
  if (!_running) _type = type;
}
void YmsLogging::setUploadUrl(const std::string& url) {
  if (!_running) _uploadUrl = url;
}
void YmsLogging::setLogKey(const uint8_t key[8]) {
  if (!_running) _cipher.setKey(key);
}
void YmsLogging::setLogFolderLimit(uint64_t bytes) {
  if (!_running) _folderLimit = bytes;
}

void YmsLogging::_pruneFolder() {
  if (_folderLimit == 0) return;
  // Room for the current file to reach its rotation size on disk (enciphered
  // text takes about a third more) and for its archive beside it.
  const uint64_t room = 2 * static_cast<uint64_t>(kRotateBytes);
  // With a limit of 100 MiB the target is 90 MiB, as room is 2 * 5 MiB. A limit of 10 MiB or less
  // gives 1, because the unsigned subtraction would otherwise wrap to a huge target or end at 0.
  const uint64_t target = _folderLimit > room ? _folderLimit - room : 1;
  // Every process's and room's files and archives of the engine log in the folder.
  auto isLogFile = [](const std::string& name) {
    auto endsWith = [&name](const char* s) {
      const size_t n = std::char_traits<char>::length(s);
      return name.size() >= n && name.compare(name.size() - n, n, s) == 0;
    };
    // The "_yrtc" mark comes from _baseName and is kept in rotated names, so both the files being
    // written and the closed ones match; other files in the folder are left out.
    return name.find("_yrtc") != std::string::npos && (endsWith(".log") || endsWith(".zip"));
  };
  platform_os::pruneLogFiles(_dirUtf8(), isLogFile, target, currentLogFile());
}

std::string YmsLogging::_dirUtf8() const { return yms_core::gb2312_to_utf8_str(_logPath); }

std::string YmsLogging::_baseName() const {
  // The room id comes from the page: it never leads out of the log folder.
  return platform_os::fileNamePart(_roomId) + "_" + std::to_string(static_cast<long>(getpid())) + "_yrtc";
}

std::string YmsLogging::currentLogFile() const { return _dirUtf8() + "/" + _baseName() + ".log"; }

bool YmsLogging::_openFile() {
  _file.close();
  // Closing a stream that is not open sets its fail bit, so the state is reset before the next
  // open.
  _file.clear();
  // Made 0600 (never through a link) before the stream opens it: the log is this user's only.
  const int fd = platform_os::openPrivateFile(currentLogFile(), O_WRONLY | O_CREAT | O_APPEND);
  if (fd < 0) return false;
  ::close(fd);
  _file.open(currentLogFile(), std::ios::out | std::ios::app | std::ios::binary);
  return _file.is_open();
}

bool YmsLogging::start() {
  if (_running) {
    RTC_LOG(LS_WARNING) << "[yms log already start, ignore]";
    return false;
  }
  if (!_openFile()) {
    RTC_LOG(LS_WARNING) << "[open file failed] filename[" << _logPath + "/" + _baseName() + ".log" << "]";
    return false;
  }
  _pruneFolder();
  // Set before the first task is posted, since _step returns at once when it finds the flag false.
  _running = true;
  yms_core::WorkThreadAsyncInvoke([this] { _step(); }, this);
  return true;
}

void YmsLogging::_step() {
  if (!_running) return;
  _flushQueue(false);
  // The flag is read again because stop may have cleared it during the flush; the chain then ends
  // instead of posting another round.
  if (_running) yms_core::WorkThreadAsyncInvokeDelay([this] { _step(); }, this, _flushIntervalMs);
}

void YmsLogging::flushNow() {
  yms_core::WorkThreadInvoke([this] { _flushQueue(false); });
}

void YmsLogging::stop() {
  // The exchange lets one of several racing calls through, so the final flush and rotation run
  // once.
  if (!_running.exchange(false)) {
    RTC_LOG(LS_WARNING) << "[yms log thread not start, ignore]";
    return;
  }
  // This call waits, so the file is closed when stop returns. The forced flush reopens a new
  // current file after rotating, hence the close that follows it.
  yms_core::WorkThreadInvoke([this] {
    _flushQueue(true);
    _file.close();
  });
}

void YmsLogging::OnLogLine(const std::string& line) {
  std::lock_guard<std::mutex> lock(_queueMutex);
  // At 1000 waiting lines the oldest gives way to the new one and is counted. Nothing may be
  // logged in here: RTC_LOG leads back to this method, and the mutex is not recursive.
  while (_queue.size() >= kMaxQueuedLines) {
    _queue.pop_front();
    ++_dropped;
  }
  _queue.push_back(line);
}

void YmsLogging::_flushQueue(bool force) {
  std::deque<std::string> lines;
  uint64_t dropped = 0;
  {
    std::lock_guard<std::mutex> lock(_queueMutex);
    // Swapping keeps the lock short, and the lock is gone before _writeToFile, whose own warnings
    // come back through OnLogLine.
    lines.swap(_queue);
    dropped = _dropped;
    _dropped = 0;
  }
  std::string batch;
  // The note leads the batch because the dropped lines were older than those still queued.
  if (dropped) {
    std::string note = "[yms log queue full, dropped " + std::to_string(dropped) + " lines]\n";
    _writtenBytes += static_cast<int32_t>(note.size());
    batch += note;
  }
  for (const auto& l : lines) {
    _writtenBytes += static_cast<int32_t>(l.size());
    batch += l;
  }
  _writeToFile(batch, force);
}

void YmsLogging::_writeToFile(const std::string& batch, bool force) {
  if (!batch.empty() && _file.is_open()) {
    if (_disableEncrypt) {
      _file << toCrLf(batch);
    } else {
      _file << _cipher.encode(batch) << "\r\n";
    }
    _file.flush();
  }
  // The count is of text before enciphering and before added carriage returns. A batch is written
  // whole first, so a file can pass 5242880 bytes by up to one batch. A forced call rotates even
  // when the batch is empty.
  if (_writtenBytes < kRotateBytes && !force) return;
  _file.close();
  std::string current = currentLogFile();
  _lastLogName = _baseName() + "_" + yms_core::getFormatTime1();
  std::string closed = _dirUtf8() + "/" + _lastLogName + ".log";
  if (rename(current.c_str(), closed.c_str()) == 0) {
    // Reset on success only: after a failed rename the count stays above the limit, so the next
    // flush tries to rotate again while the reopened file is appended to.
    _writtenBytes = 0;
    _compressLog(closed);
  } else {
    RTC_LOG(LS_WARNING) << "[rename log file failed] new_log_file[" << closed << "]";
  }
  if (!_openFile()) {
    RTC_LOG(LS_WARNING) << "[open file failed] filename[" << current << "]";
  }
  _pruneFolder();
}

void YmsLogging::_compressLog(const std::string& closedPath) {
  std::string dir = _dirUtf8();
  // Without an archive there is nothing to upload, and the closed log stays in the folder until
  // pruning takes it.
  if (!yms_core::compressFile(closedPath, dir, _lastLogName)) return;
  _uploadToServer(_roomId, _uid, _lastLogName, dir + "/" + _lastLogName + ".zip");
}

void YmsLogging::_uploadToServer(const std::string& roomId, const std::string& uid, const std::string& logName,
                                 const std::string& archivePath) {
  // With uid "0" the archive is kept on disk and not sent.
  if (_uid == "0") return;
  std::map<std::string, std::string> form;
  form["roomId"] = roomId;
  form["uid"] = uid;
  form["logName"] = logName;
  form["upload"] = archivePath;
  form["source"] = "yrtcsdk-win";
  form["type"] = _type;
  RTC_LOG(LS_INFO) << "WorkThreadAsyncInvoke YmsLogging::_uploadToServer beigin file[" << archivePath << "]";
  yms_core::YmsThread* hub = yms_core::GetYmsThread();
  if (!hub || !hub->httpClient()) return;
  yms_core::YHttpRequest req(_uploadUrl, std::string(), 10, false, false);
  req.set_form(form);
  // The completion runs on a client thread and may outlive this sink: it uses the reply only.
  hub->httpClient()->upload(req, [](const yms_core::YHttpReply& reply) {
    // The path is read back from the form the reply carries, as the lambda captures nothing.
    auto it = reply.get_form().find("upload");
    std::string file = it == reply.get_form().end() ? std::string() : it->second;
    // Both the transport and the server must agree: status 204 deletes the archive, while 302 or
    // 500 keeps it on disk.
    bool delivered = reply.get_errno() == 0 && reply.get_status_code() >= 200 && reply.get_status_code() < 300;
    if (!file.empty() && delivered) {
      unlink(file.c_str());
      RTC_LOG(LS_INFO) << "WorkThreadAsyncInvoke YmsLogging::_uploadToServer [upload log success] file[" << file
                       << "]";
    } else {
      RTC_LOG(LS_ERROR) << "WorkThreadAsyncInvoke YmsLogging::_uploadToServer [upload log failed] file[" << file
                        << "] errno[" << reply.get_errno() << "] status[" << reply.get_status_code() << "] "
                        << describeFailedRequest(reply);
    }
  });
}

}  // namespace yms
