/*
 * Adapts one shared core speaker source to the audio-source interface that streams use. The
 * methods copy the shared pointer on the caller's thread and then run the core call on the block
 * thread, which keeps those calls in sequence. All of them wait for that call to finish except
 * start, which posts its step and reports through a callback. A null core source is tolerated
 * throughout: it turns into an error code, a false result or a call that does nothing.
 */
#include "avsource/yms_sources.h"
#include "iyms_thread.h"
#include "rtc_logging.h"

namespace yms {

using yms_core::BlockThreadInvoke;

YmsPortAudioSpkSource::YmsPortAudioSpkSource(std::shared_ptr<yms_core::IPASpkSource> spkSource) {
  RTC_LOG(LS_INFO) << "YmsPortAudioSpkSource::YmsPortAudioSpkSource";
  // The lambda can capture the parameter by reference because the invoke returns only after it has
  // run.
  BlockThreadInvoke([&] { _spkSource = std::move(spkSource); });
  RTC_LOG(LS_INFO) << "YmsPortAudioSpkSource::YmsPortAudioSpkSource finished";
}

YmsPortAudioSpkSource::~YmsPortAudioSpkSource() {
  RTC_LOG(LS_INFO) << "YmsPortAudioSpkSource::~YmsPortAudioSpkSource";
  // Emptying the member first leaves the local as this object's only reference, so the reset
  // inside the lambda gives it up on the block thread. The core object lives on if another holder
  // remains, but it has been stopped for that holder too.
  std::shared_ptr<yms_core::IPASpkSource> spk = std::move(_spkSource);
  // Stopped on the block thread, serialised with the other core calls.
  BlockThreadInvoke([&spk] {
    RTC_LOG(LS_INFO) << "YmsPortAudioSpkSource::~YmsPortAudioSpkSource spk source null";
    if (spk) spk->stop();
    RTC_LOG(LS_INFO) << "YmsPortAudioSpkSource::~YmsPortAudioSpkSource spk source null finished";
    spk.reset();
  });
  RTC_LOG(LS_INFO) << "YmsPortAudioSpkSource::~YmsPortAudioSpkSource";
  detachFromHub();
}

bool YmsPortAudioSpkSource::start(std::function<void(int, std::string)> done) {
  RTC_LOG(LS_INFO) << "YmsPortAudioSpkSource::start";
  auto spk = _spkSource;
  // The step may run after start has returned, so it holds its own copy of the pointer and doesn't
  // touch this object's members.
  postSourceStart(
      this,
      [spk] {
        RTC_LOG(LS_INFO) << "YmsPortAudioSpkSource::start sync";
        if (!spk) {
          RTC_LOG(LS_ERROR) << "YmsPortAudioSpkSource::start sync , spk source is null";
          return static_cast<int>(YMS_ENGINE_DEVICE_SOURCE_EMPTY);
        }
        RTC_LOG(LS_INFO) << "YmsPortAudioSpkSource::start sync , spk start";
        const bool ok = spk->start();
        RTC_LOG(LS_INFO) << "YmsPortAudioSpkSource::start sync , spk start finished ,ret = " << (ok ? 1 : 0);
        return ok ? 0 : static_cast<int>(YMS_ENGINE_DEVICE_START_FAILED);
      },
      done);
  // True means only that the start was posted. The outcome goes to done: 0 when the core source
  // started, otherwise the code for an empty source or a failed start.
  return true;
}

bool YmsPortAudioSpkSource::setup(std::string json) {
  RTC_LOG(LS_INFO) << "YmsPortAudioSpkSource::setup json = " << json;
  auto spk = _spkSource;
  // False covers both a missing core source and a set-up that the core refused; only the log tells
  // them apart.
  return BlockThreadInvoke([&] {
    RTC_LOG(LS_INFO) << "YmsPortAudioSpkSource::setup sync";
    if (!spk) {
      RTC_LOG(LS_ERROR) << "YmsPortAudioSpkSource::setup spk source is null";
      return false;
    }
    RTC_LOG(LS_INFO) << "YmsPortAudioSpkSource::setup sync , spk source setup";
    const bool ok = spk->setup(json);
    RTC_LOG(LS_INFO) << "YmsPortAudioSpkSource::setup sync , spk source setup finished , ret = " << (ok ? 1 : 0);
    return ok;
  });
}

void YmsPortAudioSpkSource::stop(std::function<void()>) {
  RTC_LOG(LS_INFO) << "YmsPortAudioSpkSource::stop";
  auto spk = _spkSource;
  // The caller is held until the core stop has returned.
  BlockThreadInvoke([&] {
    RTC_LOG(LS_INFO) << "YmsPortAudioSpkSource::stop sync";
    if (!spk) {
      RTC_LOG(LS_ERROR) << "YmsPortAudioSpkSource::stop spk source null";
      return;
    }
    RTC_LOG(LS_INFO) << "YmsPortAudioSpkSource::stop sync , spk source stop";
    spk->stop();
    RTC_LOG(LS_INFO) << "YmsPortAudioSpkSource::stop sync , spk source stop finished";
  });
}

void YmsPortAudioSpkSource::addAudioConsumer(yms_core::AudioConsumer* consumer) {
  RTC_LOG(LS_INFO) << "YmsPortAudioSpkSource::addAudioConsumer consumer = " << static_cast<const void*>(consumer);
  auto spk = _spkSource;
  BlockThreadInvoke([&] {
    RTC_LOG(LS_INFO) << "YmsPortAudioSpkSource::addAudioConsumer sync";
    if (!spk) {
      RTC_LOG(LS_ERROR) << "YmsPortAudioSpkSource::addAudioConsumer sync , spk source is null";
      return;
    }
    RTC_LOG(LS_INFO) << "YmsPortAudioSpkSource::addAudioConsumer sync , add consumer";
    // The raw pointer is passed straight on and no list is kept here, so removal must go through
    // the same core source.
    spk->addAudioConsumer(consumer);
    RTC_LOG(LS_INFO) << "YmsPortAudioSpkSource::addAudioConsumer sync , add consumer finished";
  });
}

void YmsPortAudioSpkSource::rmoveAudioConsumer(yms_core::AudioConsumer* consumer) {
  RTC_LOG(LS_INFO) << "YmsPortAudioSpkSource::rmoveAudioConsumer consumer = " << static_cast<const void*>(consumer);
  auto spk = _spkSource;
  BlockThreadInvoke([&] {
    RTC_LOG(LS_INFO) << "YmsPortAudioSpkSource::rmoveAudioConsumer sync";
    if (!spk) {
      RTC_LOG(LS_ERROR) << "YmsPortAudioSpkSource::rmoveAudioConsumer failed, spk source null";
      return;
    }
    RTC_LOG(LS_INFO) << "YmsPortAudioSpkSource::rmoveAudioConsumer sync , remove";
    spk->removeAudioConsumer(consumer);
    RTC_LOG(LS_INFO) << "YmsPortAudioSpkSource::rmoveAudioConsumer sync , remove finished";
  });
}

void YmsPortAudioSpkSource::setMute(bool mute) {
  auto spk = _spkSource;
  BlockThreadInvoke([&] {
    RTC_LOG(LS_INFO) << "YmsPortAudioSpkSource::setMute:" << (mute ? 1 : 0);
    // The mute state isn't remembered here. With no core source, setMute(true) has no effect and a
    // following isMute() still returns false.
    if (spk) spk->setMute(mute);
  });
}

bool YmsPortAudioSpkSource::isMute() {
  auto spk = _spkSource;
  return BlockThreadInvoke([&] { return spk ? spk->isMute() : false; });
}

}  // namespace yms
