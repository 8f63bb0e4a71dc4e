// Collects the log lines of the library's logging service in a test.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "rtc_base/logging.h"

class LogCapture : public rtc::LogSink {
public:
    LogCapture() { rtc::LogMessage::AddLogToStream(this, rtc::LS_VERBOSE); }
    ~LogCapture() override { rtc::LogMessage::RemoveLogToStream(this); }
    void OnLogMessage(const std::string& line) override {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(line);
    }
    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    std::string all() {
        std::string out;
        for (const std::string& l : lines()) out += l + "\n";
        return out;
    }
    bool has(const std::string& text) { return all().find(text) != std::string::npos; }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.clear();
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};
