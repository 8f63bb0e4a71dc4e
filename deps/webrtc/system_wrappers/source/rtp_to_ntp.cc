#include "system_wrappers/include/rtp_to_ntp.h"

#include "system_wrappers/include/clock.h"

namespace webrtc {
namespace {

bool CompensateForWrapAround(uint32_t new_timestamp, uint32_t old_timestamp,
                             int64_t* compensated_timestamp) {
  const int64_t wraps = CheckForWrapArounds(new_timestamp, old_timestamp);
  if (wraps < 0) {
    // Reordering, don't use this packet.
    return false;
  }
  *compensated_timestamp = new_timestamp + (wraps << 32);
  return true;
}

}  // namespace

RtcpMeasurement::RtcpMeasurement() : ntp_secs(0), ntp_frac(0), rtp_timestamp(0) {}
RtcpMeasurement::RtcpMeasurement(uint32_t ntp_secs, uint32_t ntp_frac, uint32_t timestamp)
    : ntp_secs(ntp_secs), ntp_frac(ntp_frac), rtp_timestamp(timestamp) {}

int CheckForWrapArounds(uint32_t new_timestamp, uint32_t old_timestamp) {
  if (new_timestamp < old_timestamp) {
    // This difference should be less than -2^31 if we have had a wrap around
    // (e.g. |new_timestamp| = 1, |old_timestamp| = 2^32 - 1). Since it is
    // cast to an int32_t, it should be positive.
    if (static_cast<int32_t>(new_timestamp - old_timestamp) > 0) {
      // Forward wrap around.
      return 1;
    }
  } else if (static_cast<int32_t>(old_timestamp - new_timestamp) > 0) {
    // This difference should be less than -2^31 if we have had a backward
    // wrap around. Since it is cast to an int32_t, it should be positive.
    return -1;
  }
  return 0;
}

bool UpdateRtcpList(uint32_t ntp_secs, uint32_t ntp_frac, uint32_t rtp_timestamp,
                    RtcpList* rtcp_list, bool* new_rtcp_sr) {
  *new_rtcp_sr = false;
  if (ntp_secs == 0 && ntp_frac == 0)
    return false;

  RtcpMeasurement measurement(ntp_secs, ntp_frac, rtp_timestamp);
  for (const RtcpMeasurement& m : *rtcp_list) {
    if ((m.ntp_secs == ntp_secs && m.ntp_frac == ntp_frac) ||
        m.rtp_timestamp == rtp_timestamp) {
      // This RTCP has already been added to the list.
      return true;
    }
  }
  if (!rtcp_list->empty()) {
    const RtcpMeasurement& newest = rtcp_list->front();
    if (Clock::NtpToMs(ntp_secs, ntp_frac) <= Clock::NtpToMs(newest.ntp_secs, newest.ntp_frac))
      return true;  // An older report arriving late: keep the list as it is.
  }
  // We need two RTCP SR reports to map between RTP and NTP. More than two
  // will not improve the mapping.
  if (rtcp_list->size() == 2)
    rtcp_list->pop_back();
  rtcp_list->push_front(measurement);
  *new_rtcp_sr = true;
  return true;
}

bool RtpToNtpMs(int64_t rtp_timestamp, const RtcpList& rtcp, int64_t* rtp_timestamp_in_ms) {
  if (rtcp.size() != 2)
    return false;

  const RtcpMeasurement& newest = rtcp.front();
  const RtcpMeasurement& oldest = rtcp.back();
  const int64_t rtcp_ntp_ms_new = Clock::NtpToMs(newest.ntp_secs, newest.ntp_frac);
  const int64_t rtcp_ntp_ms_old = Clock::NtpToMs(oldest.ntp_secs, oldest.ntp_frac);
  int64_t rtcp_timestamp_new = newest.rtp_timestamp;
  if (!CompensateForWrapAround(newest.rtp_timestamp, oldest.rtp_timestamp, &rtcp_timestamp_new))
    return false;
  const int64_t rtcp_timestamp_old = oldest.rtp_timestamp;

  if (rtcp_ntp_ms_new <= rtcp_ntp_ms_old)
    return false;
  // The line NTP ms = (rtp - offset) / freq_khz through the two reports.
  const double freq_khz = static_cast<double>(rtcp_timestamp_new - rtcp_timestamp_old) /
             static_cast<double>(rtcp_ntp_ms_new - rtcp_ntp_ms_old);
  if (freq_khz <= 0.0)
    return false;
  const double offset = rtcp_timestamp_new - freq_khz * rtcp_ntp_ms_new;

  // The time stamp may have wrapped since the newest report (or lie just
  // before a wrap that the newest report is past).
  const uint32_t rtp32 = static_cast<uint32_t>(rtp_timestamp);
  const int wraps = CheckForWrapArounds(rtp32, newest.rtp_timestamp);
  const int64_t rtp_timestamp_unwrapped =
      static_cast<int64_t>(rtp32) + static_cast<int64_t>(wraps) * (INT64_C(1) << 32) +
      (rtcp_timestamp_new - newest.rtp_timestamp);

  const double rtp_timestamp_ms = (static_cast<double>(rtp_timestamp_unwrapped) - offset) / freq_khz + 0.5;
  if (rtp_timestamp_ms < 0)
    return false;
  *rtp_timestamp_in_ms = static_cast<int64_t>(rtp_timestamp_ms);
  return true;
}

}  // namespace webrtc
