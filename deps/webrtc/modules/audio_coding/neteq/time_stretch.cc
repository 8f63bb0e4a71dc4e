/*
 * Shortens or lengthens mono audio by one pitch period, and finds the period to repeat when
 * concealing. Accelerate and PreemptiveExpand both go through Usable, which searches the start of
 * the buffer and refuses a poor match unless the audio is quiet; they then cross-fade two
 * neighbouring periods and resize the caller's vector. FindExpandPeriod searches back from the end
 * of the history instead. Nothing is kept between calls.
 */
#include "modules/audio_coding/neteq/time_stretch.h"

#include <algorithm>
#include <cmath>

namespace webrtc {
namespace {

constexpr double kMinCorrelation = 0.75;
constexpr double kQuietRms = 100.0;

double Correlation(const int16_t* a, const int16_t* b, size_t n, size_t stride) {
  double ab = 0, aa = 0, bb = 0;
  for (size_t i = 0; i < n; i += stride) {
    ab += static_cast<double>(a[i]) * b[i];
    aa += static_cast<double>(a[i]) * a[i];
    bb += static_cast<double>(b[i]) * b[i];
  }
  // An all-zero side would divide by zero, so it counts as no match.
  if (aa <= 0 || bb <= 0) return 0;
  return ab / std::sqrt(aa * bb);
}

// Best lag in [min_lag, max_lag] comparing x[0, lag) with x[lag, 2 lag);
// a coarse search on every fourth sample, refined around the best.
StretchResult Search(const int16_t* x, size_t min_lag, size_t max_lag) {
  StretchResult best;
  if (max_lag < min_lag) return best;
  best.correlation = -2;
  size_t coarse = min_lag;
  for (size_t lag = min_lag; lag <= max_lag; lag += 4) {
    double c = Correlation(x, x + lag, lag, 4);
    if (c > best.correlation) best.correlation = c, coarse = lag;
  }
  best.correlation = -2;
  // Three lags either way cover those the coarse pass skipped; the test keeps the unsigned start
  // from falling below min_lag.
  for (size_t lag = coarse > min_lag + 3 ? coarse - 3 : min_lag; lag <= std::min(max_lag, coarse + 3); ++lag) {
    double c = Correlation(x, x + lag, lag, 1);
    if (c > best.correlation) best.correlation = c, best.samples = lag;
  }
  return best;
}

double Rms(const int16_t* x, size_t n) {
  double e = 0;
  for (size_t i = 0; i < n; ++i) e += static_cast<double>(x[i]) * x[i];
  return n ? std::sqrt(e / n) : 0;
}

}  // namespace

StretchResult FindPeriod(const int16_t* x, size_t len, int fs_hz) {
  const size_t min_lag = static_cast<size_t>(fs_hz / 400);
  // Two periods must fit in x. At 48 kHz lags run from 120 to 480, and under 240 samples the
  // result has samples 0.
  const size_t max_lag = std::min(static_cast<size_t>(fs_hz / 100), len / 2);
  return Search(x, min_lag, max_lag);
}

static bool Usable(const std::vector<int16_t>& x, int fs_hz, StretchResult* r) {
  *r = FindPeriod(x.data(), x.size(), fs_hz);
  if (r->samples == 0) return false;
  if (r->correlation >= kMinCorrelation) return true;
  return Rms(x.data(), 2 * r->samples) < kQuietRms;
}

StretchResult Accelerate(std::vector<int16_t>& x, int fs_hz) {
  StretchResult r;
  if (!Usable(x, fs_hz, &r)) return StretchResult();
  const size_t p = r.samples;
  // y = fade(x[0,p) -> x[p,2p)) followed by x[2p, end)
  for (size_t i = 0; i < p; ++i) {
    const double w = static_cast<double>(i + 1) / static_cast<double>(p + 1);
    x[i] = static_cast<int16_t>(std::lround((1 - w) * x[i] + w * x[p + i]));
  }
  // With p = 120, 960 samples become 840.
  x.erase(x.begin() + p, x.begin() + 2 * p);
  return r;
}

StretchResult PreemptiveExpand(std::vector<int16_t>& x, int fs_hz) {
  StretchResult r;
  if (!Usable(x, fs_hz, &r)) return StretchResult();
  const size_t p = r.samples;
  // y = x[0,p), fade(x[p,2p) -> x[0,p)), x[p, end)
  std::vector<int16_t> mid(p);
  for (size_t i = 0; i < p; ++i) {
    const double w = static_cast<double>(i + 1) / static_cast<double>(p + 1);
    // The inserted period begins like x[p] and ends like x[p - 1], so both joins continue the
    // waveform.
    mid[i] = static_cast<int16_t>(std::lround((1 - w) * x[p + i] + w * x[i]));
  }
  x.insert(x.begin() + p, mid.begin(), mid.end());
  return r;
}

size_t FindExpandPeriod(const std::vector<int16_t>& history, int fs_hz) {
  const size_t min_lag = static_cast<size_t>(fs_hz / 400);
  const size_t max_lag = std::min(static_cast<size_t>(fs_hz / 100), history.size() / 2);
  if (max_lag < min_lag) return history.size();
  // Compare the last lag samples with the lag before them.
  size_t best_lag = min_lag;
  double best = -2;
  const int16_t* end = history.data() + history.size();
  for (size_t lag = min_lag; lag <= max_lag; ++lag) {
    // Longer lags use every second sample to limit the work.
    double c = Correlation(end - lag, end - 2 * lag, lag, lag > 240 ? 2 : 1);
    if (c > best) best = c, best_lag = lag;
  }
  return best_lag;
}

}  // namespace webrtc
