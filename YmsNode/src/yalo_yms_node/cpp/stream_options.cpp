#include "stream_options.h"

#include <mutex>
#include <string>
#include <vector>

#include "addon_log.h"
#include "wrapper_lookup.h"
#include "yalo_yms_engine.h"

namespace node_yms {

namespace {

std::mutex& queryLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}
std::function<bool(const std::string&, DiskSpace&)>& cacheQuery() {
  static auto* query = new std::function<bool(const std::string&, DiskSpace&)>(statvfsSpace);
  return *query;
}

bool has(const Napi::Object& o, const char* key) { return o.Has(key); }
bool flag(const Napi::Object& o, const char* key) { return o.Get(key).ToBoolean().Value(); }
std::string text(const Napi::Object& o, const char* key) { return o.Get(key).ToString().Utf8Value(); }
int64_t integer(const Napi::Object& o, const char* key) { return o.Get(key).ToNumber().Int64Value(); }
int32_t int32(const Napi::Object& o, const char* key) { return static_cast<int32_t>(integer(o, key)); }
bool numberFlag(const Napi::Object& o, const char* key) { return o.Get(key).ToNumber().ToBoolean().Value(); }

Napi::Array arrayOf(const Napi::Object& o, const char* key) {
  Napi::Value value = o.Get(key);
  Napi::Object object = value.ToObject();
  if (!object.IsArray()) throw Napi::TypeError::New(o.Env(), std::string(key) + " is not an array");
  return object.As<Napi::Array>();
}

template <class F>
void readFlag(const Napi::Object& o, const char* key, F set) {
  if (has(o, key)) set(flag(o, key));
}

}  // namespace

void setCacheSpaceQuery(std::function<bool(const std::string&, DiskSpace&)> query) {
  std::lock_guard<std::mutex> l(queryLock());
  cacheQuery() = query ? std::move(query) : statvfsSpace;
}

int definitionCode(const std::string& word) {
  if (word == "standard") return 0;
  if (word == "high") return 1;
  if (word == "ultra") return 2;
  if (word == "auto") return 100;
  return -1;
}

void readPlayStreamOptions(const Napi::Object& o, yms::PlayStreamOptions& p) {
  if (has(o, "has_video")) p.has_video = flag(o, "has_video");
  if (has(o, "has_audio")) p.has_audio = flag(o, "has_audio");
  if (has(o, "protocol")) p.protocol = text(o, "protocol");
  if (has(o, "cdn_url")) p.cdn_url = text(o, "cdn_url");
  if (has(o, "start_pos")) p.start_pos = o.Get("start_pos").ToNumber().Int32Value();
  if (has(o, "current_pos_interval")) p.current_pos_interval = integer(o, "current_pos_interval");
  if (has(o, "definition")) {
    std::string word = text(o, "definition");
    addonLogPrintf(__FILE__, __LINE__, kLogInfo, "createPullStream definition is %s", word.c_str());
    int code = definitionCode(word);
    if (code >= 0) p.definition = code;
  } else {
    addonLogPrintf(__FILE__, __LINE__, kLogInfo, "createPullStream definition is null");
  }
  if (has(o, "m3u8_dir_path")) p.m3u8_dir_path = text(o, "m3u8_dir_path");
  if (has(o, "cacheEnable")) p.cacheEnable = numberFlag(o, "cacheEnable");
  if (has(o, "is_host")) p.is_host = flag(o, "is_host");
  if (p.cacheEnable) {
    std::function<bool(const std::string&, DiskSpace&)> query;
    {
      std::lock_guard<std::mutex> l(queryLock());
      query = cacheQuery();
    }
    CacheSpace space = p.m3u8_dir_path.empty() ? CacheSpace() : playlistCacheSpace(p.m3u8_dir_path, query);
    if (space.queried)
      addonLogPrintf(__FILE__, __LINE__, kLogInfo, "[cache]caculate spaceSize totalSpace:%lld MB freeSpace:%lld MB",
                     static_cast<long long>(space.totalMb), static_cast<long long>(space.freeMb));
    else
      addonLogPrintf(__FILE__, __LINE__, kLogInfo, "[cache]caculate spaceSize faild");
    if (!keepPlaylistCache(p.m3u8_dir_path, space)) {
      p.cacheEnable = false;
      addonLogPrintf(__FILE__, __LINE__, kLogInfo,
                     "[cache]caculate spaceSize low 1024MB or not set m3u8_dir_path ,set cacheEnable:%d "
                     "m3u8_dir_path:%s",
                     0, p.m3u8_dir_path.c_str());
    }
  }
  if (has(o, "ai_postion_vector")) {
    Napi::Array a = arrayOf(o, "ai_postion_vector");
    std::vector<int64_t> list;
    for (uint32_t i = 0; i < a.Length(); ++i) {
      Napi::Value v = a.Get(i);
      if (!v.IsNumber()) throw Napi::TypeError::New(o.Env(), "ai_postion_vector holds a value that is no number");
      list.push_back(v.As<Napi::Number>().Int64Value());
    }
    p.ai_position_vector = std::move(list);
  }
  if (has(o, "cdn_url_list")) {
    Napi::Array a = arrayOf(o, "cdn_url_list");
    std::vector<std::string> list;
    for (uint32_t i = 0; i < a.Length(); ++i) {
      Napi::Value v = a.Get(i);
      if (!v.IsString()) throw Napi::TypeError::New(o.Env(), "cdn_url_list holds a value that is no string");
      list.push_back(v.As<Napi::String>().Utf8Value());
    }
    p.cdn_url_list = std::move(list);
  }
  if (has(o, "use_hevc")) p.use_hevc = flag(o, "use_hevc");
  if (has(o, "hw_decode")) p.hw_decode = flag(o, "hw_decode");
  if (has(o, "use_qsvh264")) p.use_qsvh264 = flag(o, "use_qsvh264");
  if (has(o, "url_json_string")) p.url_json_string = text(o, "url_json_string");
  if (has(o, "definition_config_string")) p.definition_config_string = text(o, "definition_config_string");
  if (has(o, "definition_gray")) p.definition_gray = flag(o, "definition_gray");
  if (has(o, "hls_living_start_time")) p.hls_living_start_time = integer(o, "hls_living_start_time");
}

std::shared_ptr<yms::IStreamAVSource>* resolveStreamAVSource(const Napi::Object& object) {
  addonLogPrintf(__FILE__, __LINE__, kLogInfo, "StreamAVSource::parseObject try");
  bool wrapped = false;
  if (StreamAVSource* w = unwrapAs<StreamAVSource>(object.Env(), object, kStreamAVSourceClass, &wrapped))
    return w->holder();
  if (wrapped) return nullptr;
  uint64_t address = registeredNumber(object, "pSharedPtrContainer", HandleKind::kStreamAVSourceHolder);
  addonLogPrintf(__FILE__, __LINE__, kLogInfo, "StreamAVSource::parseObject try catch %lld",
                 static_cast<long long>(address));
  return toPointer<std::shared_ptr<yms::IStreamAVSource>>(address);
}

namespace {
void readBinding(const Napi::Object& o, std::shared_ptr<yms::IStreamAVSource>& field) {
  if (!has(o, "av_source")) return;
  Napi::Object value = o.Get("av_source").ToObject();
  std::shared_ptr<yms::IStreamAVSource>* holder = resolveStreamAVSource(value);
  // A value naming no binding leaves the field empty, as if the key were absent.
  if (holder) field = *holder;
}
}  // namespace

yms::PushStreamOptions defaultPushStreamOptions() {
  yms::PushStreamOptions p;
  p.has_video = true;
  p.has_audio = true;
  p.protocol = "default";
  p.video_width = 640;
  p.video_height = 480;
  p.fps = 20;
  p.video_encoder = "h264";
  p.media_info_reliable = false;
  return p;
}

yms::RecordStreamOptions defaultRecordStreamOptions() {
  yms::RecordStreamOptions r;
  r.hw_encoder = false;
  r.has_audio = true;
  r.has_video = true;
  r.need_audio_encode = false;
  r.need_video_encode = false;
  r.audio_encoder = "opus";
  r.video_encoder = "h264";
  r.video_width = 320;
  r.video_height = 240;
  r.video_bitrate = 240;
  r.audio_bitrate = 48;
  r.audio_channels = 1;
  r.audio_sample_rate = 48000;
  return r;
}

void readPushStreamOptions(const Napi::Object& o, yms::PushStreamOptions& p) {
  if (has(o, "has_video")) p.has_video = flag(o, "has_video");
  if (has(o, "has_audio")) p.has_audio = flag(o, "has_audio");
  if (has(o, "video_width")) p.video_width = int32(o, "video_width");
  if (has(o, "video_height")) p.video_height = int32(o, "video_height");
  if (has(o, "fps")) p.fps = int32(o, "fps");
  if (has(o, "protocol")) p.protocol = text(o, "protocol");
  if (has(o, "video_encoder")) p.video_encoder = text(o, "video_encoder");
  if (has(o, "media_info_reliable")) p.media_info_reliable = flag(o, "media_info_reliable");
  readBinding(o, p.av_source);
}

void readRecordStreamOptions(const Napi::Object& o, yms::RecordStreamOptions& r) {
  if (has(o, "hw_encoder")) r.hw_encoder = flag(o, "hw_encoder");
  if (has(o, "has_video")) r.has_video = flag(o, "has_video");
  if (has(o, "has_audio")) r.has_audio = flag(o, "has_audio");
  if (has(o, "need_encode")) r.need_video_encode = flag(o, "need_encode");
  if (has(o, "need_encode")) r.need_audio_encode = flag(o, "need_encode");
  if (has(o, "audio_encoder")) r.audio_encoder = text(o, "audio_encoder");
  if (has(o, "video_encoder")) r.video_encoder = text(o, "video_encoder");
  if (has(o, "video_width")) r.video_width = int32(o, "video_width");
  if (has(o, "video_height")) r.video_height = int32(o, "video_height");
  if (has(o, "video_bitrate")) r.video_bitrate = int32(o, "video_bitrate");
  if (has(o, "audio_bitrate")) r.audio_bitrate = int32(o, "audio_bitrate");
  if (has(o, "audio_channels")) r.audio_channels = int32(o, "audio_channels");
  if (has(o, "audio_sample_rate")) r.audio_sample_rate = int32(o, "audio_sample_rate");
  readBinding(o, r.av_source);
}

}  // namespace node_yms
