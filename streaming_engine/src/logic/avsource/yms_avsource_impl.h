#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "yms/iyms_engine.h"
#include "yms_core/yms_device.h"
#include "yms_core/yms_thread.h"

namespace yms {

enum YmsSpkStatus { SPK_NONE = 0, SPK_RUNNING = 1, SPK_READY = 2, SPK_ERROR = 3 };

// The process's AV-source manager: owns the core device manager and the
// speaker sink, makes capture sources, forwards device events.
class YmsAVSourceManager : public yms_core::YmsThreadConsumer,
                           public IYmsAVSourceManager,
                           public yms_core::IAudioDeviceEventObserver {
 public:
  YmsAVSourceManager();
  ~YmsAVSourceManager() override;

  void init(EventHandler eventHandler, EventHandler spkEventHandler) override;
  void setEvent(EventHandler handler) override;
  void release(EventHandler eventHandler) override;
  bool setup(std::string json) override;
  int getCamTotal() override;
  bool getCamName(int index, std::string& name, std::string& id) override;
  bool getAllCamInfo(std::list<yms_core::YmsDeviceInfo>& info) override;
  int getMicTotal() override;
  bool getMicName(int index, std::string& name, std::string& id) override;
  bool getAllMicInfo(std::list<yms_core::YmsDeviceInfo>& info) override;
  void getAllMicInfoAsync() override;
  bool getDefaultMicVolumn(int& volume) override;
  bool setDefaultMicVolumn(unsigned volume) override;
  int getSpkTotal() override;
  bool getSpkName(int index, std::string& name, std::string& id) override;
  bool getAllSpkInfo(std::list<yms_core::YmsDeviceInfo>& info) override;
  bool getDefaultSpkVolumn(int& volume) override;
  bool setDefaultSpkVolumn(unsigned volume) override;
  bool setDefaultSpkMute(bool mute) override;
  std::shared_ptr<IYmsVideoSource> getCameraSource(std::string guid) override;
  std::shared_ptr<IYmsAudioSource> getMicSource(std::string guid, bool desktopAec) override;
  bool changeCamSource(std::shared_ptr<IYmsVideoSource> source, std::string guid) override;
  bool switchMicSource(std::string guid) override;
  std::shared_ptr<IYmsSource> getNullSource() override { return nullptr; }
  std::shared_ptr<IYmsAudioSource> createPASpkSource(int highpass) override;
  void destoryYmsSource(IYmsSource* source) override;
  std::shared_ptr<yms_core::SpkSink> getSpkSink() override;
  std::shared_ptr<yms_core::IMicSource> getMicSource() override;
  int getSpkStatus() override { return _spkStatus->load(); }
  bool startAudioRecord(int first, int second,
                        std::function<void(const uint8_t*, int, int, int)> dataCallback) override;
  void stopAudioRecord(std::function<void()> done) override;
  void startSpk() override;
  void stopSpk() override;
  void setAudioMixEnable(bool enable, std::function<int(int16_t*, int, int, int)> mix) override;
  void setLoopbackFlag(bool flag) override;
  int getMicIntValue() override;
  int getLoopbackIntValue() override;
  double getMicDoubleValue() override;
  void setAudioDeviceEventObserver(yms_core::IAudioDeviceEventObserver* observer) override;
  void setCameraSourceEventObserver(ICameraSourceEventObserver* observer) override;

  // yms_core::IAudioDeviceEventObserver
  void AudioDeviceEvent(int type, std::string text) override;
  void OnAudioDefaultDeviceEvent(bool flag, std::string deviceId) override;
  void OnGetMicInfoCallback(std::list<yms_core::YmsDeviceInfo> list) override;
  void OnAudioLevelChangeEvent(bool speaker, double level) override;

  // The camera set-up text for a device, from the "ICamSource" defaults of
  // the configuration (640x480 at 15 fps where they are missing).
  static std::string cameraConfig(const std::string& config, const std::string& guid);
  // The configuration text given to setup.
  std::string defaults();

 private:
  std::shared_ptr<yms_core::IYmsDeviceManager> devManager();
  std::shared_ptr<yms_core::SpkSink> spk();
  std::shared_ptr<yms_core::IMicSource> micSource();
  std::shared_ptr<yms_core::IPASpkSource> paSpkSource();
  template <class R, class F>
  R query(const char* name, F&& call);

  std::atomic<bool> _initialized{false};
  // Guards the five members below: callers' threads read them while the
  // block thread replaces them.
  std::mutex _mutex;
  std::shared_ptr<yms_core::IYmsDeviceManager> _devManager;
  std::shared_ptr<yms_core::SpkSink> _spk;
  std::shared_ptr<yms_core::IMicSource> _micSource;
  std::shared_ptr<yms_core::IPASpkSource> _paSpkSource;
  std::string _config;
  // Shared with the speaker sink's event function, which may outlive the manager.
  std::shared_ptr<std::atomic<int>> _spkStatus = std::make_shared<std::atomic<int>>(SPK_NONE);
  ICameraSourceEventObserver* _camera_source_observer = nullptr;          // callback thread
  yms_core::IAudioDeviceEventObserver* _audio_device_observer = nullptr;  // callback thread
  // Block thread only.
  yms_core::PlayerAudioSink* _playerAudioSink = nullptr;
  yms_core::YmsAudioRecordSrc* _audioRecordSink = nullptr;
  std::shared_ptr<yms_core::IMicSource> _recordMic;  // the microphone the recording was added to
  std::atomic<bool> _desktopAec{false};
};

}  // namespace yms
