#pragma once

// The add-on's log functions: every line goes into the streaming engine's log
// through WriteLogToSdk.

#include <cstdint>
#include <string>

namespace node_yms {

// Severities of the engine's log.
enum AddonLogSeverity {
  kLogSensitive = 0,
  kLogVerbose = 1,
  kLogInfo = 2,
  kLogWarning = 3,
  kLogError = 4,
  kLogNone = 5,
  kLogVideoStream = 6,
  kLogAudioStream = 7,
  kLogCamera = 8,
  kLogNetwork = 9,
};

// Formats into a 2048-byte buffer (longer text is cut to 2047 characters),
// writes the line and returns the formatted text.
std::string addonLogPrintf(const char* file, int line, int severity, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
void addonLogWrite(const char* file, int line, int severity, const std::string& text);

// The line as addonLogWrite builds it, from a given local time and thread id:
// "[%Y-%m-%d %H:%M:%S mmm] " + severity tag + "[TID:n]" + "(base:line): " + text.
std::string formatAddonLogLine(const char* file, int line, int severity, const std::string& text,
                               int64_t epochMs, int64_t threadId);

}  // namespace node_yms
