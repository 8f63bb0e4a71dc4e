#include "avsource/yms_sources.h"

#include <sstream>

#include "iyms_thread.h"
#include "rtc_logging.h"

namespace yms {

using yms_core::BlockThreadAsyncInvoke;
using yms_core::BlockThreadInvoke;
using yms_core::CallbackThreadAsyncInvoke;

namespace {
std::string address(const void* p) {
  std::ostringstream s;
  s << p;
  return s.str();
}
}  // namespace

void postSourceStart(yms_core::YmsThreadConsumer* source, std::function<int()> step,
                     std::function<void(int, std::string)> done) {
  BlockThreadAsyncInvoke(
      [source, step, done] {
        const int code = step();
        CallbackThreadAsyncInvoke(
            [code, done] {
              if (done) done(code, engineErrorToString(code));
            },
            source);
      },
      source);
}

YmsAudioSourceMic::YmsAudioSourceMic(std::shared_ptr<yms_core::IMicSource> mic,
                                     std::shared_ptr<yms_core::SpkSink> spkSink,
                                     std::shared_ptr<yms_core::IPASpkSource> spkSinkExt) {
  RTC_LOG(LS_INFO) << "YmsAudioSourceMic::YmsAudioSourceMic";
  BlockThreadInvoke([&] {
    _micSource = std::move(mic);
    _spkSink = std::move(spkSink);
    RTC_LOG(LS_INFO) << "YmsAudioSourceMic::YmsAudioSourceMic spk add aec mic";
    if (_spkSink) _spkSink->addAecMic(_micSource);
    _spkSinkExt = std::move(spkSinkExt);
    RTC_LOG(LS_INFO) << "YmsAudioSourceMic::YmsAudioSourceMic _spkSinkExt add aec mic";
    if (_spkSinkExt) _spkSinkExt->addAecMic(_micSource);
  });
  RTC_LOG(LS_INFO) << "YmsAudioSourceMic::YmsAudioSourceMic finished";
}

YmsAudioSourceMic::YmsAudioSourceMic(std::shared_ptr<yms_core::IMicSource> mic,
                                     std::shared_ptr<yms_core::IPASpkSource> spkSource) {
  RTC_LOG(LS_INFO) << "YmsAudioSourceMic::YmsAudioSourceMic";
  BlockThreadInvoke([&] {
    _micSource = std::move(mic);
    _spkSource = std::move(spkSource);
    RTC_LOG(LS_INFO) << "YmsAudioSourceMic::YmsAudioSourceMic spk add aec mic";
    if (_spkSource) _spkSource->addAecMic(_micSource);
  });
  RTC_LOG(LS_INFO) << "YmsAudioSourceMic::YmsAudioSourceMic finished";
}

YmsAudioSourceMic::~YmsAudioSourceMic() {
  RTC_LOG(LS_INFO) << "YmsAudioSourceMic::~YmsAudioSourceMic";
  BlockThreadInvoke([this] {
    if (_spkSink) {
      RTC_LOG(LS_INFO) << "YmsAudioSourceMic::~YmsAudioSourceMic spk sink sync removeAecMic";
      _spkSink->removeAecMic(_micSource);
    }
    // The loopback object would otherwise keep the microphone after its source is gone.
    if (_spkSinkExt) {
      RTC_LOG(LS_INFO) << "YmsAudioSourceMic::~YmsAudioSourceMic _spkSinkExt sync removeAecMic";
      _spkSinkExt->removeAecMic(_micSource);
    }
    if (_spkSource) {
      RTC_LOG(LS_INFO) << "YmsAudioSourceMic::~YmsAudioSourceMic spk source sync removeAecMic";
      _spkSource->removeAecMic(_micSource);
    }
    _spkSink.reset();
    _spkSinkExt.reset();
    _spkSource.reset();
    _micSource.reset();
    RTC_LOG(LS_INFO) << "YmsAudioSourceMic::~YmsAudioSourceMic spk source null finished";
  });
  RTC_LOG(LS_INFO) << "YmsAudioSourceMic::~YmsAudioSourceMic";
  detachFromHub();
}

bool YmsAudioSourceMic::start(std::function<void(int, std::string)> done) {
  RTC_LOG(LS_INFO) << "YmsAudioSourceMic::start";
  auto mic = _micSource;
  postSourceStart(
      this,
      [mic] {
        RTC_LOG(LS_INFO) << "YmsAudioSourceMic::start sync";
        if (!mic) {
          RTC_LOG(LS_ERROR) << "YmsAudioSourceMic::start sync , mic source is null";
          return static_cast<int>(YMS_ENGINE_DEVICE_SOURCE_EMPTY);
        }
        RTC_LOG(LS_INFO) << "YmsAudioSourceMic::start sync , mic start";
        const bool ok = mic->start();
        RTC_LOG(LS_INFO) << "YmsAudioSourceMic::start sync , mic start finished ,ret = " << (ok ? 1 : 0);
        const int code = ok ? 0 : YMS_ENGINE_DEVICE_START_FAILED;
        RTC_LOG(LS_INFO) << "MicSource.Start=" << (ok ? 1 : 0) << ",err=" << engineErrorToString(code);
        return code;
      },
      done);
  return true;
}

bool YmsAudioSourceMic::setup(std::string json) {
  RTC_LOG(LS_INFO) << "YmsAudioSourceMic::setup json = " << json;
  auto mic = _micSource;
  return BlockThreadInvoke([&] {
    RTC_LOG(LS_INFO) << "YmsAudioSourceMic::setup sync";
    if (!mic) {
      RTC_LOG(LS_ERROR) << "YmsAudioSourceMic::setup mic source is null";
      return false;
    }
    RTC_LOG(LS_INFO) << "YmsAudioSourceMic::setup sync , mic source setup";
    const bool ok = mic->setup(json);
    RTC_LOG(LS_INFO) << "YmsAudioSourceMic::setup sync , mic source setup finished , ret = " << (ok ? 1 : 0);
    return ok;
  });
}

void YmsAudioSourceMic::stop(std::function<void()>) {
  RTC_LOG(LS_INFO) << "YmsAudioSourceMic::stop";
  auto mic = _micSource;
  BlockThreadInvoke([&] {
    RTC_LOG(LS_INFO) << "YmsAudioSourceMic::stop sync";
    if (!mic) {
      RTC_LOG(LS_ERROR) << "YmsAudioSourceMic::stop mic source null";
      return;
    }
    RTC_LOG(LS_INFO) << "YmsAudioSourceMic::stop sync , mic source stop";
    mic->stop();
    RTC_LOG(LS_INFO) << "YmsAudioSourceMic::stop sync , mic source stop finished";
  });
}

void YmsAudioSourceMic::addAudioConsumer(yms_core::AudioConsumer* consumer) {
  RTC_LOG(LS_INFO) << "YmsAudioSourceMic::addAudioConsumer consumer = " << address(consumer);
  auto mic = _micSource;
  BlockThreadInvoke([&] {
    RTC_LOG(LS_INFO) << "YmsAudioSourceMic::addAudioConsumer sync";
    if (!mic) {
      RTC_LOG(LS_ERROR) << "YmsAudioSourceMic::addAudioConsumer sync , mic source is null";
      return;
    }
    RTC_LOG(LS_INFO) << "YmsAudioSourceMic::addAudioConsumer sync , add consumer";
    mic->addAudioConsumer(consumer);
    RTC_LOG(LS_INFO) << "YmsAudioSourceMic::addAudioConsumer sync , add consumer finished";
  });
}

void YmsAudioSourceMic::rmoveAudioConsumer(yms_core::AudioConsumer* consumer) {
  RTC_LOG(LS_INFO) << "YmsAudioSourceMic::rmoveAudioConsumer consumer = " << address(consumer);
  auto mic = _micSource;
  BlockThreadInvoke([&] {
    RTC_LOG(LS_INFO) << "YmsAudioSourceMic::rmoveAudioConsumer sync";
    if (!mic) {
      RTC_LOG(LS_ERROR) << "YmsAudioSourceMic::rmoveAudioConsumer failed, mic source null";
      return;
    }
    RTC_LOG(LS_INFO) << "YmsAudioSourceMic::rmoveAudioConsumer sync , remove";
    mic->removeAudioConsumer(consumer);
    RTC_LOG(LS_INFO) << "YmsAudioSourceMic::rmoveAudioConsumer sync , remove finished";
  });
}

void YmsAudioSourceMic::setMute(bool mute) {
  auto mic = _micSource;
  BlockThreadInvoke([&] {
    RTC_LOG(LS_INFO) << "YmsAudioSourceMic::setMute:" << (mute ? 1 : 0);
    if (mic) mic->setMute(mute);
  });
}

bool YmsAudioSourceMic::isMute() {
  auto mic = _micSource;
  return BlockThreadInvoke([&] { return mic ? mic->isMute() : false; });
}

void YmsAudioSourceMic::setDelay(const int& delay) {
  RTC_LOG(LS_INFO) << "YmsAudioSourceMic::setDelay:" << delay;
  if (_micSource) _micSource->setDelay(delay);
}

}  // namespace yms
