#pragma once

// Quality samples that the running pull and push streams hand to the QoS
// sampler, and the producer interfaces the streams implement.

#include <cstdint>
#include <map>
#include <vector>
#include <string>

namespace yms {

// One quality sample of a pull stream, in this field order.
struct InputStreamQosStat {
  int32_t rtt = 0;
  int32_t vrec_fps = 0;  // video frames received per second
  int32_t vdec_fps = 0;
  int32_t vren_fps = 0;
  int32_t vend_to_end_tm = 0;
  int32_t d0 = 0, d1 = 0, d2 = 0, d3 = 0;
  int32_t nr = 0;
  int64_t no = 0;
  int32_t video_bitrate = 0;
  int32_t video_rtx_bitrate = 0;
  int32_t audio_bitrate = 0;
  int32_t video_pkt_losts = 0;
  int32_t audio_pkt_losts = 0;
  int32_t video_fraction_lost = 0;
  int32_t audio_fraction_lost = 0;
  int32_t video_jitter = 0;
  int32_t audio_jitter = 0;
  int32_t audio_level = 0;
  int32_t av_sync_diff = 0;
  int32_t break_num = 0;
  int32_t media_recv = 0;  // bytes received in the last second
  std::string break_time;
  int32_t vrec_big_interval_num = 0;
  std::string vrec_big_interval;
  int32_t vren_big_interval_num = 0;
  std::string vren_big_interval;
  std::string protocol;
  std::string provider;
  bool hwDecodeWin = false, hwDecode = false, hwDecodeFailed = false, useHevc = false, useHevcFailed = false;
  std::string ssp, tmode, location;
  int32_t mb = 0;
  int32_t maxPSize = 0;    // the sampler keeps the largest
  int32_t audio_break = 0;  // the sampler collects positive values
  int32_t definition = 1;
  bool buffing = false;  // set by the buffering detector
  bool isHost = false;
  bool neteq = false;
};

// One quality sample of a push stream.
struct OutputStreamQosStat {
  int32_t rb = 0, sb = 0, aj = 0, vj = 0;
  int32_t vcap_fps = 0, venc_fps = 0, rtt = 0, video_bitrate = 0, audio_bitrate = 0, video_nack_num = 0;
  int32_t audio_nack_num = 0, al = 0, vl = 0;
  std::string protocol, provider, location, isp;
  std::string ssp;  // filled by the multi-layer kind
  double aec = 0.0;  // the AV-source manager's figure
  int32_t e0 = 0, e1 = 0, e2 = 0, e3 = 0, e4 = 0, e5 = 0;
  std::string tmode;
};

// Playback figures of the player kind.
struct PlayerQosStat {
  int32_t vdec_fps = 0;
  int32_t vren_fps = 0;
  int32_t video_bitrate = 0;
  int32_t audio_bitrate = 0;
  int64_t cache_bytes = 0;
  int64_t cache_ms = 0;
  int32_t buffering_count = 0;
  std::string url;
  // Play failures since the previous query, and how many at each position (ms as text).
  int32_t played_fail_count = 0;
  std::map<std::string, int32_t> played_fail_positions;
  int32_t played_total_time = 0;
  // Download failures of the source since the previous query, the same way,
  // and the time its downloads took (ms).
  int32_t download_fail_count = 0;
  std::map<std::string, int32_t> download_fail_positions;
  int32_t download_total_time = 0;
  // How far the played position was from where the clock said it should be (ms).
  std::vector<int32_t> progress_diff;
};

class InputStreamQosDataProducer {
 public:
  virtual ~InputStreamQosDataProducer() = default;
  // True when the record now holds a sample not handed out before.
  virtual bool onNeedInputStreamQosData(InputStreamQosStat& stat) = 0;
};

class OutputStreamQosDataProducer {
 public:
  virtual ~OutputStreamQosDataProducer() = default;
  virtual bool produceQosData(OutputStreamQosStat& stat) = 0;
};

}  // namespace yms
