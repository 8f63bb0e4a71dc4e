#pragma once

// Quality samples that the running pull and push streams hand to the QoS
// sampler, and the producer interfaces the streams implement.

#include <cstdint>
#include <string>

namespace yms {

struct InputStreamQosStat {
  int32_t rtt = 0, vrec_fps = 0, vdec_fps = 0, vren_fps = 0, vend_to_end_tm = 0;
  int32_t d0 = 0, d1 = 0, d2 = 0, d3 = 0, nr = 0;
  int32_t video_bitrate = 0, video_rtx_bitrate = 0, audio_bitrate = 0;
  int32_t video_fraction_lost = 0, audio_fraction_lost = 0, video_jitter = 0, audio_jitter = 0;
  int32_t audio_level = 0, av_sync_diff = 0, vren_big_interval_num = 0, mb = 0, maxPSize = 0;
  int32_t audio_break = 0, definition = 0;
  int64_t no = 0;
  std::string vrec_big_interval, break_time, vren_big_interval;
  std::string protocol, ssp, tmode, location, provider;
  bool hwDecodeWin = false, hwDecode = false, hwDecodeFailed = false, useHevc = false, useHevcFailed = false;
  bool buffing = false, isHost = false, neteq = false;
};

struct OutputStreamQosStat {
  int32_t vcap_fps = 0, venc_fps = 0, rtt = 0, video_bitrate = 0, audio_bitrate = 0;
  int32_t rb = 0, sb = 0, aj = 0, vj = 0, video_nack_num = 0, audio_nack_num = 0, al = 0, vl = 0;
  double aec = 0.0;
  std::string protocol, ssp, tmode, location, provider;
};

class InputStreamQosDataProducer {
 public:
  virtual ~InputStreamQosDataProducer() = default;
  // True when the record now holds a sample not handed out before.
  virtual bool getQosData(InputStreamQosStat& stat) = 0;
};

class OutputStreamQosDataProducer {
 public:
  virtual ~OutputStreamQosDataProducer() = default;
  virtual bool getQosData(OutputStreamQosStat& stat) = 0;
};

}  // namespace yms
