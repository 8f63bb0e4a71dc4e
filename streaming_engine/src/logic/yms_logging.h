#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <fstream>
#include <mutex>
#include <string>

#include "line_cipher.h"
#include "platform_os/log_files.h"
#include "rtc_logging.h"
#include "yms_core/yms_log.h"
#include "yms_core/yms_thread.h"

namespace yms {

// The engine log sink: queues lines from any thread and, on the core work
// thread about once a second, writes them as one batch (plain, or enciphered
// as one Base64 line), rotates the file at 5 MiB of text, zips the closed file
// and uploads the archive; the oldest files and archives go beyond a bound of
// the folder.
class YmsLogging : public yms_core::YmsThreadConsumer, public rtc::LogSink {
 public:
  static constexpr size_t kMaxQueuedLines = 1000;
  static constexpr int32_t kRotateBytes = 5 * 1024 * 1024;
  static constexpr const uint8_t* kDefaultLogKey = LineCipher::kDefaultKey;

  YmsLogging();
  ~YmsLogging() override;

  void setLogPath(const std::string& path);  // local code page
  void setRoomId(const std::string& roomId);
  void setUid(const std::string& uid);
  void setType(const std::string& type);
  // Settings (defaults from config.ini keys "log_upload_url" and "log_key").
  void setUploadUrl(const std::string& url);
  void setLogKey(const uint8_t key[8]);
  // The disk space the engine log's files and archives in the log folder may
  // take together (config.ini key "log_folder_bytes"; 0: no bound); the oldest
  // go at start and at each rotation. Default 100 MiB.
  void setLogFolderLimit(uint64_t bytes);
  void setFlushIntervalMs(int ms) { _flushIntervalMs = ms; }

  bool start();
  void stop();
  bool running() const { return _running.load(); }
  // Runs one flush step now on the work thread and waits for it.
  void flushNow();

  void OnLogLine(const std::string& line) override;

  // Current log file (UTF-8 path).
  std::string currentLogFile() const;

  bool _disableEncrypt = false;

 private:
  class CoreSink : public yms_core::ICoreLogSink {
   public:
    explicit CoreSink(YmsLogging* owner) : _owner(owner) {}
    void OnCoreLogLine(int, const std::string& line) override { _owner->OnLogLine(line); }

   private:
    YmsLogging* _owner;
  };

 public:
  yms_core::ICoreLogSink* coreSink() { return &_coreSink; }

 private:
  void _step();
  void _flushQueue(bool force);
  void _writeToFile(const std::string& batch, bool force);
  bool _openFile();
  void _pruneFolder();
  void _compressLog(const std::string& closedPath);
  void _uploadToServer(const std::string& roomId, const std::string& uid, const std::string& logName,
                       const std::string& archivePath);
  std::string _baseName() const;
  std::string _dirUtf8() const;

  std::string _roomId;
  std::string _uid;
  std::string _logPath;
  std::ofstream _file;
  std::string _lastLogName;
  std::string _type = "rtc";
  std::atomic<bool> _running{false};
  std::mutex _queueMutex;
  std::deque<std::string> _queue;
  uint64_t _dropped = 0;
  int32_t _writtenBytes = 0;
  uint64_t _folderLimit = platform_os::kDefaultLogFolderBytes;
  std::string _uploadUrl;
  int _flushIntervalMs = 1000;
  LineCipher _cipher;
  CoreSink _coreSink{this};
};

}  // namespace yms
