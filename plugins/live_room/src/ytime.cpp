// The scope timer of the live-room plug-in.
#include "ytime.h"

#include <chrono>
#include <mutex>

#include "ypphelper.h"

namespace {

// Guards g_clock, which SetClock may replace while timers on other threads read it.
std::mutex g_clockLock;
std::function<int64_t()> g_clock;

}  // namespace

int64_t YTime::NowUs() {
    std::function<int64_t()> clock;
    {
        std::lock_guard<std::mutex> lock(g_clockLock);
        // Copied so that the clock runs outside the lock; a clock that calls SetClock itself would
        // otherwise deadlock.
        clock = g_clock;
    }
    if (clock) return clock();
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void YTime::SetClock(std::function<int64_t()> clock) {
    std::lock_guard<std::mutex> lock(g_clockLock);
    g_clock = std::move(clock);
}

// The object's own address becomes its id, which tells apart timers of the same name that are
// alive together.
YTime::YTime(pp::Instance* instance, const std::string& name, int thresholdMs)
    : instance_(instance),
      threshold_(thresholdMs),
      id_(YPPHelper::Int64ToString(static_cast<int64_t>(reinterpret_cast<intptr_t>(this)))),
      name_(name),
      start_(NowUs()) {}

YTime::~YTime() {
    // A timer with an empty name stays silent at the end of its scope.
    if (!name_.empty()) record("use time", threshold_);
}

void YTime::record(const std::string& label, int thresholdMs) {
    if (label.empty()) return;
    // Cut to whole milliseconds: with a threshold of 100, 100999 us counts as 100 and stays
    // silent, while 101000 us gives 101 and warns.
    const int elapsed = static_cast<int>((NowUs() - start_) / 1000);
    if (elapsed <= thresholdMs) return;
    YPPHelper::WriteLog(Yalo::Common::WARN,
                        id_ + " " + name_ + " " + label + " " + YPPHelper::IntToString(elapsed) + "ms", instance_,
                        __FILE__, "YTime::record", __LINE__);
}
