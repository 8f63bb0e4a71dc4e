#ifndef SYSTEM_WRAPPERS_INCLUDE_RTP_TO_NTP_H_
#define SYSTEM_WRAPPERS_INCLUDE_RTP_TO_NTP_H_

#include <stdint.h>

#include <list>

namespace webrtc {

// One sender report: its NTP time and the RTP time stamp that matches it.
struct RtcpMeasurement {
  RtcpMeasurement();
  RtcpMeasurement(uint32_t ntp_secs, uint32_t ntp_frac, uint32_t timestamp);
  uint32_t ntp_secs;
  uint32_t ntp_frac;
  uint32_t rtp_timestamp;
};

// The two most recent sender reports, newest first.
typedef std::list<RtcpMeasurement> RtcpList;

// Adds a sender report to the list (keeping the two newest). A report equal
// to the newest, or older than it, is ignored. *new_rtcp_sr tells whether
// the list changed. False when the report's NTP time is zero.
bool UpdateRtcpList(uint32_t ntp_secs, uint32_t ntp_frac,
                    uint32_t rtp_timestamp, RtcpList* rtcp_list,
                    bool* new_rtcp_sr);

// Converts an RTP time stamp to NTP milliseconds with the line through the
// two reports of the list (a timestamp wrap between them, or between the
// newest and |rtp_timestamp|, is unwrapped). False with fewer than two
// reports or when they do not give a usable rate.
bool RtpToNtpMs(int64_t rtp_timestamp, const RtcpList& rtcp, int64_t* timestamp_in_ms);

// 1 when |new_timestamp| wrapped forwards past |old_timestamp|, -1 when it
// wrapped backwards, 0 otherwise.
int CheckForWrapArounds(uint32_t new_timestamp, uint32_t old_timestamp);

}  // namespace webrtc

#endif  // SYSTEM_WRAPPERS_INCLUDE_RTP_TO_NTP_H_
