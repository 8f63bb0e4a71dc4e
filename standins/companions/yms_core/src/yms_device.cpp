/*
 * Captures camera, microphone and played speaker sound, mixes producers into the speaker, and
 * lists and controls the devices behind them. Captured data is copied into a lent frame and handed
 * to the registered consumers on the delivering thread; playback runs the other way, with the
 * playout thread pulling from producers, mixing, and publishing the result to the loopback source.
 * Each device guards its start and stop state with one mutex and its consumers or producers with
 * another, so data can flow while control calls run. Consumers and producers are raw pointers and
 * must be removed before they are destroyed.
 */
#include "yms_core/yms_device.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "YaloAudioDevice.h"
#include "modules/video_capture/video_capture.h"
#include "modules/video_capture/video_capture_factory.h"
#include "platform_os/audio_endpoints.h"
#include "platform_os/codepage.h"
#include "yms_core/yms_json.h"
#include "yms_core/yms_log.h"
#include "yms_player_agc.h"

namespace yms_core {

namespace endpoints = platform_os::audio_endpoints;

IAudioDeviceEventObserver::~IAudioDeviceEventObserver() = default;
ICamSource::~ICamSource() = default;
IMicSource::~IMicSource() = default;
IPASpkSource::~IPASpkSource() = default;
SpkAudioProducer::~SpkAudioProducer() = default;
SpkSink::~SpkSink() = default;
IYmsDeviceManager::~IYmsDeviceManager() = default;

namespace {

constexpr int kMicRate = 48000;
constexpr int kMicChannels = 1;
constexpr int kMixRate = 48000;
constexpr int kMixChannels = 2;

// Process-wide figures over the devices that own a RunFlag: how many run now, and how many were
// still running when their destructor began.
std::atomic<int> g_running{0};
std::atomic<int> g_destroyedRunning{0};

// Running state of one device, kept in the test figures.
class RunFlag {
 public:
  // Gives the count back if the owner goes away with the flag still set.
  ~RunFlag() {
    if (_on.load()) g_running.fetch_sub(1);
  }
  // Called first in the owner's destructor, which then stops the device.
  void destroying() {
    // Leaves the flag set, since the stop that follows clears it and lowers the running count.
    if (_on.load()) g_destroyedRunning.fetch_add(1);
  }
  void set(bool on) {
    // Only a real change moves the count, so set(true) twice adds one and a repeated stop
    // subtracts nothing.
    if (_on.exchange(on) != on) g_running.fetch_add(on ? 1 : -1);
  }
  bool get() const { return _on.load(); }

 private:
  std::atomic<bool> _on{false};
};

std::string utf8(const std::u16string& s) {
  std::string out;
  platform_os::utf16ToUtf8(s, out);
  return out;
}
std::u16string utf16(const std::string& s) {
  std::u16string out;
  platform_os::utf8ToUtf16(s, out);
  return out;
}

// Returns the object under key. Unreadable JSON or a missing key gives an empty object, so the
// setup methods simply find no settings in it.
YmsJsonObject section(const std::string& json, const char* key) {
  YmsJsonValue root;
  if (!root.fromJson(json)) return YmsJsonObject();
  YmsJsonObject obj = root.toObject();
  const YmsJsonValue* v = obj.find(key);
  return v ? v->toObject() : YmsJsonObject();
}

// Consumers of one audio device, served in order under one lock.
class AudioFanOut {
 public:
  void add(AudioConsumer* c) {
    std::lock_guard<std::mutex> l(_mu);
    // Null and repeated consumers are ignored, so a consumer gets each frame once and a single
    // remove is enough.
    if (c && std::find(_list.begin(), _list.end(), c) == _list.end()) _list.push_back(c);
  }
  // Shares the lock with deliver, so once this returns the consumer is no longer being called. For
  // the same reason a consumer must not add or remove from within onAudioFrame: the mutex is not
  // recursive.
  void remove(AudioConsumer* c) {
    std::lock_guard<std::mutex> l(_mu);
    _list.erase(std::remove(_list.begin(), _list.end(), c), _list.end());
  }
  // Builds one frame that all consumers share, so a consumer that writes to it changes what the
  // next one sees. The size is in bytes: 480 mono frames take 960. The timestamp is steady-clock
  // time, not wall-clock time.
  void deliver(const int16_t* pcm, int frames, int channels, int rate, bool mute) {
    auto frame = lendMediaFrame(static_cast<size_t>(frames * channels) * 2);
    frame->media_type = MEDIA_TYPE_AUDIO;
    frame->sub_type = MEDIA_SUB_TYPE_PCM;
    frame->channels = channels;
    frame->sample_rate = rate;
    frame->size = static_cast<size_t>(frames * channels) * 2;
    frame->timestamp = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now().time_since_epoch())
                           .count();
    // Mute sends silence rather than nothing, which keeps the consumers' timing intact.
    if (mute)
      std::memset(frame->data(), 0, frame->size);
    else
      std::memcpy(frame->data(), pcm, frame->size);
    std::lock_guard<std::mutex> l(_mu);
    for (AudioConsumer* c : _list) c->onAudioFrame(frame);
  }

 private:
  std::mutex _mu;
  std::vector<AudioConsumer*> _list;
};

// Set of microphones paired with a speaker device. It holds shared ownership, so a microphone
// lives at least until it is removed here or the device is destroyed.
class AecPartners {
 public:
  void add(std::shared_ptr<IMicSource> mic) {
    std::lock_guard<std::mutex> l(_mu);
    if (mic && std::find(_mics.begin(), _mics.end(), mic) == _mics.end()) _mics.push_back(std::move(mic));
  }
  void remove(const std::shared_ptr<IMicSource>& mic) {
    std::lock_guard<std::mutex> l(_mu);
    _mics.erase(std::remove(_mics.begin(), _mics.end(), mic), _mics.end());
  }
  int count() {
    std::lock_guard<std::mutex> l(_mu);
    return static_cast<int>(_mics.size());
  }

 private:
  std::mutex _mu;
  std::vector<std::shared_ptr<IMicSource>> _mics;
};

// ---- camera ----

class CamSource final : public ICamSource, public webrtc::VideoCaptureDataCallback {
 public:
  ~CamSource() override {
    // Must come before stopCapture, which clears the flag that this call reads.
    _run.destroying();
    stopCapture();
  }
  // Only the keys present replace earlier values, so a partial setup keeps the rest. A capture
  // already running keeps its format until the next start. Returns false when width, height or
  // frame rate is not positive.
  bool setup(std::string json) override {
    YmsJsonObject cfg = section(json, "ICamSource");
    std::lock_guard<std::mutex> l(_mu);
    if (cfg.has("width")) _cap.width = cfg["width"].toInt(0);
    if (cfg.has("height")) _cap.height = cfg["height"].toInt(0);
    if (cfg.has("fps")) _cap.maxFPS = cfg["fps"].toInt(0);
    if (cfg.has("cameraId")) _cameraId = cfg["cameraId"].toString();
    return _cap.width > 0 && _cap.height > 0 && _cap.maxFPS > 0;
  }
  // Opens the configured camera, or the first one listed when no id is set. With no camera at all
  // the id stays empty, no module is created and the start fails through the event callback.
  bool start() override {
    std::unique_lock<std::mutex> l(_mu);
    if (_module) return true;
    std::string id = _cameraId;
    if (id.empty()) {
      std::unique_ptr<webrtc::VideoCaptureModule::DeviceInfo> info(webrtc::VideoCaptureFactory::CreateDeviceInfo(0));
      char name[256] = {0}, uid[256] = {0};
      if (info && info->NumberOfDevices() > 0) info->GetDeviceName(0, name, sizeof name, uid, sizeof uid);
      id = uid;
    }
    rtc::scoped_refptr<webrtc::VideoCaptureModule> module =
        id.empty() ? nullptr : webrtc::VideoCaptureFactory::Create(0, id.c_str());
    bool ok = module != nullptr;
    if (ok) {
      // Registered before capture starts so that the first pictures have a receiver, and taken
      // back if the start fails because the module holds a reference to this object.
      module->RegisterCaptureDataCallback(*this);
      ok = module->StartCapture(_cap) == 0;
      if (!ok) module->DeRegisterCaptureDataCallback();
    }
    if (ok) {
      _module = module;
      _run.set(true);
      return true;
    }
    // The callback is copied and then called without the lock, so it may call start or setup on
    // this source again.
    auto cb = _event;
    l.unlock();
    YMS_CORE_LOG(kCoreLogError, "camera start failed: " + id);
    if (cb) cb(("camera start failed: " + id).c_str());
    return false;
  }
  void stop() override { stopCapture(); }
  void addVideoConsumer(VideoConsumer* c) override {
    std::lock_guard<std::mutex> l(_consumerMu);
    // The set is ordered by pointer, so consumers are not served in the order they were added.
    if (c) _consumers.insert(c);
  }
  void removeVideoConsumer(VideoConsumer* c) override {
    std::lock_guard<std::mutex> l(_consumerMu);
    _consumers.erase(c);
  }
  void setEventCallback(std::function<void(const char*)> callback) override {
    std::lock_guard<std::mutex> l(_mu);
    _event = std::move(callback);
  }
  bool isRunning() const override { return _run.get(); }

  // Repacks a captured picture as tightly packed I420, with Y, U and V one after another, and
  // hands it to the consumers on the thread that calls it.
  void OnIncomingCapturedFrame(const int32_t, const webrtc::VideoFrame& picture) override {
    const auto& buf = picture.video_frame_buffer();
    if (!buf) return;
    // Chroma sizes round up so that odd pictures keep their last column and row. A 640x480 picture
    // takes 307200 + 2 * 76800 = 460800 bytes; a 5x5 one takes 25 + 2 * 9 = 43.
    const int w = buf->width(), h = buf->height(), cw = (w + 1) / 2, ch = (h + 1) / 2;
    const size_t size = static_cast<size_t>(w * h + 2 * cw * ch);
    auto frame = lendMediaFrame(size);
    frame->media_type = MEDIA_TYPE_VIDEO;
    frame->sub_type = MEDIA_SUB_TYPE_I420;
    frame->width = w;
    frame->height = h;
    frame->size = size;
    frame->timestamp = picture.render_time_ms();
    frame->id = _frameId++;
    uint8_t* d = frame->data();
    // Rows are copied one by one because the source stride may be wider than the picture, while
    // the output has no padding.
    for (int y = 0; y < h; ++y) std::memcpy(d + y * w, buf->DataY() + y * buf->StrideY(), static_cast<size_t>(w));
    d += w * h;
    for (int y = 0; y < ch; ++y) std::memcpy(d + y * cw, buf->DataU() + y * buf->StrideU(), static_cast<size_t>(cw));
    d += cw * ch;
    for (int y = 0; y < ch; ++y) std::memcpy(d + y * cw, buf->DataV() + y * buf->StrideV(), static_cast<size_t>(cw));
    // Taken only after the copying is done, so adding or removing a consumer waits for the
    // delivery and not for the conversion.
    std::lock_guard<std::mutex> l(_consumerMu);
    for (VideoConsumer* c : _consumers) c->onVideoFrame(frame);
  }
  void OnCaptureDelayChanged(const int32_t, const int32_t) override {}

 private:
  void stopCapture() {
    rtc::scoped_refptr<webrtc::VideoCaptureModule> module;
    {
      std::lock_guard<std::mutex> l(_mu);
      // Taking the module out under the lock lets just one caller shut it down; a second stop
      // finds null and returns.
      module = std::move(_module);
      _module = nullptr;
    }
    if (!module) return;
    // Runs without _mu, so control calls are not held up while the camera shuts down. The callback
    // is withdrawn only after capture has been told to stop.
    module->StopCapture();
    module->DeRegisterCaptureDataCallback();
    _run.set(false);
  }

  std::mutex _mu;
  webrtc::VideoCaptureCapability _cap{640, 480, 15};
  std::string _cameraId;
  std::function<void(const char*)> _event;
  rtc::scoped_refptr<webrtc::VideoCaptureModule> _module;
  std::mutex _consumerMu;
  std::set<VideoConsumer*> _consumers;
  int64_t _frameId = 0;
  RunFlag _run;
};

// ---- microphone ----

class MicSource final : public IMicSource {
 public:
  ~MicSource() override {
    // Has to precede stop, which would clear the flag first.
    _run.destroying();
    stop();
  }
  // Stores the microphone id and checks that the endpoint exists; an empty id means the default
  // one and is not looked up. With switchMic set, a running capture is stopped and started again,
  // and the result is that of the new start.
  bool setup(std::string json) override {
    YmsJsonObject cfg = section(json, "IMicSource");
    std::string id;
    bool sw = false;
    {
      std::lock_guard<std::mutex> l(_mu);
      if (cfg.has("micId")) _micId = cfg["micId"].toString();
      // Copied out because stop and start lock _mu themselves and would deadlock if called inside
      // this block.
      id = _micId;
      sw = cfg.has("switchMic") && cfg["switchMic"].toBool(false) && _thread.joinable();
    }
    if (!id.empty() && !endpoints::find(utf16(id), nullptr)) return false;
    if (sw) {
      // Reopen on the new device.
      stop();
      return start();
    }
    return true;
  }
  // Starts the capture thread, or returns true if it already runs. The default endpoint is looked
  // up only for the failure check; the record source still gets the id as configured.
  bool start() override {
    std::lock_guard<std::mutex> l(_mu);
    if (_thread.joinable()) return true;
    std::u16string id = utf16(_micId);
    endpoints::Endpoint def;
    if (id.empty() && endpoints::defaultEndpoint(endpoints::Flow::kCapture, 0, &def)) id = def.id;
    // Any non-zero result refuses the start before a record source has been created.
    if (endpoints::failureFor("StartCapture", id) != 0) return false;
    IYaloAudioDevice* dev = getYaloAudioDevice();
    // An empty id lets the audio device library take its own default; the
    // microphone is named on the source itself, so that two microphones of
    // the process each keep their own device.
    IYaloAudioRecordSource* rec = dev->newRecordAudioSourceOn(_micId.c_str(), kMicChannels, kMicRate);
    if (!rec) return false;
    // Cleared before the thread exists, since pump would otherwise leave at once after an earlier
    // stop.
    _stop = false;
    _run.set(true);
    _thread = std::thread([this, rec] { pump(rec); });
    return true;
  }
  // Ends the capture thread and waits for it. It must not be called from a consumer's
  // onAudioFrame, which runs on that same thread and would be joining itself.
  void stop() override {
    std::thread t;
    {
      std::lock_guard<std::mutex> l(_mu);
      if (!_thread.joinable()) return;
      _stop = true;
      // Moved out so that the join happens without _mu, which pump needs on every round to read
      // _stop. A second caller finds no joinable thread and returns.
      t = std::move(_thread);
    }
    _cv.notify_all();
    t.join();
    _run.set(false);
  }
  void addAudioConsumer(AudioConsumer* c) override { _fan.add(c); }
  void removeAudioConsumer(AudioConsumer* c) override { _fan.remove(c); }
  void setMute(bool mute) override { _mute = mute; }
  bool isMute() override { return _mute; }
  void setDelay(const int& delayMs) override { _delay = delayMs; }
  void setLoopbackFlag(bool flag, std::shared_ptr<IPASpkSource> loopback) override {
    std::lock_guard<std::mutex> l(_mu);
    _loopbackFlag = flag;
    // Clearing the flag also lets go of the loopback source, so it is not kept alive by this
    // microphone.
    _loopback = flag ? std::move(loopback) : nullptr;
  }
  // Reports the endpoint's master volume in percent, so a scalar of 0.456 gives 46. It is 0 when
  // the endpoint can't be found, which looks the same as a volume of zero.
  int getIntValue() override {
    endpoints::Endpoint e;
    std::u16string id = utf16(deviceId());
    bool found = id.empty() ? endpoints::defaultEndpoint(endpoints::Flow::kCapture, 0, &e) : endpoints::find(id, &e);
    return found ? static_cast<int>(std::lround(e.masterScalar * 100)) : 0;
  }
  // The peak of the last full block, from 0.0 to 1.0; muting makes it 0.
  double getDoubleValue() override { return _level.load(); }
  void setDeviceEventObserver(IAudioDeviceEventObserver* observer) override { _observer = observer; }
  bool isRunning() const override { return _run.get(); }
  std::string deviceId() const override {
    std::lock_guard<std::mutex> l(_mu);
    return _micId;
  }

 private:
  // Capture thread. It gathers 10 ms blocks, 480 samples at 48000 Hz mono, and delivers only full
  // ones, so consumers get a constant frame size.
  void pump(IYaloAudioRecordSource* rec) {
    const int block = kMicRate / 100 * kMicChannels;
    std::vector<int16_t> buf(static_cast<size_t>(block));
    int have = 0;
    std::unique_lock<std::mutex> l(_mu);
    while (!_stop) {
      l.unlock();
      // A read may return less than asked for, so have carries the fill level over: after 200
      // samples the next read asks for the other 280.
      have += rec->read(buf.data() + have, block - have);
      if (have == block) {
        double peak = 0;
        // Scaled so that -32768 gives exactly 1.0 and 16384 gives 0.5.
        for (int16_t s : buf) peak = std::max(peak, std::abs(static_cast<double>(s)) / 32768.0);
        _level = _mute ? 0.0 : peak;
        _fan.deliver(buf.data(), block / kMicChannels, kMicChannels, kMicRate, _mute.load());
        have = 0;
      }
      l.lock();
      // Gives up the lock for up to 2 ms between reads. The predicate lets stop end the wait early
      // and also catches a stop that came while the lock was free.
      if (have < block) _cv.wait_for(l, std::chrono::milliseconds(2), [this] { return _stop; });
    }
    l.unlock();
    // Deleted by the thread that reads from it, after the last read. Since stop joins this thread,
    // the source is gone when stop returns.
    getYaloAudioDevice()->deleteRecordAudioSource(rec);
  }

  mutable std::mutex _mu;
  std::condition_variable _cv;
  std::string _micId;
  std::thread _thread;
  bool _stop = false;
  std::atomic<bool> _mute{false};
  std::atomic<int> _delay{0};
  std::atomic<double> _level{0};
  bool _loopbackFlag = false;
  std::shared_ptr<IPASpkSource> _loopback;
  std::atomic<IAudioDeviceEventObserver*> _observer{nullptr};
  AudioFanOut _fan;
  RunFlag _run;
};

// ---- speaker loopback ----

class PASpkSource final : public IPASpkSource {
 public:
  ~PASpkSource() override {
    // Goes first so that the running state is read before stop changes it.
    _run.destroying();
    stop();
  }
  // Keys left out fall back to their defaults here rather than keeping earlier values. A sample
  // rate or channel count is accepted only if it equals the mix format, 48000 Hz stereo; leaving
  // it out is fine.
  bool setup(std::string json) override {
    YmsJsonObject cfg = section(json, "IPASpkSource");
    _volume = cfg.has("volume") ? cfg["volume"].toInt(-1) : -1;
    _highpass = cfg.has("highpass") ? cfg["highpass"].toInt(0) : 0;
    // The loopback hears the played mix as it is played.
    return (!cfg.has("samplerate") || cfg["samplerate"].toInt(0) == kMixRate) &&
           (!cfg.has("channels") || cfg["channels"].toInt(0) == kMixChannels);
  }
  bool start() override {
    std::lock_guard<std::mutex> l(_mu);
    // A non-zero token means the listener is registered; a second one would deliver the mix twice.
    if (_token) return true;
    endpoints::Endpoint def;
    std::u16string id;
    if (endpoints::defaultEndpoint(endpoints::Flow::kRender, 0, &def)) id = def.id;
    if (endpoints::failureFor("StartCapture", id) != 0) return false;
    _token = endpoints::addPlayedMixListener(
        [this](const std::u16string&, const int16_t* pcm, int frames, int channels, int rate) {
          // Passes on the format the mix was published with, not the constants checked in setup.
          _fan.deliver(pcm, frames, channels, rate, _mute.load());
        });
    _run.set(true);
    return true;
  }
  void stop() override {
    uint64_t token;
    {
      std::lock_guard<std::mutex> l(_mu);
      // The token is taken and zeroed under the lock, so one caller removes the listener, and the
      // removal itself runs unlocked.
      token = _token;
      _token = 0;
    }
    if (!token) return;
    endpoints::removePlayedMixListener(token);
    _run.set(false);
  }
  void addAudioConsumer(AudioConsumer* c) override { _fan.add(c); }
  void removeAudioConsumer(AudioConsumer* c) override { _fan.remove(c); }
  void setMute(bool mute) override { _mute = mute; }
  bool isMute() override { return _mute; }
  void setLoopbackFlag(bool flag) override { _flag = flag; }
  int getIntValue() override { return _flag ? 1 : 0; }
  void addAecMic(std::shared_ptr<IMicSource> mic) override { _aec.add(std::move(mic)); }
  void removeAecMic(std::shared_ptr<IMicSource> mic) override { _aec.remove(mic); }
  int aecMicCount() override { return _aec.count(); }
  bool isRunning() const override { return _run.get(); }

 private:
  std::mutex _mu;
  uint64_t _token = 0;
  std::atomic<bool> _mute{false};
  std::atomic<bool> _flag{false};
  std::atomic<int> _volume{-1};
  std::atomic<int> _highpass{0};
  AudioFanOut _fan;
  AecPartners _aec;
  RunFlag _run;
};

// ---- speaker sink ----

class SpkSinkImpl final : public SpkSink, private yalo::AudioPullDataCB {
 public:
  // Listens for render errors from construction on. Only events with a negative type that arrive
  // while the sink runs are passed on; the callback is copied first so that it runs without _mu
  // and may call back into the sink.
  SpkSinkImpl() {
    _listener = endpoints::addEventListener([this](const endpoints::DeviceEvent& e) {
      if (e.kind != endpoints::DeviceEvent::Kind::kRenderError || e.type >= 0 || !_run.get()) return;
      std::function<void(int, std::string)> cb;
      {
        std::lock_guard<std::mutex> l(_mu);
        cb = _event;
      }
      if (cb) cb(e.type, utf8(e.text));
    });
  }
  ~SpkSinkImpl() override {
    _run.destroying();
    // The listener captures this, so it is removed before the rest of the sink is taken down.
    endpoints::removeEventListener(_listener);
    stop();
  }
  // Takes its key from the top level of the JSON, not from a named section. Empty text is accepted
  // and leaves gain control off; unreadable text fails. The result also depends on a default
  // speaker being present.
  bool setup(std::string json) override {
    YmsJsonValue root;
    if (!json.empty() && !root.fromJson(json)) return false;
    YmsJsonObject cfg = root.toObject();
    _agc = cfg.has("usePlayerAgc") && cfg["usePlayerAgc"].toBool(false);
    // Nothing to play on without a speaker.
    return endpoints::defaultEndpoint(endpoints::Flow::kRender, 0, nullptr);
  }
  bool start() override {
    std::lock_guard<std::mutex> l(_mu);
    if (_sink) return true;
    endpoints::Endpoint def;
    if (!endpoints::defaultEndpoint(endpoints::Flow::kRender, 0, &def)) return false;
    if (endpoints::failureFor("StartRender", def.id) != 0) return false;
    IYaloAudioDevice* dev = getYaloAudioDevice();
    dev->setDevice(kYaloSpeaker, "");  // the default speaker, whichever backend
    // Set before the sink is created, because pull reads it from the playout thread without a lock
    // and may run as soon as the sink exists.
    _renderId = def.id;
    _sink = dev->newRenderAudioSink(this);
    if (!_sink) return false;
    _run.set(true);
    return true;
  }
  // Detaches the sink under the lock but deletes it outside, so waiting for the playout thread
  // does not block callers that need _mu.
  void stop() override {
    IYaloAudioRenderSink* sink;
    {
      std::lock_guard<std::mutex> l(_mu);
      sink = _sink;
      _sink = nullptr;
    }
    if (!sink) return;
    getYaloAudioDevice()->deleteRenderAudioSink(sink);  // waits for a pull in progress
    _run.set(false);
  }
  void addAudioProducer(SpkAudioProducer* p) override {
    std::lock_guard<std::mutex> l(_producerMu);
    // Adding a producer twice would mix it at double strength, so repeats are ignored.
    if (p && std::find(_producers.begin(), _producers.end(), p) == _producers.end()) _producers.push_back(p);
  }
  // pull holds the same lock while it calls the producers, so after this returns the producer is
  // not in use. A producer must not add or remove from within pullAudio.
  void removeAudioProducer(SpkAudioProducer* p) override {
    std::lock_guard<std::mutex> l(_producerMu);
    _producers.erase(std::remove(_producers.begin(), _producers.end(), p), _producers.end());
  }
  void setEventCallback(std::function<void(int, std::string)> callback) override {
    std::lock_guard<std::mutex> l(_mu);
    _event = std::move(callback);
  }
  void addAecMic(std::shared_ptr<IMicSource> mic) override { _aec.add(std::move(mic)); }
  void removeAecMic(std::shared_ptr<IMicSource> mic) override { _aec.remove(mic); }
  int aecMicCount() override { return _aec.count(); }
  void setLoopbackFlag(bool flag) override { _loopbackFlag = flag; }
  bool isRunning() const override { return _run.get(); }

 private:
  // Playout thread, every 10 ms.
  int pull(int16_t** out, int channels, int sampleRate, int) override {
    // At 48000 Hz stereo this is 480 frames and 960 values.
    const int frames = sampleRate / 100, values = frames * channels;
    _mix.assign(static_cast<size_t>(values), 0);
    // Sums are kept in 32 bits and clamped once at the end. For 30000, 10000 and -15000 the result
    // is 25000; clamping after each step would give 17767.
    _acc.assign(static_cast<size_t>(values), 0);
    _one.resize(static_cast<size_t>(values));
    {
      std::lock_guard<std::mutex> l(_producerMu);
      for (SpkAudioProducer* p : _producers) {
        std::fill(_one.begin(), _one.end(), 0);
        // The producer's answer is held between 0 and frames, so a negative one adds nothing and
        // one that is too large cannot run past the buffers. A short answer leaves the rest of its
        // block silent.
        int got = std::min(frames, std::max(0, p->pullAudio(_one.data(), frames, channels, sampleRate)));
        for (int i = 0; i < got * channels; ++i) _acc[size_t(i)] += _one[size_t(i)];
      }
    }
    for (int i = 0; i < values; ++i)
      _mix[size_t(i)] = static_cast<int16_t>(std::max(-32768, std::min(32767, _acc[size_t(i)])));
    if (_agc) applyAgc(frames, channels, sampleRate);
    // Published after gain control, so the loopback hears what the speaker gets.
    endpoints::publishPlayedMix(_renderId, _mix.data(), frames, channels, sampleRate);
    *out = _mix.data();
    // The size is in bytes, 1920 for 10 ms of 48000 Hz stereo. The caller's pointer refers to
    // _mix, which the next pull overwrites.
    return values * 2;
  }

  void applyAgc(int frames, int channels, int sampleRate) {
    // Created on first use, on the playout thread. If processing fails, gain control is switched
    // off, so the error is logged once and not every 10 ms, until setup turns it on again.
    if (!_playerAgc) _playerAgc = std::make_unique<PlayerAgc>();
    if (!_playerAgc->process(_mix.data(), frames, channels, sampleRate)) {
      YMS_CORE_LOG(kCoreLogError, "SpkSink: player gain control unavailable");
      _agc = false;
    }
  }

  std::mutex _mu;
  IYaloAudioRenderSink* _sink = nullptr;
  std::u16string _renderId;
  std::function<void(int, std::string)> _event;
  uint64_t _listener = 0;
  std::mutex _producerMu;
  std::vector<SpkAudioProducer*> _producers;
  std::vector<int16_t> _mix, _one;
  std::vector<int32_t> _acc;
  std::atomic<bool> _agc{false};
  std::unique_ptr<PlayerAgc> _playerAgc;  // playout thread only
  std::atomic<bool> _loopbackFlag{false};
  AecPartners _aec;
  RunFlag _run;
};

// ---- device manager ----

class DeviceManager final : public IYmsDeviceManager {
 public:
  DeviceManager() {
    _listener = endpoints::addEventListener([this](const endpoints::DeviceEvent& e) { onEvent(e); });
  }
  ~DeviceManager() override { stop(); }

  // The count and name calls each list the devices afresh, so an index can mean another device if
  // one was plugged in or removed in between.
  int getCamTotal() override { return static_cast<int>(cams().size()); }
  bool getCamName(int index, std::string& name, std::string& id) override { return pick(cams(), index, name, id); }
  bool getAllCamInfo(std::list<YmsDeviceInfo>& info) override {
    auto all = cams();
    // Appends to the caller's list without clearing it.
    info.insert(info.end(), all.begin(), all.end());
    return true;
  }
  int getMicTotal() override { return static_cast<int>(audio(endpoints::Flow::kCapture).size()); }
  bool getMicName(int index, std::string& name, std::string& id) override {
    return pick(audio(endpoints::Flow::kCapture), index, name, id);
  }
  bool getAllMicInfo(std::list<YmsDeviceInfo>& info) override {
    auto all = audio(endpoints::Flow::kCapture);
    info.insert(info.end(), all.begin(), all.end());
    return true;
  }
  bool getDefaultMicVolumn(int& volume) override { return getVolume(endpoints::Flow::kCapture, volume); }
  bool setDefaultMicVolumn(unsigned volume) override { return setVolume(endpoints::Flow::kCapture, volume); }
  int getSpkTotal() override { return static_cast<int>(audio(endpoints::Flow::kRender).size()); }
  bool getSpkName(int index, std::string& name, std::string& id) override {
    return pick(audio(endpoints::Flow::kRender), index, name, id);
  }
  bool getAllSpkInfo(std::list<YmsDeviceInfo>& info) override {
    auto all = audio(endpoints::Flow::kRender);
    info.insert(info.end(), all.begin(), all.end());
    return true;
  }
  bool getDefaultSpkVolumn(int& volume) override { return getVolume(endpoints::Flow::kRender, volume); }
  bool setDefaultSpkVolumn(unsigned volume) override { return setVolume(endpoints::Flow::kRender, volume); }
  bool setDefaultSpkMute(bool mute) override {
    endpoints::Endpoint e;
    return endpoints::defaultEndpoint(endpoints::Flow::kRender, 0, &e) && endpoints::setMute(e.id, mute);
  }
  void setAudioDeviceEventObserver(IAudioDeviceEventObserver* observer) override {
    std::lock_guard<std::mutex> l(_mu);
    // An event already being delivered may still use the previous observer, as onEvent calls it
    // without the lock. Only stop waits for that, so an observer should live until stop has
    // returned.
    _observer = observer;
  }
  bool createSpkSink(std::shared_ptr<SpkSink>& sink) override {
    // The manager keeps no reference to the devices it creates: the caller owns them, and stopping
    // the manager does not stop them.
    sink = std::make_shared<SpkSinkImpl>();
    return true;
  }
  bool createCamSource(std::shared_ptr<ICamSource>& source) override {
    source = std::make_shared<CamSource>();
    return true;
  }
  bool createMicSource(std::shared_ptr<IMicSource>& source) override {
    source = std::make_shared<MicSource>();
    return true;
  }
  bool createPASpkSource(std::shared_ptr<IPASpkSource>& source) override {
    source = std::make_shared<PASpkSource>();
    return true;
  }
  // Ends event delivery for good, since the listener is added only in the constructor. Listing and
  // volume calls do not depend on it. A second call finds a zero token and does nothing.
  void stop() override {
    uint64_t token;
    {
      std::lock_guard<std::mutex> l(_mu);
      token = _listener;
      _listener = 0;
      _observer = nullptr;
    }
    // Waits for an event being delivered, so the observer is not called after.
    if (token) endpoints::removeEventListener(token);
  }

 private:
  static std::vector<YmsDeviceInfo> cams() {
    std::vector<YmsDeviceInfo> out;
    std::unique_ptr<webrtc::VideoCaptureModule::DeviceInfo> info(webrtc::VideoCaptureFactory::CreateDeviceInfo(0));
    if (!info) return out;
    for (uint32_t i = 0; i < info->NumberOfDevices(); ++i) {
      char name[256] = {0}, uid[256] = {0};
      // A camera whose name can't be read is left out, so positions in this list may differ from
      // the capture module's own numbering.
      if (info->GetDeviceName(i, name, sizeof name, uid, sizeof uid) == 0) out.push_back({uid, name});
    }
    return out;
  }
  static std::vector<YmsDeviceInfo> audio(endpoints::Flow flow) {
    std::vector<YmsDeviceInfo> out;
    for (const auto& e : endpoints::list(flow)) out.push_back({utf8(e.id), utf8(e.name)});
    return out;
  }
  // Leaves name and id untouched when the index is out of range.
  static bool pick(const std::vector<YmsDeviceInfo>& all, int index, std::string& name, std::string& id) {
    if (index < 0 || index >= static_cast<int>(all.size())) return false;
    name = all[size_t(index)].deviceName;
    id = all[size_t(index)].deviceId;
    return true;
  }
  static bool getVolume(endpoints::Flow flow, int& volume) {
    endpoints::Endpoint e;
    if (!endpoints::defaultEndpoint(flow, 0, &e)) return false;
    volume = static_cast<int>(std::lround(e.masterScalar * 100));
    return true;
  }
  static bool setVolume(endpoints::Flow flow, unsigned volume) {
    endpoints::Endpoint e;
    // The unsigned type turns a negative argument into a huge value, so this one test refuses it
    // too. 35 becomes a scalar of 0.35.
    if (volume > 100 || !endpoints::defaultEndpoint(flow, 0, &e)) return false;
    return endpoints::setVolume(e.id, static_cast<float>(volume) / 100.0f);
  }
  void onEvent(const endpoints::DeviceEvent& e) {
    IAudioDeviceEventObserver* o;
    {
      std::lock_guard<std::mutex> l(_mu);
      // Copied so that the observer is called without _mu and may replace itself from within the
      // call.
      o = _observer;
    }
    if (!o) return;
    switch (e.kind) {
      case endpoints::DeviceEvent::Kind::kDevice:
        o->AudioDeviceEvent(e.type, utf8(e.text));
        break;
      case endpoints::DeviceEvent::Kind::kLevel:
        o->OnAudioLevelChangeEvent(e.speaker, e.level);
        break;
      case endpoints::DeviceEvent::Kind::kDefaultChanged:
        o->OnAudioDefaultDeviceEvent(e.speaker, utf8(e.text));
        break;
      case endpoints::DeviceEvent::Kind::kRenderError:
        break;  // the speaker sink reports it
    }
  }

  std::mutex _mu;
  IAudioDeviceEventObserver* _observer = nullptr;
  uint64_t _listener = 0;
};

}  // namespace

int PlayerAudioSink::pullAudio(int16_t* out, int frames, int channels, int sampleRate) {
  // Without a callback it reports no frames, which the speaker mix treats as silence.
  return callback ? callback(out, frames, channels, sampleRate) : 0;
}

// Zero or negative values keep the current setting, so one of the two can be changed alone.
void YmsAudioRecordSrc::setAudioParam(int sampleRate, int channels) {
  if (sampleRate > 0) _sampleRate = sampleRate;
  if (channels > 0) _channels = channels;
}
bool YmsAudioRecordSrc::start() {
  _running = true;
  return true;
}
void YmsAudioRecordSrc::stop() { _running = false; }
void YmsAudioRecordSrc::onAudioFrame(const std::shared_ptr<MediaFrame>& frame) {
  // Frames that arrive while stopped are dropped, not queued.
  if (!_running || !frame || !callback) return;
  // Passes the length in bytes and the frame's own format, which may differ from what
  // setAudioParam was given.
  callback(frame->data(), static_cast<int>(frame->size), frame->channels, frame->sample_rate);
}

std::shared_ptr<IYmsDeviceManager> createDeviceManager() { return std::make_shared<DeviceManager>(); }

int ymsDevicesRunning() { return g_running.load(); }
// Only ever grows; stopping a device before destroying it keeps it from being counted.
int ymsDevicesDestroyedRunning() { return g_destroyedRunning.load(); }

}  // namespace yms_core
