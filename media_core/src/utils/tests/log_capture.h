// Collects the log lines of the media core for assertions.
#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "rtc_base/logging.h"

class LogCapture : public rtc::LogSink {
public:
    // The facility keeps a pointer to this object, so it must stay at one address while
    // registered.
    explicit LogCapture(rtc::LoggingSeverity min = rtc::LS_INFO) { rtc::LogMessage::AddLogToStream(this, min); }
    // Unregistering happens before the mutex and the lines are destroyed, so no later log call
    // reaches them.
    ~LogCapture() override { rtc::LogMessage::RemoveLogToStream(this); }

    void OnLogMessage(const std::string& line) override {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(line);
    }
    // Counts lines, not occurrences: a line holding the text twice adds one.
    int count(const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex_);
        int n = 0;
        for (const auto& l : lines_) n += l.find(text) != std::string::npos;
        return n;
    }
    bool has(const std::string& text) { return count(text) > 0; }
    // Index of the first line holding `text` at or after `from`; -1 if none.
    int find(const std::string& text, int from = 0) {
        // Logging threads may append meanwhile, hence the lock; a negative start is read as 0.
        std::lock_guard<std::mutex> lock(mutex_);
        for (size_t i = static_cast<size_t>(std::max(from, 0)); i < lines_.size(); ++i)
            if (lines_[i].find(text) != std::string::npos) return static_cast<int>(i);
        return -1;
    }
    // Hands out a copy made under the lock, so the caller can walk it while other threads keep
    // logging.
    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.clear();
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};
