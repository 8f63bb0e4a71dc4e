#include <sstream>

#include "avsource/yms_sources.h"
#include "iyms_thread.h"
#include "rtc_logging.h"

namespace yms {

using yms_core::BlockThreadAsyncInvoke;
using yms_core::BlockThreadInvoke;

YmsVideoSourceCamera::YmsVideoSourceCamera(std::shared_ptr<yms_core::ICamSource> camSource) {
  RTC_LOG(LS_INFO) << "YmsVideoSourceCamera::YmsVideoSourceCamera ";
  BlockThreadInvoke([&] {
    _camSource = std::move(camSource);
    if (_camSource) _camSource->addVideoConsumer(this);
  });
  RTC_LOG(LS_INFO) << "YmsVideoSourceCamera::YmsVideoSourceCamera finished";
}

YmsVideoSourceCamera::~YmsVideoSourceCamera() {
  RTC_LOG(LS_INFO) << "YmsVideoSourceCamera::~YmsVideoSourceCamera ";
  BlockThreadInvoke([this] {
    if (_camSource) {
      RTC_LOG(LS_INFO) << "YmsVideoSourceCamera::~YmsVideoSourceCamera _camSource not null";
      _camSource->removeVideoConsumer(this);
      _camSource->stop();
      _camSource.reset();
    } else {
      RTC_LOG(LS_INFO) << "YmsVideoSourceCamera::~YmsVideoSourceCamera _camSource null";
    }
    RTC_LOG(LS_INFO) << "YmsVideoSourceCamera::~YmsVideoSourceCamera _camSource finished";
  });
  RTC_LOG(LS_INFO) << "YmsVideoSourceCamera::~YmsVideoSourceCamera finished";
  detachFromHub();
}

bool YmsVideoSourceCamera::start(std::function<void(int, std::string)> done) {
  RTC_LOG(LS_INFO) << "YmsVideoSourceCamera::start";
  auto cam = _camSource;
  BlockThreadAsyncInvoke(
      [cam, done] {
        RTC_LOG(LS_INFO) << "YmsVideoSourceCamera::start invoke";
        int code = 0;
        if (!cam) {
          code = YMS_ENGINE_DEVICE_SOURCE_EMPTY;
          RTC_LOG(LS_ERROR) << "YmsVideoSourceCamera::start camSource is null";
        } else {
          RTC_LOG(LS_INFO) << "YmsVideoSourceCamera::start camSource start";
          const bool ok = cam->start();
          if (!ok) code = YMS_ENGINE_DEVICE_START_FAILED;
          RTC_LOG(LS_INFO) << "YmsVideoSourceCamera::start camSource start finished ret = " << (ok ? 1 : 0);
        }
        if (done) done(code, engineErrorToString(code));
      },
      this);
  return true;
}

bool YmsVideoSourceCamera::setup(std::string json) {
  RTC_LOG(LS_INFO) << "YmsVideoSourceCamera::setup " << json;
  auto cam = _camSource;
  // Waited for, so that the caller gets the core set-up's real outcome.
  return BlockThreadInvoke([&] {
    RTC_LOG(LS_INFO) << "YmsVideoSourceCamera::setup sync";
    if (!cam) {
      RTC_LOG(LS_ERROR) << "YmsVideoSourceCamera::setup  _camSource is null";
      return false;
    }
    RTC_LOG(LS_INFO) << "YmsVideoSourceCamera::setup sync setup";
    const bool ok = cam->setup(json);
    RTC_LOG(LS_INFO) << "YmsVideoSourceCamera::setup sync setup finished " << (ok ? 1 : 0);
    return ok;
  });
}

void YmsVideoSourceCamera::stop(std::function<void()> done) {
  RTC_LOG(LS_INFO) << "YmsVideoSourceCamera::stop";
  auto cam = _camSource;
  BlockThreadAsyncInvoke(
      [cam, done] {
        RTC_LOG(LS_INFO) << "YmsVideoSourceCamera::stop sync";
        if (!cam) {
          RTC_LOG(LS_ERROR) << "YmsVideoSourceCamera::stop sync camSource is null";
          return;
        }
        RTC_LOG(LS_INFO) << "YmsVideoSourceCamera::stop sync stop";
        cam->stop();
        if (done) done();
        RTC_LOG(LS_INFO) << "YmsVideoSourceCamera::stop sync stop finished";
      },
      this);
}

void YmsVideoSourceCamera::addVideoConsumer(yms_core::VideoConsumer* consumer) {
  RTC_LOG(LS_INFO) << "YmsVideoSourceCamera::addVideoConsumer " << static_cast<const void*>(consumer);
  if (!consumer) return;
  std::lock_guard<std::mutex> lock(_consumersMutex);
  _consumers.insert(consumer);
}

void YmsVideoSourceCamera::removeVideoConsumer(yms_core::VideoConsumer* consumer) {
  RTC_LOG(LS_INFO) << "YmsVideoSourceCamera::removeVideoConsumer " << static_cast<const void*>(consumer);
  std::lock_guard<std::mutex> lock(_consumersMutex);
  _consumers.erase(consumer);
}

void YmsVideoSourceCamera::onVideoFrame(const std::shared_ptr<yms_core::MediaFrame>& frame) {
  std::lock_guard<std::mutex> lock(_consumersMutex);
  for (yms_core::VideoConsumer* c : _consumers) c->onVideoFrame(frame);
}

}  // namespace yms
