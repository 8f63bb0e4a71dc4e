// Streaming engine double: the entry points of the streaming engine library,
// recording each call and raising scripted events.
//
// YMS_ENGINE_DOUBLE_EVENTS holds items separated by ';', raised in order when
// an engine is created, before createYmsEngine returns:
//   thread              the following items run on a new thread (the previous
//                       one is joined first; the items before the first
//                       "thread" run on a thread of their own too)
//   sleep,<ms>
//   <event>[,<arg>...]  one IYmsRunningEvent operation by name; numbers and
//                       texts in the operation's order; streams are null,
//                       previews are the address given as a number
//
// Every handle the engine makes records the calls made on it, by its address.
// The handles lie above 4 GiB wherever the process's heap is (see
// HighArena), so a number cut to 32 bits on its way is always seen.
// initEngine answers onYmsEngineSuccess, or onYmsEngineFailed with the code
// in YMS_ENGINE_DOUBLE_INIT when that is set and not 0; releaseEngine frees
// what the engine still holds and answers onReleaseEngineFinished.
//
// Pull streams: a preview of a pull stream's source (createStreamAVSource of
// the stream, createStreamAVRender with a frame callback, createPreview) runs,
// once both the stream and the preview have started, the stream's script from
// YMS_ENGINE_DOUBLE_PULL on a thread of its own: items separated by ';', each
// "<stream name>:<step>[,<arg>...]", the steps of one stream in order:
//   connected | completed | connFailed | disconnect | failed[,<code>]
//                       that input-stream event with this stream
//   frames,<n>,<luma>[,<width>,<height>]
//                       n flat I420 pictures (default 64 x 48) to the render
//   sleep,<ms>
//   frames,<n>,<luma>[,<width>,<height>[,<y stride>[,<format>[,<interval ms>]]]]
//                       n flat pictures; a wider Y stride pads each row, a
//                       format other than I420 is handed over as named
//   rawframe,<file>,<width>,<height>,<y stride>,<chroma stride>
//                       one I420 picture read from a raw file (rows of width
//                       and (width + 1) / 2 bytes), handed over with the
//                       strides given (rows padded)
//   audio,<n>,<bytes>[,<interval ms>]
//                       n audio blocks to the audio function of the stream's
//                       options (block i filled with i & 0xff; values 48000, 2)
//   sideinfo,<text>,<value>
//                       one side-information message to its function
//   sleep,<ms>
// A script whose first step is "nopreview" runs once the stream has started,
// without a preview.
// Events of every engine and stream reach the sink one at a time, as on the
// engine's callback thread; a stopped or released stream ends its script at
// the next step.
//
// YMS_ENGINE_DOUBLE_STREAM_EVENTS: events (as in YMS_ENGINE_DOUBLE_EVENTS,
// without "thread" and "sleep") raised right after a pull or push stream is
// made, with that stream as the stream argument of the stream events of its
// kind. YMS_ENGINE_DOUBLE_RELEASE_EVENTS: likewise, raised after a stream
// was released and freed, before the release completes: they carry the
// freed stream's address, as an event under way may.
//
// Stream operations record their arguments. A pull stream runs from its
// creation until stop (start runs it again): while it does not run it
// answers as the engine does (level -1, duration -1, position 0, time stamp
// 0, not playing). A push stream runs after start or connect until stop;
// sendMediaSideInfo answers as the engine's push kinds do: -1 while it does
// not run and for data beginning with "fail", else 0 (handed on). A preview's capturePicture answers -9986 before the
// preview started, else the code in YMS_ENGINE_DOUBLE_CAPTURE (default 0).
//
// The source manager is the scripted DoubleManager (YMS_ENGINE_DOUBLE_MANAGER,
// see double_manager.h).

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "engine_double/double_manager.h"
#include "platform_os/text.h"
#include "yms/iyms_engine.h"

namespace yms {

namespace {

std::mutex g_recordLock;
std::atomic<bool> g_running{false};
std::atomic<int> g_engines{0};

void record(const std::vector<std::string>& fields) {
  const char* path = getenv("YMS_ENGINE_DOUBLE_RECORD");
  if (!path || !*path) return;
  std::string line = "[";
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i) line += ",";
    platform_os::appendJsonQuoted(line, fields[i]);
  }
  line += "]\n";
  std::lock_guard<std::mutex> lock(g_recordLock);
  FILE* f = fopen(path, "a");
  if (!f) return;
  fwrite(line.data(), 1, line.size(), f);
  fclose(f);
}

std::string addressText(const void* p) { return std::to_string(reinterpret_cast<intptr_t>(p)); }

// Where the double's handles are made: one reserved region above 4 GiB. An
// optimised build's heap can lie below it (node's own executable heap), and a
// handle number cut to its low 32 bits would then look whole. Nothing is
// handed out twice: a freed handle's address stays unused, so a stale number
// never names a newer object.
class HighArena {
 public:
  static void* allocate(size_t size) {
    static char* const base = reserve();
    static std::atomic<size_t> used{0};
    const size_t rounded = (size + 63) & ~size_t(63);
    const size_t at = used.fetch_add(rounded);
    if (!base || at + rounded > kSize) throw std::bad_alloc();
    return base + at;
  }

 private:
  static constexpr size_t kSize = size_t(1) << 30;
  static char* reserve() {
    // A hint, not a fixed place: the kernel moves it if the range is taken;
    // elsewhere in the upper half is as good.
    for (uintptr_t hint = uintptr_t(1) << 44; hint < (uintptr_t(1) << 46); hint += uintptr_t(1) << 40) {
      void* p = mmap(reinterpret_cast<void*>(hint), kSize, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
      if (p == MAP_FAILED) continue;
      if (reinterpret_cast<uintptr_t>(p) > (uintptr_t(1) << 32)) return static_cast<char*>(p);
      munmap(p, kSize);
    }
    return nullptr;
  }
};

// Objects made with new, placed in the arena.
struct InHighArena {
  static void* operator new(size_t size) { return HighArena::allocate(size); }
  static void operator delete(void*) noexcept {}
};

// The allocator of objects made shared (allocate_shared), placed in the arena.
template <class T>
struct HighAllocator {
  using value_type = T;
  HighAllocator() = default;
  template <class U>
  HighAllocator(const HighAllocator<U>&) {}
  T* allocate(size_t n) { return static_cast<T*>(HighArena::allocate(n * sizeof(T))); }
  void deallocate(T*, size_t) noexcept {}
  template <class U>
  bool operator==(const HighAllocator<U>&) const { return true; }
  template <class U>
  bool operator!=(const HighAllocator<U>&) const { return false; }
};

template <class T, class... Args>
std::shared_ptr<T> makeHigh(Args&&... args) {
  return std::allocate_shared<T>(HighAllocator<T>(), std::forward<Args>(args)...);
}

// The engine's callback thread: one event at a time.
std::recursive_mutex g_eventLock;

DoubleManager* g_manager = nullptr;

// JSON text of the option records, every field the add-on can reach.
class Json {
 public:
  Json& add(const char* key, const std::string& v) {
    sep(key);
    platform_os::appendJsonQuoted(out_, v);
    return *this;
  }
  Json& add(const char* key, const char* v) { return add(key, std::string(v)); }
  Json& add(const char* key, bool v) {
    sep(key);
    out_ += v ? "true" : "false";
    return *this;
  }
  Json& add(const char* key, int64_t v) {
    sep(key);
    out_ += std::to_string(v);
    return *this;
  }
  Json& add(const char* key, int32_t v) { return add(key, static_cast<int64_t>(v)); }
  Json& add(const char* key, uint32_t v) { return add(key, static_cast<int64_t>(v)); }
  Json& add(const char* key, uint64_t v) {
    sep(key);
    out_ += std::to_string(v);
    return *this;
  }
  Json& raw(const char* key, const std::string& v) {
    sep(key);
    out_ += v;
    return *this;
  }
  std::string text() const { return out_ + "}"; }

 private:
  void sep(const char* key) {
    out_ += out_.size() > 1 ? "," : "";
    platform_os::appendJsonQuoted(out_, key);
    out_ += ":";
  }
  std::string out_ = "{";
};

std::string configJson(const IYmsEngineConfig& c) {
  return Json()
      .add("api_server", c.api_server).add("msg_http_server", c.msg_http_server).add("role_tag", c.role_tag)
      .add("app_tag", c.app_tag).add("source", c.source).add("session_id", c.session_id).add("uid", c.uid)
      .add("room_id", c.room_id).add("liveroomid", c.liveroomid).add("lesson_id", c.lesson_id)
      .add("device", c.device).add("gpu0", c.gpu0).add("os_version", c.os_version).add("net_type", c.net_type)
      .add("app_version", c.app_version).add("app_name", c.app_name).add("log_path", c.log_path)
      .add("disable_encryp_log", c.disable_encryp_log).add("cam_width", c.cam_width)
      .add("cam_height", c.cam_height).add("video_fps", c.video_fps).add("rtc_use_doh", c.rtc_use_doh)
      .add("max_report_fails", c.max_report_fails).add("use_player_agc", c.use_player_agc)
      .text();
}

std::string playJson(const PlayStreamOptions& p) {
  std::string ai = "[", urls = "[";
  for (int64_t v : p.ai_position_vector) ai += (ai.size() > 1 ? "," : "") + std::to_string(v);
  for (const std::string& u : p.cdn_url_list) {
    if (urls.size() > 1) urls += ",";
    platform_os::appendJsonQuoted(urls, u);
  }
  return Json()
      .add("has_video", p.has_video).add("has_audio", p.has_audio).add("protocol", p.protocol)
      .add("cdn_url", p.cdn_url).add("media_info_reliable", p.media_info_reliable)
      .add("media_info_callback", static_cast<bool>(p.media_info_callback))
      .add("audio_render_callback", static_cast<bool>(p.audio_render_callback)).add("is_host", p.is_host)
      .add("definition", p.definition).add("start_pos", p.start_pos)
      .add("current_pos_interval", p.current_pos_interval).add("use_hevc", p.use_hevc)
      .add("cacheEnable", p.cacheEnable).raw("ai_position_vector", ai + "]").raw("cdn_url_list", urls + "]")
      .add("m3u8_dir_path", p.m3u8_dir_path).add("hw_decode", p.hw_decode).add("use_qsvh264", p.use_qsvh264)
      .add("url_json_string", p.url_json_string).add("definition_config_string", p.definition_config_string)
      .add("definition_gray", p.definition_gray).add("hls_living_start_time", p.hls_living_start_time)
      .add("use_start_timeout", p.use_start_timeout).add("hw_decode_detect", p.hw_decode_detect)
      .text();
}

std::string pushJson(const PushStreamOptions& p) {
  return Json()
      .add("has_video", p.has_video).add("has_audio", p.has_audio).add("protocol", p.protocol)
      .add("video_width", p.video_width).add("video_height", p.video_height).add("fps", p.fps)
      .add("video_encoder", p.video_encoder).add("media_info_reliable", p.media_info_reliable)
      .add("av_source", addressText(p.av_source.get()))
      .text();
}

std::string recordJson(const RecordStreamOptions& r) {
  return Json()
      .add("hw_encoder", r.hw_encoder).add("has_audio", r.has_audio).add("has_video", r.has_video)
      .add("need_audio_encode", r.need_audio_encode).add("need_video_encode", r.need_video_encode)
      .add("audio_encoder", r.audio_encoder).add("video_encoder", r.video_encoder)
      .add("video_width", r.video_width).add("video_height", r.video_height)
      .add("video_bitrate", r.video_bitrate).add("audio_bitrate", r.audio_bitrate)
      .add("audio_channels", r.audio_channels).add("audio_sample_rate", r.audio_sample_rate)
      .add("av_source", addressText(r.av_source.get()))
      .text();
}

// Handles the double makes: each records the calls made on it.

// A pull stream whose script runs once it and a preview of it have started.
class DoubleInput : public IYmsEngineInputStream, public std::enable_shared_from_this<DoubleInput> {
 public:
  DoubleInput(IYmsEngine* engine, IYmsRunningEvent* sink, std::string name)
      : engine_(engine), sink_(sink), name_(std::move(name)) {}
  ~DoubleInput() override { halt(); }

  std::string getStreamName() override { return name_; }
  bool start() override {
    note("input.start");
    std::lock_guard<std::mutex> lock(lock_);
    started_ = true;
    running_ = true;
    launchLocked();
    return true;
  }
  void stop() override {
    note("input.stop");
    {
      std::lock_guard<std::mutex> lock(lock_);
      running_ = false;
    }
    halt();
  }
  bool isMutePullVideo() override { return muteVideo_; }
  void mutePullVideo(bool mute) override {
    arg("input.mutePullVideo", mute ? "true" : "false");
    muteVideo_ = mute;
  }
  bool isMutePullAudio() override { return muteAudio_; }
  void mutePullAudio(bool mute) override {
    arg("input.mutePullAudio", mute ? "true" : "false");
    muteAudio_ = mute;
  }
  void setPlayVolume(double volume) override { arg("input.setPlayVolume", number(volume)); }
  void addVideoConsumer(yms_core::VideoConsumer*) override {}
  void removeVideoConsumer(yms_core::VideoConsumer*) override {}
  void addAudioConsumer(yms_core::AudioConsumer*) override {}
  void removeAudioConsumer(yms_core::AudioConsumer*) override {}
  void setStreamMode(int32_t mode) override { arg("input.setStreamMode", std::to_string(mode)); }
  void updateOptions(PlayStreamOptions options) override {
    record({"input.updateOptions", addressText(this), playJson(options)});
    std::lock_guard<std::mutex> lock(lock_);
    options_ = std::move(options);
  }
  int32_t getAudioLevel() override { return running() ? 42 : -1; }
  void pause() override {
    note("input.pause");
    paused_ = true;
  }
  void resume() override {
    note("input.resume");
    paused_ = false;
  }
  void seekTo(int64_t ms) override {
    arg("input.seekTo", std::to_string(ms));
    position_ = ms;
  }
  void setSpeed(float speed) override { arg("input.setSpeed", number(speed)); }
  bool isPlaying() override { return running() && !paused_; }
  int64_t getCurrentPosition() override { return running() ? position_.load() : 0; }
  int64_t getDuration() override { return running() ? (int64_t(1) << 40) : -1; }
  int64_t getCurrentTimeStamp() override { return running() ? (int64_t(1) << 41) + 7 : 0; }
  void setStreamDefinition(int32_t d) override { arg("input.setStreamDefinition", std::to_string(d)); }
  void switchDefinition(int32_t d) override { arg("input.switchDefinition", std::to_string(d)); }
  void switchAudioRid(std::string rid) override { arg("input.switchAudioRid", rid); }

  void setOptions(const PlayStreamOptions& options) {
    std::lock_guard<std::mutex> lock(lock_);
    options_ = options;
  }

  // A preview of this stream started or stopped.
  void previewStarted(ExtVideoRenderCallback callback) {
    std::lock_guard<std::mutex> lock(lock_);
    render_ = std::move(callback);
    previewing_ = true;
    launchLocked();
  }
  void previewStopped() {
    std::lock_guard<std::mutex> lock(lock_);
    previewing_ = false;
  }

  // Ends the script for good (stopped or released).
  void halt() {
    std::thread worker;
    {
      std::lock_guard<std::mutex> lock(lock_);
      stopped_ = true;
      worker = std::move(worker_);
    }
    wake_.notify_all();
    if (worker.joinable()) worker.join();
  }

 private:
  void note(const char* op) { record({op, addressText(this)}); }
  void arg(const char* op, const std::string& value) { record({op, addressText(this), value}); }
  static std::string number(double v) {
    char text[64];
    snprintf(text, sizeof text, "%.17g", v);
    return text;
  }
  bool running() {
    std::lock_guard<std::mutex> lock(lock_);
    return running_;
  }

  void launchLocked() {
    if (!started_ || launched_ || stopped_) return;
    std::vector<std::vector<std::string>> steps;
    const char* script = getenv("YMS_ENGINE_DOUBLE_PULL");
    for (const std::string& item : DoubleManager::split(script ? script : "", ';')) {
      const size_t colon = item.find(':');
      if (colon == std::string::npos || item.substr(0, colon) != name_) continue;
      steps.push_back(DoubleManager::split(item.substr(colon + 1), ','));
    }
    const bool alone = !steps.empty() && !steps[0].empty() && steps[0][0] == "nopreview";
    if (!previewing_ && !alone) return;
    launched_ = true;
    worker_ = std::thread([this, steps] { run(steps); });
  }

  bool stopping() {
    std::lock_guard<std::mutex> lock(lock_);
    return stopped_;
  }

  void event(const std::function<void()>& call) {
    std::lock_guard<std::recursive_mutex> lock(g_eventLock);
    call();
  }

  ExtVideoRenderCallback renderer() {
    std::lock_guard<std::mutex> lock(lock_);
    return previewing_ ? render_ : nullptr;
  }

  void pause(long long ms) {
    if (ms <= 0) return;
    std::unique_lock<std::mutex> lock(lock_);
    wake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopped_; });
  }

  void frames(int count, int luma, int width, int height, int yStride, const std::string& format, int interval) {
    ExtVideoRenderCallback render = renderer();
    if (!render || width <= 0 || height <= 0) return;
    const int cw = (width + 1) / 2, ch = (height + 1) / 2;
    if (yStride < width) yStride = width;
    // Padding bytes differ from the picture, so a copy that takes them shows.
    std::vector<uint8_t> y(static_cast<size_t>(yStride) * height, 0xEE);
    for (int r = 0; r < height; ++r) memset(y.data() + static_cast<size_t>(r) * yStride, luma, width);
    std::vector<uint8_t> u(static_cast<size_t>(cw) * ch, 128), v(u);
    for (int i = 0; i < count && !stopping(); ++i) {
      const uint8_t* planes[3] = {y.data(), u.data(), v.data()};
      int sizes[3] = {static_cast<int>(y.size()), static_cast<int>(u.size()), static_cast<int>(v.size())};
      int strides[3] = {yStride, cw, cw};
      render(planes, sizes, name_, width, height, strides, format);
      pause(interval);
    }
  }

  void rawFrame(const std::string& file, int width, int height, int yStride, int cStride) {
    ExtVideoRenderCallback render = renderer();
    const int cw = (width + 1) / 2, ch = (height + 1) / 2;
    if (!render || width <= 0 || height <= 0 || yStride < width || cStride < cw) return;
    std::ifstream in(file, std::ios::binary);
    std::vector<char> raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t ySize = static_cast<size_t>(width) * height, cSize = static_cast<size_t>(cw) * ch;
    if (raw.size() < ySize + 2 * cSize) {
      record({"rawframe.short", file});
      return;
    }
    std::vector<uint8_t> y(static_cast<size_t>(yStride) * height, 0xEE), u(static_cast<size_t>(cStride) * ch, 0xEE),
        v(u);
    for (int r = 0; r < height; ++r) memcpy(&y[static_cast<size_t>(r) * yStride], &raw[static_cast<size_t>(r) * width], width);
    for (int r = 0; r < ch; ++r) {
      memcpy(&u[static_cast<size_t>(r) * cStride], &raw[ySize + static_cast<size_t>(r) * cw], cw);
      memcpy(&v[static_cast<size_t>(r) * cStride], &raw[ySize + cSize + static_cast<size_t>(r) * cw], cw);
    }
    const uint8_t* planes[3] = {y.data(), u.data(), v.data()};
    int sizes[3] = {static_cast<int>(y.size()), static_cast<int>(u.size()), static_cast<int>(v.size())};
    int strides[3] = {yStride, cStride, cStride};
    render(planes, sizes, name_, width, height, strides, "I420");
  }

  void audio(int count, int bytes, int interval) {
    for (int i = 0; i < count && !stopping(); ++i) {
      std::function<void(const uint8_t*, int32_t, std::string, int32_t, int32_t)> fn;
      {
        std::lock_guard<std::mutex> lock(lock_);
        fn = options_.audio_render_callback;
      }
      if (!fn) return;
      std::vector<uint8_t> block(static_cast<size_t>(bytes), static_cast<uint8_t>(i & 0xff));
      fn(block.data(), bytes, name_, 48000, 2);
      pause(interval);
    }
  }

  void sideInfo(const std::string& text, int value) {
    std::function<void(std::string, const uint8_t*, int32_t, int32_t)> fn;
    {
      std::lock_guard<std::mutex> lock(lock_);
      fn = options_.media_info_callback;
    }
    if (fn) fn(name_, reinterpret_cast<const uint8_t*>(text.data()), static_cast<int32_t>(text.size()), value);
  }

  void run(const std::vector<std::vector<std::string>>& steps) {
    IYmsEngineInputStream* self = this;
    for (const auto& step : steps) {
      if (step.empty()) continue;
      if (stopping()) return;
      auto n = [&](size_t i, long long def) { return i < step.size() ? atoll(step[i].c_str()) : def; };
      const std::string& op = step[0];
      if (op == "connected") {
        event([&] { sink_->onInputStreamConnected(engine_, self); });
      } else if (op == "completed") {
        event([&] { sink_->onCompleted(engine_, self); });
      } else if (op == "connFailed") {
        event([&] { sink_->onInputStreamConnFailed(engine_, self); });
      } else if (op == "disconnect") {
        event([&] { sink_->onInputStreamDisconnect(engine_, self); });
      } else if (op == "failed") {
        event([&] { sink_->onInputStreamFailed(engine_, self, int(n(1, -1)), "failed"); });
      } else if (op == "frames") {
        frames(int(n(1, 1)), int(n(2, 128)), int(n(3, 64)), int(n(4, 48)), int(n(5, 0)),
               step.size() > 6 && !step[6].empty() ? step[6] : "I420", int(n(7, 0)));
      } else if (op == "rawframe") {
        rawFrame(step.size() > 1 ? step[1] : "", int(n(2, 0)), int(n(3, 0)), int(n(4, 0)), int(n(5, 0)));
      } else if (op == "audio") {
        audio(int(n(1, 1)), int(n(2, 3840)), int(n(3, 0)));
      } else if (op == "sideinfo") {
        sideInfo(step.size() > 1 ? step[1] : "", int(n(2, 0)));
      } else if (op == "nopreview") {
      } else if (op == "sleep") {
        std::unique_lock<std::mutex> lock(lock_);
        wake_.wait_for(lock, std::chrono::milliseconds(n(1, 0)), [this] { return stopped_; });
      } else {
        record({"unknownStep", name_, op});
      }
    }
  }

  IYmsEngine* engine_;
  IYmsRunningEvent* sink_;
  const std::string name_;
  std::mutex lock_;
  std::condition_variable wake_;
  bool started_ = false, previewing_ = false, launched_ = false, stopped_ = false, running_ = true;
  std::atomic<bool> muteVideo_{false}, muteAudio_{false}, paused_{false};
  std::atomic<int64_t> position_{0};
  PlayStreamOptions options_;
  ExtVideoRenderCallback render_;
  std::thread worker_;
};

class DoubleOutput : public IYmsEngineOutputStream, public InHighArena {
 public:
  explicit DoubleOutput(std::string name) : name_(std::move(name)) {}
  bool changeVideoSource(std::shared_ptr<IYmsVideoSource> s) override {
    record({"output.changeVideoSource", addressText(this), s ? "source" : "null"});
    return s != nullptr;
  }
  bool changeAudioSource(std::shared_ptr<IYmsAudioSource> s) override {
    record({"output.changeAudioSource", addressText(this), s ? "source" : "null"});
    return s != nullptr;
  }
  bool start() override { return note("output.start"), running_ = true, true; }
  bool connect() override { return note("output.connect"), running_ = true, true; }
  bool publish() override { return note("output.publish"), true; }
  bool stop() override { return note("output.stop"), running_ = false, true; }
  int32_t sendMediaSideInfo(const uint8_t* data, int32_t length) override {
    std::string text(reinterpret_cast<const char*>(data), data ? static_cast<size_t>(length) : 0);
    record({"output.sendMediaSideInfo", addressText(this), text});
    if (!running_) return -1;
    return text.rfind("fail", 0) == 0 ? -1 : 0;
  }
  bool isMutePushVideo() override { return muteVideo_; }
  void mutePushVideo(bool mute) override {
    record({"output.mutePushVideo", addressText(this), mute ? "true" : "false"});
    muteVideo_ = mute;
  }
  bool isMutePushAudio() override { return muteAudio_; }
  void mutePushAudio(bool mute) override {
    record({"output.mutePushAudio", addressText(this), mute ? "true" : "false"});
    muteAudio_ = mute;
  }
  int32_t getAudioLevel() override { return running_ ? 17 : -1; }
  void HighQuality(bool on) override { record({"output.HighQuality", addressText(this), on ? "true" : "false"}); }
  std::string getStreamName() override { return name_; }
  void setStreamMode(int32_t mode) override {
    record({"output.setStreamMode", addressText(this), std::to_string(mode)});
  }
  void mixAudio(std::shared_ptr<IYmsAudioSource> source) override {
    record({"output.mixAudio", addressText(this), source ? "source" : "null"});
    // A mixed source hands its audio over through consumers.
    if (source) {
      source->addAudioConsumer(nullptr);
      source->rmoveAudioConsumer(nullptr);
    }
  }
  void demixAudio() override { note("output.demixAudio"); }
  int64_t getCurrentTimeStamp() override { return 0; }

 private:
  void note(const char* op) { record({op, addressText(this)}); }
  std::string name_;
  std::atomic<bool> running_{false}, muteVideo_{false}, muteAudio_{false};
};

class DoubleRecord : public IYmsEngineRecordStream, public InHighArena {
 public:
  bool start() override { return true; }
  void stop() override {}
  void pause() override {}
  void resume() override {}
  std::string getRecordPath() override { return std::string(); }
  int64_t getCurrentTimeStamp() override { return 0; }
};

// A source binding: of devices' sources, of a push stream, or of a pull
// stream (whose pictures a preview of it renders while the stream lives).
class DoubleBinding : public IStreamAVSource {
 public:
  explicit DoubleBinding(std::string what, std::weak_ptr<DoubleInput> input = {})
      : what_(std::move(what)), input_(std::move(input)) {}
  ~DoubleBinding() override { record({"binding.destroyed", addressText(this), what_}); }
  bool hasVideo() override { return what_ == "input" || what_.find("video") != std::string::npos; }
  bool hasAudio() override { return what_.find("audio") != std::string::npos; }
  void addAudioConsumer(yms_core::AudioConsumer*) override { record({"binding.addAudioConsumer", addressText(this)}); }
  void removeAudioConsumer(yms_core::AudioConsumer*) override {
    record({"binding.removeAudioConsumer", addressText(this)});
  }
  // The pull stream, while it lives.
  std::shared_ptr<DoubleInput> input() const { return input_.lock(); }

 private:
  std::string what_;
  std::weak_ptr<DoubleInput> input_;
};

class DoubleRender : public IStreamVideoRender {
 public:
  explicit DoubleRender(ExtVideoRenderCallback callback = nullptr) : callback(std::move(callback)) {}
  void onRenderFps(float fps) override {
    char text[32];
    snprintf(text, sizeof text, "%.2f", fps);
    record({"render.onRenderFps", text});
  }
  void setActionReport(std::shared_ptr<ActionReportBase>) override {}
  const ExtVideoRenderCallback callback;
};

// A preview holds its source and render; a pull stream's source with a frame
// render feeds the render the stream's pictures.
class DoublePreview : public IYmsEnginePreview, public InHighArena {
 public:
  DoublePreview(std::shared_ptr<IStreamAVSource> source, std::shared_ptr<IStreamVideoRender> render)
      : source_(std::move(source)), render_(std::move(render)) {}
  bool startPreview() override {
    record({"preview.start", addressText(this)});
    started_ = true;
    auto* render = dynamic_cast<DoubleRender*>(render_.get());
    if (std::shared_ptr<DoubleInput> stream = input())
      if (render && render->callback) stream->previewStarted(render->callback);
    return true;
  }
  bool stopPreview() override {
    record({"preview.stop", addressText(this)});
    detach();
    return true;
  }
  bool stopRender() override { return true; }
  bool renderDestory(bool) override { return true; }
  bool setRenderFrequency(int) override { return true; }
  bool changeVideoRender(std::shared_ptr<IStreamVideoRender>) override { return true; }
  bool capturePicture(std::string path, int width, int height, bool flag,
                      std::function<void(int, std::string)> done) override {
    record({"preview.capturePicture", addressText(this), path, std::to_string(width), std::to_string(height),
            flag ? "true" : "false"});
    const char* script = getenv("YMS_ENGINE_DOUBLE_CAPTURE");
    const int code = !started_ ? -9986 : (script && *script ? atoi(script) : 0);
    if (done) done(code, code == -9986 ? "stream is not preview" : code ? "capture failed" : "success");
    return code == 0;
  }

  // The stream's pictures stop reaching the render.
  void detach() {
    if (std::shared_ptr<DoubleInput> stream = input()) stream->previewStopped();
  }

 private:
  std::shared_ptr<DoubleInput> input() {
    auto* binding = dynamic_cast<DoubleBinding*>(source_.get());
    return binding ? binding->input() : nullptr;
  }

  std::shared_ptr<IStreamAVSource> source_;
  std::shared_ptr<IStreamVideoRender> render_;
  bool started_ = false;
};

class DoubleEngine : public IYmsEngine, public InHighArena {
 public:
  explicit DoubleEngine(IYmsRunningEvent* sink) : sink_(sink) { ++g_engines; }
  ~DoubleEngine() override {
    releaseAll();
    --g_engines;
  }

  void raise(const std::vector<std::string>& item, IYmsEngineInputStream* in = nullptr,
             IYmsEngineOutputStream* out = nullptr) {
    auto s = [&](size_t i) { return i < item.size() ? item[i] : std::string(); };
    auto n = [&](size_t i) { return i < item.size() ? atoll(item[i].c_str()) : 0LL; };
    auto preview = [&](size_t i) { return reinterpret_cast<IYmsEnginePreview*>(static_cast<intptr_t>(n(i))); };
    IYmsEngine* e = this;
    const std::string& name = item[0];
    using Fn = std::function<void()>;
    const std::map<std::string, Fn> ops = {
        {"onYmsEngineSuccess", [&] { sink_->onYmsEngineSuccess(e); }},
        {"onYmsEngineFailed", [&] { sink_->onYmsEngineFailed(e, int(n(1)), s(2)); }},
        {"onReleaseEngineFinished", [&] { sink_->onReleaseEngineFinished(e); }},
        {"onOutputStreamFailed", [&] { sink_->onOutputStreamFailed(e, out, int(n(1)), s(2)); }},
        {"onOutputStreamConnected", [&] { sink_->onOutputStreamConnected(e, out); }},
        {"onOutputStreamDisconnect", [&] { sink_->onOutputStreamDisconnect(e, out); }},
        {"onOutputStreamReconnected", [&] { sink_->onOutputStreamReconnected(e, out); }},
        {"onOutputStreamConnFailed", [&] { sink_->onOutputStreamConnFailed(e, out); }},
        {"onOutputStreamResourceWarning", [&] { sink_->onOutputStreamResourceWarning(e, out, int(n(1)), s(2)); }},
        {"onOutputStreamSetStreamModeSuccess", [&] { sink_->onOutputStreamSetStreamModeSuccess(e, out, int(n(1))); }},
        {"onOutputStreamSetStreamModeFailed",
         [&] { sink_->onOutputStreamSetStreamModeFailed(e, out, int(n(1)), int(n(2)), s(3)); }},
        {"onOutputStreamSetStreamModeDisconnect", [&] { sink_->onOutputStreamSetStreamModeDisconnect(e, out); }},
        {"onInputStreamFailed", [&] { sink_->onInputStreamFailed(e, in, int(n(1)), s(2)); }},
        {"onInputStreamConnected", [&] { sink_->onInputStreamConnected(e, in); }},
        {"onInputStreamDisconnect", [&] { sink_->onInputStreamDisconnect(e, in); }},
        {"onInputStreamReconnected", [&] { sink_->onInputStreamReconnected(e, in); }},
        {"onInputStreamConnFailed", [&] { sink_->onInputStreamConnFailed(e, in); }},
        {"onInputStreamFirstFrame", [&] { sink_->onInputStreamFirstFrame(e, in); }},
        {"onInputStreamBuffering", [&] { sink_->onInputStreamBuffering(e, in, n(1) != 0); }},
        {"onInputStreamSetStreamChangeSuccess", [&] { sink_->onInputStreamSetStreamChangeSuccess(e, in, int(n(1))); }},
        {"onInputStreamSetStreamModeFailed",
         [&] { sink_->onInputStreamSetStreamModeFailed(e, in, int(n(1)), int(n(2)), s(3)); }},
        {"onInputStreamSetStreamModeDisconnect", [&] { sink_->onInputStreamSetStreamModeDisconnect(e, in); }},
        {"onInputStreamFrameDetail", [&] { sink_->onInputStreamFrameDetail(e, in, s(1)); }},
        {"onInputStreamVideoSizeChanged", [&] { sink_->onInputStreamVideoSizeChanged(e, in, int(n(1)), int(n(2))); }},
        {"onInputStreamStartSwitchDefinition", [&] { sink_->onInputStreamStartSwitchDefinition(e, in); }},
        {"onInputStreamNeedSwitchDefinition", [&] { sink_->onInputStreamNeedSwitchDefinition(e, in); }},
        {"onInputStreamSwitchDefinitionFailed", [&] { sink_->onInputStreamSwitchDefinitionFailed(e, in, int(n(1))); }},
        {"onInputStreamPackReceivePerBytes",
         [&] { sink_->onInputStreamPackReceivePerBytes(e, in, int(n(1)), n(2) != 0); }},
        {"onPreviewSuccess", [&] { sink_->onPreviewSuccess(e, preview(1)); }},
        {"onPreviewFailed", [&] { sink_->onPreviewFailed(e, preview(1), int(n(2)), s(3)); }},
        {"onPreviewFirstFrame", [&] { sink_->onPreviewFirstFrame(e, preview(1)); }},
        {"onRecordStreamError", [&] { sink_->onRecordStreamError(int(n(1)), s(2)); }},
        {"onCompleted", [&] { sink_->onCompleted(e, in); }},
        {"onSeekCompleted", [&] { sink_->onSeekCompleted(e, in); }},
        {"onCurrentPostionCallBack", [&] { sink_->onCurrentPostionCallBack(e, in, n(1), n(2)); }},
        {"onFoundAiPostionCallBack", [&] { sink_->onFoundAiPostionCallBack(e, in, n(1)); }},
        {"onCacheBufferSizeCallBack", [&] { sink_->onCacheBufferSizeCallBack(e, in, n(1), n(2)); }},
    };
    auto op = ops.find(name);
    if (op == ops.end()) {
      record({"unknownEvent", name});
      return;
    }
    op->second();
  }

  // The events of `variable`, raised on a callback thread with the given
  // stream (the caller waits for them).
  void streamEvents(const char* variable, IYmsEngineInputStream* in, IYmsEngineOutputStream* out) {
    const char* script = getenv(variable);
    if (!script || !*script) return;
    std::thread worker([&] {
      for (const std::string& item : DoubleManager::split(script, ';')) {
        if (item.empty()) continue;
        std::vector<std::string> fields = DoubleManager::split(item, ',');
        const bool input = fields[0].find("Output") == std::string::npos;
        std::lock_guard<std::recursive_mutex> lock(g_eventLock);
        if (input && in) raise(fields, in, nullptr);
        if (!input && out) raise(fields, nullptr, out);
      }
    });
    worker.join();
  }

  void runScript(const std::string& script) {
    std::vector<std::vector<std::vector<std::string>>> groups(1);
    for (const std::string& item : DoubleManager::split(script, ';')) {
      if (item.empty()) continue;
      if (item == "thread") {
        groups.emplace_back();
        continue;
      }
      groups.back().push_back(DoubleManager::split(item, ','));
    }
    for (const auto& group : groups) {
      if (group.empty()) continue;
      std::thread worker([this, &group] {
        for (const auto& item : group) {
          if (item[0] == "sleep") std::this_thread::sleep_for(std::chrono::milliseconds(item.size() > 1 ? atoi(item[1].c_str()) : 0));
          else raise(item);
        }
      });
      worker.join();
    }
  }

  void initEngine(const std::string& appId, const std::string& second, const IYmsEngineConfig& config) override {
    record({"initEngine", appId, second, configJson(config)});
    // As the engine does, the start is answered; YMS_ENGINE_DOUBLE_INIT=<code> answers a failure.
    const char* code = getenv("YMS_ENGINE_DOUBLE_INIT");
    std::lock_guard<std::recursive_mutex> lock(g_eventLock);
    if (code && *code && atoi(code) != 0) sink_->onYmsEngineFailed(this, atoi(code), "failed");
    else sink_->onYmsEngineSuccess(this);
  }
  void releaseEngine() override {
    record({"releaseEngine"});
    releaseAll();
    std::lock_guard<std::recursive_mutex> lock(g_eventLock);
    sink_->onReleaseEngineFinished(this);
  }
  IYmsEnginePreview* createPreview(std::shared_ptr<IStreamAVSource> source, std::shared_ptr<IStreamVideoRender> render,
                                   bool flag, int type) override {
    const std::string sourceText = addressText(source.get()), renderText = addressText(render.get());
    auto p = std::make_unique<DoublePreview>(std::move(source), std::move(render));
    IYmsEnginePreview* handle = p.get();
    previews_[handle] = std::move(p);
    record({"createPreview", addressText(handle), sourceText, renderText, flag ? "true" : "false",
            std::to_string(type)});
    return handle;
  }
  void stopPreview(IYmsEnginePreview* preview, std::function<void(int)> done) override {
    record({"stopPreview", addressText(preview)});
    auto it = previews_.find(preview);
    if (it != previews_.end()) {
      it->second->detach();
      previews_.erase(it);
    }
    if (done) done(0);
  }
  IYmsEngineOutputStream* pushStream(const std::string& name, const PushStreamOptions& options) override {
    auto* s = new DoubleOutput(name);
    outputs_.insert(s);
    record({"pushStream", addressText(s), name, pushJson(options)});
    streamEvents("YMS_ENGINE_DOUBLE_STREAM_EVENTS", nullptr, s);
    return s;
  }
  void releasePushStream(IYmsEngineOutputStream* stream, std::function<void(int)> done) override {
    record({"releasePushStream", addressText(stream)});
    if (outputs_.erase(stream)) {
      delete stream;
      streamEvents("YMS_ENGINE_DOUBLE_RELEASE_EVENTS", nullptr, stream);
    }
    if (done) done(0);
  }
  IYmsEngineRecordStream* recordStream(const std::string& path, const RecordStreamOptions& options) override {
    auto* s = new DoubleRecord;
    records_.insert(s);
    record({"recordStream", addressText(s), path, recordJson(options)});
    return s;
  }
  void releaseRecordStream(IYmsEngineRecordStream* stream, std::function<void(int)> done) override {
    record({"releaseRecordStream", addressText(stream)});
    if (records_.erase(stream)) delete stream;
    if (done) done(0);
  }
  IYmsEngineInputStream* pullStream(const std::string& name, const PlayStreamOptions& options) override {
    auto s = makeHigh<DoubleInput>(this, sink_, name);
    s->setOptions(options);
    IYmsEngineInputStream* handle = s.get();
    inputs_[handle] = std::move(s);
    record({"pullStream", addressText(handle), name, playJson(options)});
    streamEvents("YMS_ENGINE_DOUBLE_STREAM_EVENTS", handle, nullptr);
    return handle;
  }
  void releasePullStream(IYmsEngineInputStream* stream, std::function<void(int)> done) override {
    record({"releasePullStream", addressText(stream)});
    auto it = inputs_.find(stream);
    if (it != inputs_.end()) {
      it->second->halt();
      inputs_.erase(it);
      streamEvents("YMS_ENGINE_DOUBLE_RELEASE_EVENTS", stream, nullptr);
    }
    if (done) done(0);
  }
  int64_t getNtpOffset() override { return 0; }
  void reportHwSupport(int code, const std::string& type, int first, int second) override {
    record({"reportHwSupport", std::to_string(code), type, std::to_string(first), std::to_string(second)});
  }
  IYmsAudioMixer* createAudioMixer(const std::string&, int) override { return nullptr; }
  void destroyAudioMixer(IYmsAudioMixer*) override {}
  IYmsAudioEncoder* createAudioEncoder(const std::string&) override { return nullptr; }
  void destroyAudioEncoder(IYmsAudioEncoder*) override {}
  IYmsM3u8Cache* createM3u8Cache() override { return nullptr; }
  void destroyM3u8Cache(IYmsM3u8Cache*) override {}
  void createPreview(std::shared_ptr<IStreamAVSource>, std::shared_ptr<IStreamVideoRender>, bool,
                     std::function<void(IYmsEnginePreview*)>) override {}
  void pushStream(const std::string&, const PushStreamOptions&, std::function<void(IYmsEngineOutputStream*)>) override {}
  void recordStream(const std::string&, const RecordStreamOptions&, std::function<void(IYmsEngineRecordStream*)>) override {}
  void pullStream(const std::string&, const PlayStreamOptions&, std::function<void(IYmsEngineInputStream*)>) override {}

 private:
  void releaseAll() {
    for (auto& p : previews_) p.second->detach();
    for (auto& s : inputs_) s.second->halt();
    for (auto* s : outputs_) delete s;
    for (auto* s : records_) delete s;
    previews_.clear();
    inputs_.clear();
    outputs_.clear();
    records_.clear();
  }
  IYmsRunningEvent* sink_;
  std::map<IYmsEnginePreview*, std::unique_ptr<DoublePreview>> previews_;
  std::map<IYmsEngineInputStream*, std::shared_ptr<DoubleInput>> inputs_;
  std::set<IYmsEngineOutputStream*> outputs_;
  std::set<IYmsEngineRecordStream*> records_;
};

}  // namespace

YMS_API int initSdk() {
  record({"initSdk"});
  if (g_running.exchange(true)) return -1;
  return 0;
}

YMS_API int releaseSdk() {
  record({"releaseSdk"});
  if (!g_running.load()) return 0;
  if (g_engines.load() > 0) return YMS_ENGINE_ENGINE_ALREADY_INIT;
  g_running = false;
  delete g_manager;
  g_manager = nullptr;
  return 0;
}

YMS_API IYmsAVSourceManager* avSourceManagerInstance() {
  record({"avSourceManagerInstance"});
  if (!g_manager) {
    const char* script = getenv("YMS_ENGINE_DOUBLE_MANAGER");
    g_manager = new DoubleManager(script ? script : "", record);
  }
  return g_manager;
}

YMS_API void WriteLogToSdk(const std::string& text) { record({"WriteLogToSdk", text}); }

YMS_API void setCachePath(const std::string& path) { record({"setCachePath", path}); }

YMS_API std::string remuxVideo(std::string src, std::string dst) {
  record({"remuxVideo", src, dst});
  const char* script = getenv("YMS_ENGINE_DOUBLE_REMUX");
  std::string s = script ? script : "";
  if (s.rfind("throw:", 0) == 0) throw std::runtime_error(s.substr(6));
  if (s.rfind("return:", 0) == 0) return s.substr(7);
  return {};
}

YMS_API IYmsEngine* createYmsEngine(IYmsRunningEvent* event) {
  auto* engine = new DoubleEngine(event);
  record({"createYmsEngine", addressText(static_cast<IYmsEngine*>(engine))});
  const char* script = getenv("YMS_ENGINE_DOUBLE_EVENTS");
  if (script && *script) engine->runScript(script);
  return engine;
}

YMS_API void destroyYmsEngine(IYmsEngine* engine) {
  record({"destroyYmsEngine", addressText(engine)});
  delete engine;
}

IStreamAVSource::~IStreamAVSource() = default;

std::shared_ptr<IStreamAVSource> IYmsEngine::createStreamAVSource(std::shared_ptr<IYmsVideoSource> video,
                                                                  std::shared_ptr<IYmsAudioSource> audio) {
  auto b = makeHigh<DoubleBinding>(std::string(video ? "video" : "") + (audio ? "audio" : ""));
  record({"createStreamAVSource", addressText(b.get()), video ? "video" : "null", audio ? "audio" : "null"});
  return b;
}
std::shared_ptr<IStreamAVSource> IYmsEngine::createStreamAVSource(IYmsEngineOutputStream* stream) {
  auto b = makeHigh<DoubleBinding>("output");
  record({"createStreamAVSource.output", addressText(b.get()), addressText(stream)});
  return b;
}
std::shared_ptr<IStreamAVSource> IYmsEngine::createStreamAVSource(IYmsEngineInputStream* stream) {
  auto* input = dynamic_cast<DoubleInput*>(stream);
  auto b = makeHigh<DoubleBinding>("input", input ? input->weak_from_this() : std::weak_ptr<DoubleInput>());
  record({"createStreamAVSource.input", addressText(b.get()), addressText(stream)});
  return b;
}
std::shared_ptr<IStreamAVSource> IYmsEngine::createStreamAVSource(ExtVideoSource*, ExtAudioSource*) { return nullptr; }
std::shared_ptr<IStreamVideoRender> IYmsEngine::createStreamAVRender(ExtVideoRenderCallback callback) {
  record({"createStreamAVRender.frame", callback ? "callback" : "empty"});
  return makeHigh<DoubleRender>(std::move(callback));
}
std::shared_ptr<IStreamVideoRender> IYmsEngine::createStreamAVRender(void*, IYmsRenderStretchMode) { return nullptr; }
std::shared_ptr<IStreamVideoRender> IYmsEngine::createStreamAVRender(void* window, int x, int y, int w, int h) {
  record({"createStreamAVRender.window", addressText(window), std::to_string(x), std::to_string(y), std::to_string(w),
          std::to_string(h)});
  return makeHigh<DoubleRender>();
}

}  // namespace yms
