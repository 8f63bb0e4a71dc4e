/*
 * Turns one macro call into two steps: ask a factory for the histogram of a given name, then add
 * one sample to it. The macros keep no state, so the lookup runs again on every use, and the
 * pointer goes to HistogramAdd unchecked.
 */
#ifndef SYSTEM_WRAPPERS_INCLUDE_METRICS_H_
#define SYSTEM_WRAPPERS_INCLUDE_METRICS_H_

#include <string>

// The histogram functions are the audio-processing package's (its default
// implementation records nothing). Callers use the macros below.
namespace webrtc {
namespace metrics {

// Left incomplete because callers here only pass the pointer along.
class Histogram;

Histogram* HistogramFactoryGetCounts(const std::string& name, int min, int max, int bucket_count);
Histogram* HistogramFactoryGetEnumeration(const std::string& name, int boundary);
void HistogramAdd(Histogram* histogram_pointer, const std::string& name, int sample);

}  // namespace metrics
}  // namespace webrtc

// The do/while (0) makes the expansion one statement, so it fits an unbraced if/else. The name
// argument is expanded twice and must have no side effects; sample is expanded once.
#define RTC_HISTOGRAM_COUNTS(name, sample, min, max, bucket_count)                          \
  do {                                                                                      \
    ::webrtc::metrics::Histogram* h_ =                                                      \
        ::webrtc::metrics::HistogramFactoryGetCounts(name, min, max, bucket_count);         \
    ::webrtc::metrics::HistogramAdd(h_, name, sample);                                      \
  } while (0)
// A sample of 250 becomes HistogramFactoryGetCounts(name, 1, 1000, 50), then HistogramAdd(h_,
// name, 250).
#define RTC_HISTOGRAM_COUNTS_1000(name, sample) RTC_HISTOGRAM_COUNTS(name, sample, 1, 1000, 50)
#define RTC_HISTOGRAM_COUNTS_10000(name, sample) RTC_HISTOGRAM_COUNTS(name, sample, 1, 10000, 50)
#define RTC_HISTOGRAM_COUNTS_100000(name, sample) RTC_HISTOGRAM_COUNTS(name, sample, 1, 100000, 50)
// Boundary 101 gives the whole percentages 0 to 100 a value each.
#define RTC_HISTOGRAM_PERCENTAGE(name, sample)                                              \
  do {                                                                                      \
    ::webrtc::metrics::Histogram* h_ =                                                      \
        ::webrtc::metrics::HistogramFactoryGetEnumeration(name, 101);                       \
    ::webrtc::metrics::HistogramAdd(h_, name, sample);                                      \
  } while (0)
#define RTC_HISTOGRAM_ENUMERATION(name, sample, boundary)                                   \
  do {                                                                                      \
    ::webrtc::metrics::Histogram* h_ =                                                      \
        ::webrtc::metrics::HistogramFactoryGetEnumeration(name, boundary);                  \
    ::webrtc::metrics::HistogramAdd(h_, name, sample);                                      \
  } while (0)

#endif  // SYSTEM_WRAPPERS_INCLUDE_METRICS_H_
