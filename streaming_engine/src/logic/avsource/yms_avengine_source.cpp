#include "avsource/yms_sources.h"
#include "iyms_thread.h"
#include "rtc_logging.h"

namespace yms {

using yms_core::BlockThreadInvoke;

YmsAVEngineSource::YmsAVEngineSource(std::shared_ptr<yms_core::ICamSource> cam,
                                     std::shared_ptr<yms_core::IMicSource> mic) {
  BlockThreadInvoke([&] {
    RTC_LOG(LS_INFO) << "YmsAVEngineSource::YmsAVEngineSource";
    _camSource = std::move(cam);
    _micSource = std::move(mic);
    RTC_LOG(LS_INFO) << "YmsAVEngineSource::YmsAVEngineSource finished";
  });
}

YmsAVEngineSource::~YmsAVEngineSource() {
  RTC_LOG(LS_INFO) << "YmsAVEngineSource::~YmsAVEngineSource";
  auto cam = _camSource;
  auto mic = _micSource;
  BlockThreadInvoke([&] {
    RTC_LOG(LS_INFO) << "YmsAVEngineSource::~YmsAVEngineSource null0";
    if (cam) cam->stop();
    if (mic) mic->stop();
    RTC_LOG(LS_INFO) << "YmsAVEngineSource::~YmsAVEngineSource finished0";
  });
  RTC_LOG(LS_INFO) << "YmsAVEngineSource::~YmsAVEngineSource finished";
  detachFromHub();
  _micSource.reset();
  _camSource.reset();
}

bool YmsAVEngineSource::start(std::function<void(int, std::string)> done) {
  RTC_LOG(LS_INFO) << "YmsAVEngineSource::start";
  auto cam = _camSource;
  auto mic = _micSource;
  postSourceStart(
      this,
      [cam, mic] {
        RTC_LOG(LS_INFO) << "YmsAVEngineSource::start invoke";
        if (!cam) {
          RTC_LOG(LS_ERROR) << "YmsAVEngineSource::start camSource is null";
          return static_cast<int>(YMS_ENGINE_DEVICE_SOURCE_EMPTY);
        }
        if (!mic) {
          RTC_LOG(LS_ERROR) << "YmsAVEngineSource::start micSource is null";
          return static_cast<int>(YMS_ENGINE_DEVICE_SOURCE_EMPTY);
        }
        RTC_LOG(LS_INFO) << "YmsAVEngineSource::start YmsAVEngineSource start";
        // A camera that started stays started when the microphone fails.
        const bool ok = cam->start() && mic->start();
        RTC_LOG(LS_INFO) << "YmsAVEngineSource::start YmsAVEngineSource start finished ret = " << (ok ? 1 : 0);
        return ok ? 0 : static_cast<int>(YMS_ENGINE_DEVICE_START_FAILED);
      },
      done);
  return true;
}

bool YmsAVEngineSource::setup(std::string json) {
  RTC_LOG(LS_INFO) << "YmsAVEngineSource::setup " << json;
  auto cam = _camSource;
  auto mic = _micSource;
  return BlockThreadInvoke([&] {
    RTC_LOG(LS_INFO) << "YmsAVEngineSource::setup sync";
    if (!cam) {
      RTC_LOG(LS_ERROR) << "YmsAVEngineSource::setup camSource is null";
      return false;
    }
    if (!mic) {
      RTC_LOG(LS_ERROR) << "YmsAVEngineSource::setup micSource is null";
      return false;
    }
    RTC_LOG(LS_INFO) << "YmsAVEngineSource::setup sync setup";
    const bool ok = cam->setup(json) && mic->setup(json);
    RTC_LOG(LS_INFO) << "YmsAVEngineSource::setup sync setup finished " << (ok ? 1 : 0);
    return ok;
  });
}

void YmsAVEngineSource::stop(std::function<void()> done) {
  RTC_LOG(LS_INFO) << "YmsAVEngineSource::stop";
  auto cam = _camSource;
  auto mic = _micSource;
  BlockThreadInvoke([&] {
    RTC_LOG(LS_INFO) << "YmsAVEngineSource::stop sync";
    if (!cam) {
      RTC_LOG(LS_ERROR) << "YmsAVEngineSource::stop sync camSource is null";
      return;
    }
    RTC_LOG(LS_INFO) << "YmsAVEngineSource::stop sync stop";
    cam->stop();
    if (done) done();
    if (mic) {
      mic->stop();
      RTC_LOG(LS_INFO) << "YmsAVEngineSource::stop sync stop finished";
    } else {
      RTC_LOG(LS_ERROR) << "YmsAVEngineSource::stop micSource is null";
    }
  });
}

void YmsAVEngineSource::addVideoConsumer(yms_core::VideoConsumer* consumer) {
  RTC_LOG(LS_INFO) << "YmsAVEngineSource::addVideoConsumer " << static_cast<const void*>(consumer);
  auto cam = _camSource;
  BlockThreadInvoke([&] {
    RTC_LOG(LS_INFO) << "YmsAVEngineSource::addVideoConsumer sync";
    if (!cam) {
      RTC_LOG(LS_INFO) << "YmsAVEngineSource::addVideoConsumer camSource is null";
      return;
    }
    cam->addVideoConsumer(consumer);
    RTC_LOG(LS_INFO) << "YmsAVEngineSource::addVideoConsumer sync addVideoConsumer finished";
  });
}

void YmsAVEngineSource::removeVideoConsumer(yms_core::VideoConsumer* consumer) {
  RTC_LOG(LS_INFO) << "YmsAVEngineSource::removeVideoConsumer " << static_cast<const void*>(consumer);
  auto cam = _camSource;
  BlockThreadInvoke([&] {
    RTC_LOG(LS_INFO) << "YmsAVEngineSource::removeVideoConsumer sync";
    if (!cam) {
      RTC_LOG(LS_ERROR) << "YmsAVEngineSource::removeVideoConsumer cam source is null";
      return;
    }
    cam->removeVideoConsumer(consumer);
    RTC_LOG(LS_INFO) << "YmsAVEngineSource::removeVideoConsumer sync removeVideoConsumer finished";
  });
}

void YmsAVEngineSource::addAudioConsumer(yms_core::AudioConsumer* consumer) {
  RTC_LOG(LS_INFO) << "YmsAVEngineSource::addAudioConsumer " << static_cast<const void*>(consumer);
  auto mic = _micSource;
  BlockThreadInvoke([&] {
    RTC_LOG(LS_INFO) << "YmsAVEngineSource::addAudioConsumer sync";
    if (!mic) {
      RTC_LOG(LS_INFO) << "YmsAVEngineSource::addAudioConsumer _micSource is null";
      return;
    }
    mic->addAudioConsumer(consumer);
    RTC_LOG(LS_INFO) << "YmsAVEngineSource::addAudioConsumer sync addAudioConsumer finished";
  });
}

void YmsAVEngineSource::rmoveAudioConsumer(yms_core::AudioConsumer* consumer) {
  RTC_LOG(LS_INFO) << "YmsAVEngineSource::removeAudioConsumer " << static_cast<const void*>(consumer);
  auto mic = _micSource;
  BlockThreadInvoke([&] {
    RTC_LOG(LS_INFO) << "YmsAVEngineSource::removeAudioConsumer sync";
    if (!mic) {
      RTC_LOG(LS_ERROR) << "YmsAVEngineSource::removeAudioConsumer _micSource source is null";
      return;
    }
    mic->removeAudioConsumer(consumer);
    RTC_LOG(LS_INFO) << "YmsAVEngineSource::removeAudioConsumer sync removeAudioConsumer finished";
  });
}

}  // namespace yms
