#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "yms/yms_export.h"

namespace yms {

class IStreamAVSource;

// Stream modes of link-mic changes.
enum YmsStreamMode { STREAM_MODE_REAL = 1, STREAM_MODE_DELAY = 2, STREAM_MODE_PREPARE = 4 };

// Service addresses used when the caller gives none (settings of this build).
inline constexpr const char* kDefaultApiServer = "https://api.yms.invalid";
inline constexpr const char* kDefaultMcpServer = "https://mcp.yms.invalid";

struct IYmsEngineConfig {
  std::string api_server = kDefaultApiServer;
  std::string msg_http_server = kDefaultApiServer;
  std::string mcp_server = kDefaultMcpServer;
  uint64_t start_time = 0;
  uint64_t end_time = 0;
  std::string role_tag;
  std::string app_tag;
  std::string source;
  std::string session_id;
  uint64_t uid = 0;
  std::string room_id;
  std::string liveroomid;
  std::string lesson_id;
  std::string device;
  std::string gpu0;
  std::string os_version;
  std::string net_type;
  std::string app_version;
  std::string app_name;
  std::string log_path = "./log";
  bool disable_encryp_log = false;
  uint32_t cam_width = 640;
  uint32_t cam_height = 480;
  uint32_t video_fps = 20;
  uint32_t use_new_sdk = 0;
  uint32_t playback_use_new_branch_player = 0;
  int32_t rtc_use_doh = 0;
  int32_t max_report_fails = 5;
  int32_t use_hardware_encoder = 0;
  int32_t use_hardware_decode = 0;
  std::string screen_resolution;
  int32_t video_scene = 0;
  bool has_sim = false;
  bool use_player_agc = false;

  YMS_API std::string toString() const;
};

struct PlayStreamOptions {
  bool has_video = true;
  bool has_audio = true;
  std::string protocol = "default";
  std::string cdn_url;
  bool media_info_reliable = false;
  std::function<void(std::string, const uint8_t*, int32_t, int32_t)> media_info_callback;
  std::function<void(const uint8_t*, int32_t, std::string, int32_t, int32_t)> audio_render_callback;
  int32_t last_receive_msg_id = -1;
  bool report_mic = false;
  std::string main_stream_name;
  bool use_start_timeout = true;
  int32_t start_timeout = 120000;
  bool is_host = false;
  int32_t definition = 1;
  std::string audio_rid;  // audio simulcast layer ("t" is the default layer)
  bool pause = false;
  bool mic = false;
  int32_t start_pos = 0;
  int64_t current_pos_interval = 1000;
  bool use_hevc = false;
  bool cacheEnable = false;
  std::vector<int64_t> ai_position_vector;
  std::vector<std::string> cdn_url_list;
  std::string m3u8_dir_path;
  int32_t max_cache_file_count = 3;
  bool prepare_cache = false;
  int64_t cache_time = 60;
  bool hw_decode = false;
  bool hw_decode_detect = false;
  bool use_qsvh264 = false;
  std::string url_json_string;
  std::string definition_config_string;
  bool definition_gray = false;
  int64_t hls_living_start_time = 0;

  YMS_API std::string toString() const;
};

struct PushStreamOptions {
  bool has_video = true;
  bool has_audio = true;
  std::string protocol = "default";
  std::string cdn_url;
  int32_t video_width = 640;
  int32_t video_height = 480;
  int32_t fps = 20;
  int32_t crf = 28;
  int32_t bitrate = 150;
  int32_t buffer_size = 150;
  std::string video_encoder = "h264";
  bool media_info_reliable = false;
  std::shared_ptr<IStreamAVSource> av_source;
  bool use_start_timeout = true;
  int32_t retry_num = 0;
  int32_t start_timeout = 120000;
  int32_t max_queue_frame_time = 1;
  std::set<int32_t> definition_set;
  int32_t roi_x = 0;
  int32_t roi_y = 0;
  int32_t roi_width = 0;
  int32_t roi_height = 0;
  int32_t definition = 1;

  YMS_API std::string toString() const;
};

struct RecordStreamOptions {
  bool hw_encoder = false;
  bool has_audio = true;
  bool has_video = true;
  bool need_audio_encode = false;
  bool need_video_encode = false;
  std::string audio_encoder = "opus";
  std::string video_encoder = "h264";
  int32_t video_width = 320;
  int32_t video_height = 240;
  int32_t video_bitrate = 240;
  int32_t audio_bitrate = 48;
  int32_t audio_channels = 1;
  int32_t audio_sample_rate = 48000;
  int32_t fps = 20;
  bool use_ffmpeg_encoder = false;
  std::shared_ptr<IStreamAVSource> av_source;

  YMS_API std::string toString() const;
};

}  // namespace yms
