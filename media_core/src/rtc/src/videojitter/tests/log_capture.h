/*
 * Registers itself as a log sink on construction and removes itself on destruction, storing each
 * line under a mutex because logging may come from several threads. Tests then ask how many stored
 * lines hold a text.
 */
#ifndef YALO_RTC_VIDEOJITTER_TESTS_LOG_CAPTURE_H_
#define YALO_RTC_VIDEOJITTER_TESTS_LOG_CAPTURE_H_

#include <mutex>
#include <string>
#include <vector>

#include "rtc_base/logging.h"

// Collects the log lines written while it lives.
class LogCapture : public rtc::LogSink {
 public:
  LogCapture() { rtc::LogMessage::AddLogToStream(this, rtc::LS_VERBOSE); }
  ~LogCapture() override { rtc::LogMessage::RemoveLogToStream(this); }
  void OnLogMessage(const std::string& message) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(message);
  }
  // Counts lines, not occurrences: a line holding the text twice adds one.
  int Count(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (const auto& line : lines_)
      n += line.find(text) != std::string::npos;
    return n;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

#endif  // YALO_RTC_VIDEOJITTER_TESTS_LOG_CAPTURE_H_
