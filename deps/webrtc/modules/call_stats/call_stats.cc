#include "modules/call_stats/call_stats.h"

#include <algorithm>

#include "system_wrappers/include/clock.h"

namespace webrtc {

namespace {
// Weight of a new second's mean in the running average.
const double kWeightFactor = 0.3;
}  // namespace

class CallStats::RttSink : public RtcpRttStats {
 public:
  explicit RttSink(CallStats* owner) : owner_(owner) {}
  void OnRttUpdate(int64_t rtt) override { owner_->OnRttUpdate(rtt); }
  int64_t LastProcessedRtt() const override { return owner_->avg_rtt_ms(); }

 private:
  CallStats* const owner_;
};

CallStats::CallStats(Clock* clock)
    : clock_(clock), sink_(new RttSink(this)), last_process_ms_(clock->TimeInMilliseconds()) {}

CallStats::~CallStats() = default;

RtcpRttStats* CallStats::rtcp_rtt_stats() const {
  return sink_.get();
}

void CallStats::RegisterStatsObserver(CallStatsObserver* observer) {
  std::lock_guard<std::mutex> lock(observers_mu_);
  if (std::find(observers_.begin(), observers_.end(), observer) == observers_.end())
    observers_.push_back(observer);
}

void CallStats::DeregisterStatsObserver(CallStatsObserver* observer) {
  std::lock_guard<std::mutex> lock(observers_mu_);
  observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
}

int64_t CallStats::avg_rtt_ms() const {
  std::lock_guard<std::mutex> lock(mu_);
  return avg_rtt_ms_;
}

void CallStats::OnRttUpdate(int64_t rtt_ms) {
  if (rtt_ms <= 0)
    return;
  std::lock_guard<std::mutex> lock(mu_);
  reports_.push_back(Report{rtt_ms, clock_->TimeInMilliseconds()});
}

int64_t CallStats::TimeUntilNextProcess() {
  std::lock_guard<std::mutex> lock(mu_);
  return std::max<int64_t>(0, last_process_ms_ + kUpdateIntervalMs - clock_->TimeInMilliseconds());
}

void CallStats::Process() {
  int64_t avg;
  int64_t max;
  {
    std::lock_guard<std::mutex> lock(mu_);
    const int64_t now_ms = clock_->TimeInMilliseconds();
    if (now_ms < last_process_ms_ + kUpdateIntervalMs)
      return;
    last_process_ms_ = now_ms;
    while (!reports_.empty() && now_ms - reports_.front().time_ms > kRttTimeoutMs)
      reports_.pop_front();
    if (reports_.empty())
      return;
    int64_t sum = 0;
    max = 0;
    for (const Report& r : reports_) {
      sum += r.rtt_ms;
      max = std::max(max, r.rtt_ms);
    }
    const double mean = static_cast<double>(sum) / reports_.size();
    if (avg_rtt_ms_ < 0)
      avg_rtt_ms_ = static_cast<int64_t>(mean + 0.5);
    else
      avg_rtt_ms_ = static_cast<int64_t>(avg_rtt_ms_ * (1.0 - kWeightFactor) + mean * kWeightFactor + 0.5);
    max_rtt_ms_ = max;
    avg = avg_rtt_ms_;
  }
  std::lock_guard<std::mutex> lock(observers_mu_);
  for (CallStatsObserver* observer : observers_)
    observer->OnRttUpdate(avg, max);
}

}  // namespace webrtc
