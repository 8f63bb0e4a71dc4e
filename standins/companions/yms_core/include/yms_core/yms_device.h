#pragma once

// Capture and playout devices of the streaming core: the device manager with
// its lists, default volumes and events, the camera, microphone and speaker
// loopback capture objects, the speaker sink that plays the mix of its
// producers, and the record source and player sink built on them.
//
// Backends, chosen by configuration only: cameras through the video capture
// module (synthetic cameras unless a V4L2 device exists or is asked for);
// microphones and speakers listed, defaulted and watched through the audio
// endpoint catalogue of the platform layer, their audio through the audio
// device library (synthetic unless its PortAudio backend is configured).

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>

#include "yms_core/yms_core_export.h"
#include "yms_core/yms_media.h"

namespace yms_core {

// One listed device: id, then display name.
struct YMS_CORE_API YmsDeviceInfo {
  std::string deviceId;
  std::string deviceName;
};

// Audio-device events of the device manager and of microphones.
class YMS_CORE_API IAudioDeviceEventObserver {
 public:
  virtual ~IAudioDeviceEventObserver();
  virtual void AudioDeviceEvent(int type, std::string text) = 0;
  // flag false: the capture side's default changed.
  virtual void OnAudioDefaultDeviceEvent(bool flag, std::string deviceId) = 0;
  virtual void OnGetMicInfoCallback(std::list<YmsDeviceInfo> list) = 0;
  virtual void OnAudioLevelChangeEvent(bool speaker, double level) = 0;
};

class IPASpkSource;

// A camera. Setup {"ICamSource":{"width","height","fps","cameraId"}}; an
// empty or unknown id takes the first camera. Frames (I420, shared) reach the
// consumers on the capture thread; after removeVideoConsumer returns the
// consumer gets no further frame.
class YMS_CORE_API ICamSource {
 public:
  virtual ~ICamSource();
  virtual bool setup(std::string json) = 0;
  virtual bool start() = 0;
  virtual void stop() = 0;
  virtual void addVideoConsumer(VideoConsumer* consumer) = 0;
  virtual void removeVideoConsumer(VideoConsumer* consumer) = 0;
  // Called with a text when the camera stops working (start refused, device lost).
  virtual void setEventCallback(std::function<void(const char*)> callback) = 0;
  virtual bool isRunning() const = 0;
};

// A microphone: 10 ms blocks of 16-bit PCM (48000 Hz mono) to its consumers
// on its own delivery thread. Setup {"IMicSource":{"micId","switchMic"}}; an
// empty id is the default microphone; with "switchMic" a running microphone
// moves to the device at once.
class YMS_CORE_API IMicSource {
 public:
  virtual ~IMicSource();
  virtual bool setup(std::string json) = 0;
  virtual bool start() = 0;
  virtual void stop() = 0;
  virtual void addAudioConsumer(AudioConsumer* consumer) = 0;
  virtual void removeAudioConsumer(AudioConsumer* consumer) = 0;
  virtual void setMute(bool mute) = 0;
  virtual bool isMute() = 0;
  virtual void setDelay(const int& delayMs) = 0;
  virtual void setLoopbackFlag(bool flag, std::shared_ptr<IPASpkSource> loopback) = 0;
  // The device's volume (0..100); the level (0..1) of the last block.
  virtual int getIntValue() = 0;
  virtual double getDoubleValue() = 0;
  virtual void setDeviceEventObserver(IAudioDeviceEventObserver* observer) = 0;
  virtual bool isRunning() const = 0;
  virtual std::string deviceId() const = 0;
};

// Loopback capture of what the speaker sink plays, in 10 ms blocks.
// Setup {"IPASpkSource":{"samplerate","channels","volume","highpass"}}.
class YMS_CORE_API IPASpkSource {
 public:
  virtual ~IPASpkSource();
  virtual bool setup(std::string json) = 0;
  virtual bool start() = 0;
  virtual void stop() = 0;
  virtual void addAudioConsumer(AudioConsumer* consumer) = 0;
  virtual void removeAudioConsumer(AudioConsumer* consumer) = 0;
  virtual void setMute(bool mute) = 0;
  virtual bool isMute() = 0;
  virtual void setLoopbackFlag(bool flag) = 0;
  virtual int getIntValue() = 0;
  // Echo partners: the microphones whose echo of this audio is cancelled.
  virtual void addAecMic(std::shared_ptr<IMicSource> mic) = 0;
  virtual void removeAecMic(std::shared_ptr<IMicSource> mic) = 0;
  virtual int aecMicCount() = 0;
  virtual bool isRunning() const = 0;
};

// What the speaker sink plays: asked every 10 ms for one block of
// interleaved PCM at the sink's format; returns the frames written (the rest
// of the block is silence).
class YMS_CORE_API SpkAudioProducer {
 public:
  virtual ~SpkAudioProducer();
  virtual int pullAudio(int16_t* out, int frames, int channels, int sampleRate) = 0;
};

// The playout sink of the process: pulls its producers every 10 ms at
// real-time pace, mixes them (48000 Hz stereo), plays the mix on the default
// speaker and hands it to the speaker's loopback captures. Setup
// {"usePlayerAgc":bool}. The event callback hears a negative code when the
// speaker fails while playing.
class YMS_CORE_API SpkSink {
 public:
  virtual ~SpkSink();
  virtual bool setup(std::string json) = 0;
  virtual bool start() = 0;
  virtual void stop() = 0;
  virtual void addAudioProducer(SpkAudioProducer* producer) = 0;
  virtual void removeAudioProducer(SpkAudioProducer* producer) = 0;
  virtual void setEventCallback(std::function<void(int, std::string)> callback) = 0;
  // Echo partners (a pass-through echo canceller: the microphones are kept).
  virtual void addAecMic(std::shared_ptr<IMicSource> mic) = 0;
  virtual void removeAecMic(std::shared_ptr<IMicSource> mic) = 0;
  virtual int aecMicCount() = 0;
  virtual void setLoopbackFlag(bool flag) = 0;
  virtual bool isRunning() const = 0;
};

// A producer fed through its public callback.
class YMS_CORE_API PlayerAudioSink : public SpkAudioProducer {
 public:
  std::function<int(int16_t* out, int frames, int channels, int sampleRate)> callback;
  int pullAudio(int16_t* out, int frames, int channels, int sampleRate) override;
};

// A microphone consumer that hands every block to its public callback, as
// (pcm, bytes, channels, sampleRate), while started.
class YMS_CORE_API YmsAudioRecordSrc : public AudioConsumer {
 public:
  std::function<void(const uint8_t* pcm, int bytes, int channels, int sampleRate)> callback;
  void setAudioParam(int sampleRate, int channels);
  bool start();
  void stop();
  int channels() const override { return _channels; }
  int sampleRate() const override { return _sampleRate; }
  void onAudioFrame(const std::shared_ptr<MediaFrame>& frame) override;

 private:
  std::atomic<bool> _running{false};
  int _channels = 1;
  int _sampleRate = 48000;
};

class YMS_CORE_API IYmsDeviceManager {
 public:
  virtual ~IYmsDeviceManager();
  virtual int getCamTotal() = 0;
  virtual bool getCamName(int index, std::string& name, std::string& id) = 0;
  virtual bool getAllCamInfo(std::list<YmsDeviceInfo>& info) = 0;
  virtual int getMicTotal() = 0;
  virtual bool getMicName(int index, std::string& name, std::string& id) = 0;
  virtual bool getAllMicInfo(std::list<YmsDeviceInfo>& info) = 0;
  virtual bool getDefaultMicVolumn(int& volume) = 0;
  virtual bool setDefaultMicVolumn(unsigned volume) = 0;
  virtual int getSpkTotal() = 0;
  virtual bool getSpkName(int index, std::string& name, std::string& id) = 0;
  virtual bool getAllSpkInfo(std::list<YmsDeviceInfo>& info) = 0;
  virtual bool getDefaultSpkVolumn(int& volume) = 0;
  virtual bool setDefaultSpkVolumn(unsigned volume) = 0;
  virtual bool setDefaultSpkMute(bool mute) = 0;
  // Device events (types and texts as the catalogue posts them), default
  // changes and levels, on the catalogue's thread; null stops them.
  virtual void setAudioDeviceEventObserver(IAudioDeviceEventObserver* observer) = 0;
  virtual bool createSpkSink(std::shared_ptr<SpkSink>& sink) = 0;
  virtual bool createCamSource(std::shared_ptr<ICamSource>& source) = 0;
  virtual bool createMicSource(std::shared_ptr<IMicSource>& source) = 0;
  virtual bool createPASpkSource(std::shared_ptr<IPASpkSource>& source) = 0;
  // Stops reporting events.
  virtual void stop() = 0;
};

YMS_CORE_API std::shared_ptr<IYmsDeviceManager> createDeviceManager();

// Test figures: devices (cameras, microphones, loopbacks, speaker sinks)
// running now, and devices that were destroyed while still running (their
// owner never stopped them).
YMS_CORE_API int ymsDevicesRunning();
YMS_CORE_API int ymsDevicesDestroyedRunning();

}  // namespace yms_core
