// Two small elements so chains can run without devices: a pattern source and
// a sink that records what reaches it.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "yms_core/yms_json.h"
#include "yms_core/yms_media.h"
#include "yms_core/yms_utils.h"

namespace yms_core {

const char* const kTestPatternSrc = "TestPatternSrc";
const char* const kRecordingSink = "RecordingSink";

namespace {

class TestPatternSrc : public MediaObjBase {
 public:
  TestPatternSrc() : MediaObjBase(MEDIA_OBJ_SRC, kTestPatternSrc) {}
  // A std::thread destroyed while still joinable terminates the process, so the thread is joined
  // here first.
  ~TestPatternSrc() override { stop(); }

  // Passes the current settings as fallbacks and checks every value before storing one, so a
  // refused document changes nothing. Odd sizes are refused because I420 halves the chroma planes
  // in both directions; frames 0 means run until stopped.
  bool setup(const std::string& json) override {
    YmsJsonValue v;
    if (!v.fromJson(json) || v.type() != YmsJsonObjectType) return false;
    YmsJsonObject o = v.toObject();
    int w = o["width"].toInt(_width), h = o["height"].toInt(_height);
    int fps = o["fps"].toInt(_fps), frames = o["frames"].toInt(_frames);
    if (w <= 0 || h <= 0 || (w & 1) || (h & 1) || fps <= 0 || frames < 0) return false;
    _width = w;
    _height = h;
    _fps = fps;
    _frames = frames;
    return true;
  }

  bool start() override {
    std::lock_guard<std::mutex> lock(_mutex);
    // A thread that has sent its last frame is still joinable, so running again takes a stop()
    // first.
    if (_thread.joinable()) return true;
    _stop = false;
    _thread = std::thread([this] { run(); });
    return true;
  }

  void stop() override {
    {
      std::lock_guard<std::mutex> lock(_mutex);
      _stop = true;
      _cv.notify_all();
    }
    // Joined with the mutex released, because run() must take it to see _stop. When a callback on
    // the pattern thread calls stop(), the join is skipped, since a thread cannot join itself.
    if (_thread.joinable() && _thread.get_id() != std::this_thread::get_id()) _thread.join();
  }

  void pause(bool on) override { _paused = on; }

 private:
  void run() {
    // One luma plane and two quarter-size chroma planes: 64 x 48 gives 3072 + 1536 = 4608 bytes.
    const size_t size = static_cast<size_t>(_width) * _height * 3 / 2;
    const auto period = std::chrono::microseconds(1000000 / _fps);
    auto next = std::chrono::steady_clock::now();
    // n moves only after a delivery, so a pause uses up no ids and does not count towards _frames.
    for (int n = 0; _frames == 0 || n < _frames;) {
      {
        std::unique_lock<std::mutex> lock(_mutex);
        // Sleeps until the frame is due, or returns as soon as stop() is called; that exit skips
        // the onSinkEvent below.
        if (_cv.wait_until(lock, next, [this] { return _stop; })) return;
      }
      // Due times build on the previous due time, not on the current time, so a slow delivery does
      // not make the rate drift.
      next += period;
      if (_paused) continue;
      auto f = lendMediaFrame(size);
      f->media_type = MEDIA_TYPE_VIDEO;
      f->sub_type = MEDIA_SUB_TYPE_I420;
      f->width = _width;
      f->height = _height;
      f->id = n;
      f->timestamp = getTimestampMs();
      // RecordingSink recomputes this pattern from the frame id, so the two must change together:
      // in frame 3, byte 254 is 257 & 0xFF = 1.
      for (size_t k = 0; k < size; ++k) f->buffer[k] = static_cast<uint8_t>((n + k) & 0xFF);
      if (auto cb = callback()) {
        if (n == 0) cb->onFirstMediaFrame(this);
        cb->onMediaFrame(this, f);
      }
      deliver(f);
      ++n;
    }
    if (auto cb = callback()) cb->onSinkEvent(this);
  }

  int _width = 64, _height = 48, _fps = 100, _frames = 10;
  std::mutex _mutex;
  std::condition_variable _cv;
  bool _stop = false;
  std::atomic<bool> _paused{false};
  std::thread _thread;
};

class RecordingSink : public MediaObjBase {
 public:
  RecordingSink() : MediaObjBase(MEDIA_OBJ_SINK, kRecordingSink) {}
  bool setup(const std::string& json) override {
    YmsJsonValue v;
    return v.fromJson(json);
  }
  bool start() override {
    _running = true;
    return true;
  }
  void stop() override { _running = false; }

  void inputFrame(const std::shared_ptr<MediaFrame>& frame) override {
    if (!_running || !frame) return;
    bool ok = true;
    for (size_t k = 0; k < frame->size; ++k)
      if (frame->buffer[k] != static_cast<uint8_t>((frame->id + static_cast<int64_t>(k)) & 0xFF)) {
        ok = false;
        break;
      }
    std::lock_guard<std::mutex> lock(_mutex);
    ++_frames;
    _bytes += frame->size;
    _lastId = frame->id;
    if (!ok) ++_corrupt;
  }

  std::string command(const std::string&, int cmd, const std::string&) override {
    // Command 1 reports the totals, read under one lock so that they belong to the same moment;
    // other commands get an empty string.
    if (cmd != 1) return std::string();
    std::lock_guard<std::mutex> lock(_mutex);
    YmsJsonObject o;
    o["frames"] = YmsJsonValue(_frames);
    o["bytes"] = YmsJsonValue(static_cast<unsigned long long>(_bytes));
    o["lastId"] = YmsJsonValue(static_cast<long long>(_lastId));
    o["corrupt"] = YmsJsonValue(_corrupt);
    return o.toJson();
  }

 private:
  std::atomic<bool> _running{false};
  std::mutex _mutex;
  int _frames = 0;
  int _corrupt = 0;
  uint64_t _bytes = 0;
  int64_t _lastId = -1;
};

}  // namespace

void registerTestElements() {
  registerMediaObject(MEDIA_OBJ_SRC, kTestPatternSrc, [] { return std::make_shared<TestPatternSrc>(); });
  registerMediaObject(MEDIA_OBJ_SINK, kRecordingSink, [] { return std::make_shared<RecordingSink>(); });
}

}  // namespace yms_core
