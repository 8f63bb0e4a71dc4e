#pragma once

// Stream-service context: what the schedule service told a stream, plus the
// engine's template values. A plain value, copied member by member.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace yms {

// One RTC node of a schedule reply.
struct RtcHostContext {
  std::string cip;
  std::string cip_in;
  std::string domain;
  std::string mode;
  int32_t maxBuffer = 1200;
  int32_t minBuffer = 200;
  bool https = false;
};

// One RTMP path of a schedule reply.
struct RtmpNodeInfo {
  int32_t lv = -1;
  std::string desc;
  std::string type;
  std::vector<std::string> urls_rh_sd1;
  std::vector<std::string> urls;
  std::vector<std::string> urls_fhd;
  std::vector<std::string> urls_hevc;
  std::vector<std::string> urls_fhd_hevc;
  int32_t extra_value = 999999;  // the RTMP pull kind's reconnect limit
  int32_t minBuffer = 3000;
  int32_t maxBuffer = 5000;
  bool ffmpeg = false;
  bool voz_mode = false;

  // The URL list for a definition (0 standard, 1 high, 2 ultra, 100 auto).
  // A push takes "fhd" for 2 and the default list otherwise; a pull takes
  // "rh_sd1" for 0, "hevc" for 1 when asked and not empty, "fhd_hevc" (even
  // empty) or "fhd" for 2, and the default list otherwise.
  const std::vector<std::string>& selectStreamUrl(int32_t definition, bool forPush, bool useHevc) const {
    if (forPush) return definition == 2 ? urls_fhd : urls;
    switch (definition) {
      case 0: return urls_rh_sd1;
      case 1: return useHevc && !urls_hevc.empty() ? urls_hevc : urls;
      case 2: return useHevc ? urls_fhd_hevc : urls_fhd;
      default: return urls;
    }
  }
};

// Options of the provider plug-in.
struct TrtcOption {
  std::string sdkAppID;
  std::string genUserSig;
  std::string pushUrl;
  std::string playUrl;
  int32_t minBuffer = 1200;
  int32_t maxBuffer = 200;
};

struct EncoderOptions {
  std::string rate_control;
  std::string preset;
  std::string tune;
  int32_t bitrate = 1000;
  int32_t buffer_size = 1500;
  int32_t crf = 23;
  float aq_strength = 1.0f;
};

struct SspContext {
  std::string protocol;
  std::string provider;
  std::string app_id;
  std::string token;
  std::string extra_text_1;
  std::string extra_text_2;
  int32_t retry_num = 0;
  std::string class_config_json;  // per-class default settings (JSON text)
  std::vector<RtcHostContext> yrtc_node_info;
  TrtcOption trtc_option;
  std::vector<RtmpNodeInfo> rtmp_node_info;
  std::string ntp_server;
  int32_t ntp_syn = 0;
  int32_t extra_int = 0;  // the user's start time (32-bit ms; differences taken as unsigned)
  bool extra_flag = false;
  bool hw_decode = false;
  bool hw_encode = false;
  bool mic = false;
  bool multi_mic = false;
  bool use_hevc = false;
  int32_t definition = 1;
  std::string location;
  std::string isp;
  int32_t pull_timeout = 30;
  int32_t net_check_interval = 30;
  int32_t hevc_retry_time = 0;
  int32_t new_ice = 0;
  std::map<int32_t, EncoderOptions> encoder_options;
  bool udp_connect = true;
  bool net_eq = false;
};

}  // namespace yms
