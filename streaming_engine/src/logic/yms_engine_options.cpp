/*
 * Turns the option records into one-line text, written as "name=value" pairs in a fixed order.
 * Each method builds the whole line and passes it through maskSecrets last; stream addresses go
 * through maskStreamUrl before that. A new field that holds an address needs the same treatment.
 */
#include "yms/yms_engine_options.h"

#include <sstream>

#include "platform_os/text.h"

namespace yms {

// Every text form of a record is masked: addresses carry signed queries
// (token, auth_key...) and push addresses their stream key.
std::string IYmsEngineConfig::toString() const {
  // The flags print as 0 or 1, since the stream is not set to boolalpha.
  std::ostringstream s;
  s << "api_server=" << api_server << ", msg_http_server=" << msg_http_server << ", role_tag=" << role_tag
    << ", source=" << source << ", session_id=" << session_id << ", uid=" << uid << ", room_id=" << room_id
    << ", lesson_id=" << lesson_id << ", liveroomid=" << liveroomid << ", device=" << device
    << ", os_version=" << os_version << ", net_type=" << net_type << ", app_version=" << app_version
    << ", app_name=" << app_name << ", cam_width=" << cam_width << ", cam_height=" << cam_height
    << ", video_fps=" << video_fps << ", use_new_sdk=" << use_new_sdk
    << ", playback_use_new_branch_player=" << playback_use_new_branch_player << ", log_path=" << log_path
    << ", use_hardware_encoder=" << use_hardware_encoder << ", video_scene = " << video_scene
    << ",disable_encryp_log = " << disable_encryp_log << ", use_hardware_decode=" << use_hardware_decode
    << ", use_player_agc=" << use_player_agc;
  return platform_os::maskSecrets(s.str());
}

std::string PlayStreamOptions::toString() const {
  // The list is built apart because it needs a loop: 3 and 7 give ", ai_position_vector=[3,7]".
  std::string list = ", ai_position_vector=[";
  for (int64_t v : ai_position_vector) list += std::to_string(v) + ",";
  // Drops the comma after the last number. Without the test, an empty vector would lose its
  // opening bracket.
  if (!ai_position_vector.empty()) list.pop_back();
  list += "]";
  std::ostringstream s;
  s << "protocol=" << protocol << ", has_audio=" << has_audio << ", has_video=" << has_video
    << ", cdn_url=" << platform_os::maskStreamUrl(cdn_url) << ", media_info_reliable=" << media_info_reliable << ", start_pos=" << start_pos
    << ", last_receive_msg_id=" << last_receive_msg_id << ", is_host=" << is_host << ", pause=" << pause
    << ", mic=" << mic << list << ", use_qsvh264=" << use_qsvh264;
  return platform_os::maskSecrets(s.str());
}

std::string PushStreamOptions::toString() const {
  // Same two stages as for playing: cdn_url by itself, then the finished line.
  std::ostringstream s;
  s << "protocol=" << protocol << ", has_audio=" << has_audio << ", has_video=" << has_video
    << ", cdn_url=" << platform_os::maskStreamUrl(cdn_url) << ", media_info_reliable=" << media_info_reliable
    << ", video_encoder=" << video_encoder << ", video_width=" << video_width << ", video_height=" << video_height
    << ", fps=" << fps << ", roi_x=" << roi_x << ", roi_y=" << roi_y << ", roi_width=" << roi_width
    << ", roi_height=" << roi_height;
  return platform_os::maskSecrets(s.str());
}

std::string RecordStreamOptions::toString() const {
  std::ostringstream s;
  // No address is among these fields, yet the line still passes through maskSecrets, so a text
  // field such as an encoder name gets the same treatment.
  s << "hw_encoder=" << hw_encoder << ", has_audio=" << has_audio << ", has_video=" << has_video
    << ", need_audio_encode=" << need_audio_encode << ", need_video_encode=" << need_video_encode
    << ", audio_encoder=" << audio_encoder << ", video_encoder=" << video_encoder
    << ", video_width=" << video_width << ", video_height=" << video_height << ", video_bitrate=" << video_bitrate
    << ", audio_bitrate=" << audio_bitrate << ", audio_channels=" << audio_channels
    << ", audio_sample_rate=" << audio_sample_rate;
  return platform_os::maskSecrets(s.str());
}

}  // namespace yms
