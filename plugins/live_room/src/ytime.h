// A scope timer: measures how long the code of its scope ran and writes a WARN line to
// the plug-in log when that took longer than its threshold.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace pp {
class Instance;
}

class YTime {
public:
    // instance: the page whose console mirrors the warning (null: the log only).
    YTime(pp::Instance* instance, const std::string& name, int thresholdMs);
    ~YTime();
    YTime(const YTime&) = delete;
    YTime& operator=(const YTime&) = delete;

    // One measurement against the threshold; nothing for an empty label.
    void record(const std::string& label, int thresholdMs);
    const std::string& id() const { return id_; }

    // The wall clock the plug-in's timers read, in microseconds since 1970 (null: the
    // system clock).
    static void SetClock(std::function<int64_t()> clock);
    static int64_t NowUs();

private:
    pp::Instance* instance_;
    int threshold_;
    std::string id_;
    std::string name_;
    int64_t start_;
};
