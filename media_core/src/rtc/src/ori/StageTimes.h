// Durations of one stage of a media path (the decode thread's wait for its
// turn, the encoder...), kept on the thread that measures them: the latest
// kKept samples, summarized as median and 95th percentile for the log.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace yrtc {

class StageTimes {
public:
    static constexpr size_t kKept = 3000;

    void add(int64_t us) {
        if (samples_.size() < kKept) {
            samples_.push_back(us);
        } else {
            samples_[next_] = us;
            next_ = (next_ + 1) % kKept;
        }
    }
    size_t count() const { return samples_.size(); }
    // The p-quantile (0..1) in microseconds; 0 without samples.
    int64_t quantile(double p) const {
        if (samples_.empty()) return 0;
        std::vector<int64_t> sorted(samples_);
        const size_t i = std::min(sorted.size() - 1, static_cast<size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5));
        std::nth_element(sorted.begin(), sorted.begin() + static_cast<long>(i), sorted.end());
        return sorted[i];
    }
    // "name p50/p95 ms" with a tenth of a millisecond.
    std::string summary(const char* name) const {
        std::ostringstream out;
        out.setf(std::ios::fixed);
        out.precision(1);
        out << name << " " << static_cast<double>(quantile(0.5)) / 1000.0 << "/"
            << static_cast<double>(quantile(0.95)) / 1000.0;
        return out.str();
    }

private:
    std::vector<int64_t> samples_;
    size_t next_ = 0;
};

}  // namespace yrtc
