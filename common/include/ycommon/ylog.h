#pragma once

// YLog: named log files with a level threshold, size rotation and the one
// line format every plug-in logs in:
//   "2024-03-05 14:30:15.042  INFO[001234] Start:88 ready, source:main.cpp"

#include <cstdint>
#include <string>

#include "ycommon/yexport.h"

namespace Yalo {
namespace Common {

enum YLOG_LEVEL { DEBUG = 0, INFO = 1, WARN = 2, ERROR = 3, FATAL = 4 };

class YCOMMON_API YLog {
 public:
  // The process-wide log of that name (case-sensitive), closed until Init.
  static YLog& Get(const std::string& name);

  // Opens <directory>/<name>_<pid>_<%Y_%m_%d>.log for appending; the folder is
  // created when missing. False when already open, when the directory is
  // empty, or when the folder or file cannot be made. A name or directory that
  // is not UTF-8 raises std::range_error("bad conversion").
  // maxSize: rotate once the file reaches that many bytes (0: never).
  bool Init(const std::string& name, const std::string& directory, int level, uint32_t maxSize);

  // The disk space the log's files may take together (<name>_*.log in its
  // folder: the current file, the rotated ones and earlier sessions' files);
  // the oldest go at Init and at each rotation so that the current file can
  // grow to its rotation size within it. 0: no limit; the default is 100 MiB.
  // Takes effect at the next Init or rotation.
  void SetFolderLimit(uint64_t maxTotalBytes);

  // Appends the line and "\r\n" when open and level >= threshold. A FATAL
  // line ends the process with exit code 1 after it is written.
  void Write(int level, const std::string& line);

  // One line (without line end) in the log format; the source path is reduced
  // to its file name, and ", source:..." is left out when that is empty.
  static std::string FormatLog(int level, const std::string& source, const std::string& function, int line,
                               const std::string& message);
  // "DEBUG", " INFO", " WARN", "ERROR", "FATAL"; "" for other values.
  static std::string Level2String(int level);
  // Trimmed, upper-cased text to a level; anything unknown gives INFO.
  static YLOG_LEVEL String2Level(const std::string& text);

  ~YLog();
  YLog(const YLog&) = delete;
  YLog& operator=(const YLog&) = delete;

 private:
  YLog();
  struct Impl;
  Impl* d_;
};

}  // namespace Common
}  // namespace Yalo
