#pragma once

// The capture sources handed to streams, previews and recordings. Every call
// on a core capture object runs on the core block thread; start outcomes
// reach the caller on the callback thread (the camera's on the block thread).

#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "yms/iyms_engine.h"
#include "yms_core/yms_device.h"
#include "yms_core/yms_thread.h"

namespace yms {

// The start pattern of the sources: `step` runs on the block thread while
// `source` is registered and gives a YMSEngineError code, which reaches
// `done` on the callback thread while `source` is still registered.
void postSourceStart(yms_core::YmsThreadConsumer* source, std::function<int()> step,
                     std::function<void(int, std::string)> done);

class YmsAudioSourceMic : public yms_core::YmsThreadConsumer, public IYmsAudioSource {
 public:
  YmsAudioSourceMic(std::shared_ptr<yms_core::IMicSource> mic, std::shared_ptr<yms_core::SpkSink> spkSink,
                    std::shared_ptr<yms_core::IPASpkSource> spkSinkExt);
  // The second form: a microphone with a speaker source that takes it as its
  // echo-cancellation partner (no speaker sink, no loopback object).
  YmsAudioSourceMic(std::shared_ptr<yms_core::IMicSource> mic, std::shared_ptr<yms_core::IPASpkSource> spkSource);
  ~YmsAudioSourceMic() override;
  bool start(std::function<void(int, std::string)> done) override;
  bool setup(std::string json) override;
  void stop(std::function<void()> done) override;
  bool EnableAGC(bool) override { return false; }
  bool EnableAEC(bool) override { return false; }
  bool EnableNS(bool) override { return false; }
  void addAudioConsumer(yms_core::AudioConsumer* consumer) override;
  void rmoveAudioConsumer(yms_core::AudioConsumer* consumer) override;
  void setMute(bool mute) override;
  bool isMute() override;
  void setDelay(const int& delay) override;

 private:
  std::shared_ptr<yms_core::IMicSource> _micSource;
  std::shared_ptr<yms_core::SpkSink> _spkSink;
  std::shared_ptr<yms_core::IPASpkSource> _spkSinkExt;
  std::shared_ptr<yms_core::IPASpkSource> _spkSource;
};

class YmsVideoSourceCamera : public yms_core::YmsThreadConsumer,
                             public IYmsVideoSource,
                             public yms_core::VideoConsumer {
 public:
  explicit YmsVideoSourceCamera(std::shared_ptr<yms_core::ICamSource> camSource);
  ~YmsVideoSourceCamera() override;
  bool start(std::function<void(int, std::string)> done) override;
  // Waited for on the block thread: the core set-up's own result.
  bool setup(std::string json) override;
  void stop(std::function<void()> done) override;
  void addVideoConsumer(yms_core::VideoConsumer* consumer) override;
  void removeVideoConsumer(yms_core::VideoConsumer* consumer) override;
  void onVideoFrame(const std::shared_ptr<yms_core::MediaFrame>& frame) override;

 private:
  std::shared_ptr<yms_core::ICamSource> _camSource;
  std::mutex _consumersMutex;
  std::set<yms_core::VideoConsumer*> _consumers;
};

class YmsPortAudioSpkSource : public yms_core::YmsThreadConsumer, public IYmsAudioSource {
 public:
  explicit YmsPortAudioSpkSource(std::shared_ptr<yms_core::IPASpkSource> spkSource);
  ~YmsPortAudioSpkSource() override;
  bool start(std::function<void(int, std::string)> done) override;
  bool setup(std::string json) override;
  void stop(std::function<void()> done) override;
  bool EnableAGC(bool) override { return false; }
  bool EnableAEC(bool) override { return false; }
  bool EnableNS(bool) override { return false; }
  void addAudioConsumer(yms_core::AudioConsumer* consumer) override;
  void rmoveAudioConsumer(yms_core::AudioConsumer* consumer) override;
  void setMute(bool mute) override;
  bool isMute() override;

 private:
  std::shared_ptr<yms_core::IPASpkSource> _spkSource;
};

class YmsAVEngineSource : public yms_core::YmsThreadConsumer, public IYmsAVSource {
 public:
  YmsAVEngineSource(std::shared_ptr<yms_core::ICamSource> cam, std::shared_ptr<yms_core::IMicSource> mic);
  ~YmsAVEngineSource() override;
  bool start(std::function<void(int, std::string)> done) override;
  bool setup(std::string json) override;
  void stop(std::function<void()> done) override;
  bool EnableAGC(bool) override { return true; }
  bool EnableAEC(bool) override { return true; }
  bool EnableNS(bool) override { return true; }
  void addVideoConsumer(yms_core::VideoConsumer* consumer) override;
  void removeVideoConsumer(yms_core::VideoConsumer* consumer) override;
  void addAudioConsumer(yms_core::AudioConsumer* consumer) override;
  void rmoveAudioConsumer(yms_core::AudioConsumer* consumer) override;

 private:
  std::shared_ptr<yms_core::ICamSource> _camSource;
  std::shared_ptr<yms_core::IMicSource> _micSource;
};

}  // namespace yms
