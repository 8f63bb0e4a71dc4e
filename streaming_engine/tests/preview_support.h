#pragma once

// Shared pieces of the preview tests: a camera fed by hand, the preview
// events, a report queue, offscreen windows and a frame feeder on the test clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine_test_clock.h"
#include "iyms_thread.h"
#include "platform_os/offscreen_window.h"
#include "yms_core/yms_media.h"
#include "yms_core/yms_utils.h"
#include "yms_engine_avsource.h"
#include "service_client_support.h"
#include "yms_engine_parts.h"
#include "ytesting/temp_dir.h"

namespace yms {
namespace previewtest {

using PreviewEnvironment = sctest::HubHomeEnvironment;

inline void drainWorkThread() {
  static yms_core::YmsThreadConsumer* owner = new yms_core::YmsThreadConsumer();
  auto done = std::make_shared<std::promise<void>>();
  auto f = done->get_future();
  yms_core::WorkThreadAsyncInvoke([done] { done->set_value(); }, owner);
  ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

// A camera the test feeds by hand.
class HandCamera : public IYmsVideoSource {
 public:
  bool setup(std::string) override { return true; }
  bool start(std::function<void(int, std::string)>) override { return true; }
  void stop(std::function<void()>) override {}
  void addVideoConsumer(yms_core::VideoConsumer* c) override {
    std::lock_guard<std::mutex> l(m);
    consumers.push_back(c);
  }
  void removeVideoConsumer(yms_core::VideoConsumer* c) override {
    std::lock_guard<std::mutex> l(m);
    consumers.erase(std::remove(consumers.begin(), consumers.end(), c), consumers.end());
  }
  // Hands one I420 picture (packed planes) to the consumers.
  void sendRaw(const std::vector<uint8_t>& i420, int w, int h) {
    auto f = std::make_shared<yms_core::MediaFrame>();
    f->media_type = yms_core::MEDIA_TYPE_VIDEO;
    f->sub_type = yms_core::MEDIA_SUB_TYPE_I420;
    f->width = w;
    f->height = h;
    f->buffer = i420;
    f->size = f->buffer.size();
    deliver(f);
  }
  // Frame n: Y plane of value 16 + n (a burnt-in counter), neutral chroma.
  void send(int n, int w = 64, int h = 48) {
    auto f = std::make_shared<yms_core::MediaFrame>();
    f->media_type = yms_core::MEDIA_TYPE_VIDEO;
    f->sub_type = yms_core::MEDIA_SUB_TYPE_I420;
    f->width = w;
    f->height = h;
    f->buffer.assign(static_cast<size_t>(w) * h * 3 / 2, 128);
    std::fill(f->buffer.begin(), f->buffer.begin() + w * h, static_cast<uint8_t>(16 + n));
    f->size = f->buffer.size();
    deliver(f);
  }
  void deliver(const std::shared_ptr<yms_core::MediaFrame>& f) {
    std::vector<yms_core::VideoConsumer*> cs;
    {
      std::lock_guard<std::mutex> l(m);
      cs = consumers;
    }
    for (auto* c : cs) c->onVideoFrame(f);
  }
  size_t consumerCount() {
    std::lock_guard<std::mutex> l(m);
    return consumers.size();
  }
  std::mutex m;
  std::vector<yms_core::VideoConsumer*> consumers;
};

class Events : public YmsEnginePreviewEvent {
 public:
  void onPreviewSuccess(IYmsEnginePreview*) override { add("ok"); }
  void onPreviewFailed(IYmsEnginePreview*, int code, const std::string& m) override {
    add("failed:" + std::to_string(code) + ":" + m);
  }
  void onPreviewFirstFrame(IYmsEnginePreview*) override { add("first"); }
  std::vector<std::string> take() {
    drainWorkThread();
    std::lock_guard<std::mutex> l(m);
    auto out = std::move(seen);
    seen.clear();
    return out;
  }

 private:
  void add(const std::string& s) {
    std::lock_guard<std::mutex> l(m);
    seen.push_back(s);
  }
  std::mutex m;
  std::vector<std::string> seen;
};

class Reports : public ActionReportBase {
 public:
  bool init(const std::string&, const IYmsEngineConfig&) override { return true; }
  bool start() override { return true; }
  void stop() override {}
  void addItem(std::shared_ptr<IActionItem> item) override {
    std::lock_guard<std::mutex> l(m);
    items.push_back(std::move(item));
  }
  std::vector<std::shared_ptr<IActionItem>> items;
  std::mutex m;
};

inline void setD3dVersion(const std::string& value) {
  ASSERT_TRUE(yms_core::YmsCoreSetIniConfig("config", "d3d_version", value));
}

inline std::shared_ptr<IStreamAVSource> cameraHandle(std::shared_ptr<HandCamera> cam) {
  return IYmsEngine::createStreamAVSource(std::shared_ptr<IYmsVideoSource>(std::move(cam)),
                                          std::shared_ptr<IYmsAudioSource>());
}

struct Window {
  explicit Window(int w = 32, int hh = 24) : h(platform_os::createOffscreenWindow(w, hh)) {}
  Window(const Window&) = delete;
  platform_os::WindowHandle h;
  ~Window() { platform_os::destroyOffscreenWindow(h); }
  void* ptr() const { return platform_os::windowHandleToPointer(h); }
  uint64_t presents() const { return platform_os::offscreenWindowPresentCount(h); }
  int luma() const {  // grey level of the centre pixel
    std::vector<uint32_t> px;
    int w = 0, hh = 0;
    platform_os::readOffscreenWindowPixels(h, &px, &w, &hh);
    return (px[(hh / 2) * w + w / 2] >> 8) & 0xFF;
  }
};

// Feeds frames a source-pacing interval apart on the test clock.
struct Feeder {
  EngineTestClock& clock;
  HandCamera& cam;
  int next = 0;
  void frames(int n) {
    for (int i = 0; i < n; ++i) {
      clock.advanceMs(60);
      cam.send(next++);
    }
  }
};

}  // namespace previewtest
}  // namespace yms
