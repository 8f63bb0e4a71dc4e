#ifndef YALO_RTC_VIDEOJITTER_H264_BITSTREAM_PARSER_H_
#define YALO_RTC_VIDEOJITTER_H264_BITSTREAM_PARSER_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>

#include "common_video/h264/h264_common.h"

namespace webrtc {

// Reads H.264 slice headers far enough to tell whether a slice places a
// long-term reference picture into reference list 0, and which picture
// parameter set it uses. Keeps the last SPS and PPS across calls.
class H264BitstreamParser {
 public:
  enum Result { kOk = 0, kInvalidStream = 1, kUnsupportedStream = 2 };

  H264BitstreamParser();
  virtual ~H264BitstreamParser();

  // An Annex B buffer: every NAL unit in order; the answer is that of the
  // last unit.
  void ParseBitstreamLongTerm(const uint8_t* bitstream, size_t length, bool* is_long_term,
                              int* pps_id);
  // One NAL unit (header byte first).
  void ParseSliceLongTerm(const uint8_t* slice, size_t length, bool* is_long_term, int* pps_id);

 protected:
  Result ParseNonParameterSetNalu(const uint8_t* source, size_t source_length, uint8_t nalu_type,
                                  bool* is_long_term, int* pps_id);

  std::unique_ptr<SpsParser::SpsState> sps_;
  std::unique_ptr<PpsParser::PpsState> pps_;
};

}  // namespace webrtc

#endif  // YALO_RTC_VIDEOJITTER_H264_BITSTREAM_PARSER_H_
