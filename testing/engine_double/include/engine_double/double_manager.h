#pragma once

// A source manager for doubles and tests of the engine: it answers every
// operation with nothing (no devices, no sources). A test derives from it and
// overrides the few operations it scripts.

#include "yms/iyms_engine.h"

namespace yms {

class DoubleManager : public IYmsAVSourceManager {
 public:
  void init(EventHandler, EventHandler) override {}
  void setEvent(EventHandler) override {}
  void release(EventHandler) override {}
  bool setup(std::string) override { return true; }
  int getCamTotal() override { return 0; }
  bool getCamName(int, std::string&, std::string&) override { return false; }
  bool getAllCamInfo(std::list<yms_core::YmsDeviceInfo>&) override { return false; }
  int getMicTotal() override { return 0; }
  bool getMicName(int, std::string&, std::string&) override { return false; }
  bool getAllMicInfo(std::list<yms_core::YmsDeviceInfo>&) override { return false; }
  void getAllMicInfoAsync() override {}
  bool getDefaultMicVolumn(int&) override { return false; }
  bool setDefaultMicVolumn(unsigned) override { return false; }
  int getSpkTotal() override { return 0; }
  bool getSpkName(int, std::string&, std::string&) override { return false; }
  bool getAllSpkInfo(std::list<yms_core::YmsDeviceInfo>&) override { return false; }
  bool getDefaultSpkVolumn(int&) override { return false; }
  bool setDefaultSpkVolumn(unsigned) override { return false; }
  bool setDefaultSpkMute(bool) override { return false; }
  std::shared_ptr<IYmsVideoSource> getCameraSource(std::string) override { return nullptr; }
  std::shared_ptr<IYmsAudioSource> getMicSource(std::string, bool) override { return nullptr; }
  bool changeCamSource(std::shared_ptr<IYmsVideoSource>, std::string) override { return false; }
  bool switchMicSource(std::string) override { return false; }
  std::shared_ptr<IYmsSource> getNullSource() override { return nullptr; }
  std::shared_ptr<IYmsAudioSource> createPASpkSource(int) override { return nullptr; }
  void destoryYmsSource(IYmsSource*) override {}
  std::shared_ptr<yms_core::SpkSink> getSpkSink() override { return nullptr; }
  std::shared_ptr<yms_core::IMicSource> getMicSource() override { return nullptr; }
  int getSpkStatus() override { return 0; }
  bool startAudioRecord(int, int, std::function<void(const uint8_t*, int, int, int)>) override { return true; }
  void stopAudioRecord(std::function<void()>) override {}
  void startSpk() override {}
  void stopSpk() override {}
  void setAudioMixEnable(bool, std::function<int(int16_t*, int, int, int)>) override {}
  void setLoopbackFlag(bool) override {}
  int getMicIntValue() override { return 0; }
  int getLoopbackIntValue() override { return 0; }
  double getMicDoubleValue() override { return 0; }
  void setAudioDeviceEventObserver(yms_core::IAudioDeviceEventObserver*) override {}
  void setCameraSourceEventObserver(ICameraSourceEventObserver*) override {}
};

}  // namespace yms
