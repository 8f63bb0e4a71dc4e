/*
 * Stands in for the engine's source manager by turning script text into stored device lists,
 * results and events, and replaying them through callbacks. The script is parsed once, during
 * construction; device queries then answer at once from the parsed lists, while results go through
 * a task queue served by a single worker thread. Sources handed out keep a raw pointer back to
 * their manager and share its recorder and queue, so they must not be used after it is destroyed.
 * Observers need to be registered before the init result has been handled, because events are
 * raised straight after it and are not kept for later.
 */
#pragma once

// A source manager for doubles and tests of the engine: made without a script
// it answers every operation with nothing (no devices, no sources, no init or
// release result). A test derives from it and overrides the few operations it
// scripts, or gives it a script (the engine double's manager always has one,
// from YMS_ENGINE_DOUBLE_MANAGER, empty when that is unset: init then answers
// (0, "success") and release (0, "realse sdk success"), as the engine does):
//   items separated by ';'
//   cams=<id>:<name>|...   mics=...   spks=...   the device lists
//   volume=<n>                                  the default speaker volume
//   init=<code>:<text>     release=<code>:<text> the results reported
//   event=<kind>:<a>:<b>   raised, in order, right after the init result:
//       level:<0 mic|1 speaker>:<level>  device:<code>:<text>
//       default:<0|1>:<id>  miclist:<id>=<name>,...  camera:<value>
// Results and events arrive on the manager's own thread, as from the core.
// Sources made by a scripted manager record their calls and answer start
// with (0, "success") and a camera stop with its callback.

#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "yms/iyms_engine.h"
#include "yms_core/yms_device.h"

namespace yms {

class DoubleManager : public IYmsAVSourceManager {
 public:
  using Recorder = std::function<void(const std::vector<std::string>&)>;

  // The items of a script, as the doubles read them.
  static std::vector<std::string> split(const std::string& text, char sep) {
    // Empty text gives no items, and an empty piece between two separators is kept, but a
    // separator at the end adds nothing: "a;;b;" gives "a", "" and "b".
    std::vector<std::string> out;
    std::string item;
    std::istringstream in(text);
    while (std::getline(in, item, sep)) out.push_back(item);
    return out;
  }

  DoubleManager() = default;
  DoubleManager(std::string script, Recorder recorder)
      : scripted_(true), script_(std::move(script)), record_(std::move(recorder)) {
    parse();
  }
  // Tasks already queued still run before the join returns, so whatever their callbacks use must
  // live until then. The last owner must not let go of the manager inside such a callback, since a
  // thread cannot join itself.
  ~DoubleManager() override {
    {
      // The flag changes under the lock so that the worker cannot test its wait condition, miss
      // the change and then sleep through the notification.
      std::lock_guard<std::mutex> l(lock_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (worker_.joinable()) worker_.join();
  }

  void init(EventHandler handler, EventHandler) override {
    note({"manager.init"});
    if (!scripted_) return;
    // The result and all events form one task, so no other queued answer can come between them.
    // The handler is copied into the task because it runs after this call has returned.
    post([this, handler] {
      if (handler) handler(initCode_, initText_);
      for (const auto& e : events_) raise(e);
    });
  }
  void setEvent(EventHandler) override {}
  void release(EventHandler handler) override {
    note({"manager.release"});
    if (!scripted_) return;
    post([this, handler] {
      if (handler) handler(releaseCode_, releaseText_);
    });
  }
  bool setup(std::string json) override {
    note({"manager.setup", json});
    return true;
  }
  int getCamTotal() override { return static_cast<int>(cams_.size()); }
  // Calls with an index are recorded through at(), while the totals and the full lists are
  // answered without a record.
  bool getCamName(int index, std::string& name, std::string& id) override { return at(cams_, "getCamName", index, name, id); }
  bool getAllCamInfo(std::list<yms_core::YmsDeviceInfo>& info) override { return all(cams_, info); }
  int getMicTotal() override { return static_cast<int>(mics_.size()); }
  bool getMicName(int index, std::string& name, std::string& id) override { return at(mics_, "getMicName", index, name, id); }
  bool getAllMicInfo(std::list<yms_core::YmsDeviceInfo>& info) override { return all(mics_, info); }
  void getAllMicInfoAsync() override {}
  bool getDefaultMicVolumn(int&) override { return false; }
  bool setDefaultMicVolumn(unsigned) override { return false; }
  int getSpkTotal() override { return static_cast<int>(spks_.size()); }
  bool getSpkName(int index, std::string& name, std::string& id) override { return at(spks_, "getSpkName", index, name, id); }
  bool getAllSpkInfo(std::list<yms_core::YmsDeviceInfo>& info) override { return all(spks_, info); }
  // A negative stored volume means none is known, and the caller's variable is then left as it
  // was. A script with volume=0 counts as known and gives 0.
  bool getDefaultSpkVolumn(int& volume) override {
    if (volume_ < 0) return false;
    volume = volume_;
    return true;
  }
  bool setDefaultSpkVolumn(unsigned volume) override {
    note({"manager.setDefaultSpkVolumn", std::to_string(volume)});
    // The attempt is already recorded when it is refused. 100 is accepted and can be read back
    // through getDefaultSpkVolumn; 101 is refused and the old value stays.
    if (!scripted_ || volume > 100) return false;
    volume_ = static_cast<int>(volume);
    return true;
  }
  bool setDefaultSpkMute(bool) override { return false; }
  std::shared_ptr<IYmsVideoSource> getCameraSource(std::string id) override {
    note({"manager.getCameraSource", id});
    if (!scripted_) return nullptr;
    // Each call makes a new source, and the id appears only in the record: it is not checked
    // against the device list.
    return std::make_shared<Video>(this, id);
  }
  std::shared_ptr<IYmsAudioSource> getMicSource(std::string id, bool aec) override {
    note({"manager.getMicSource", id, aec ? "true" : "false"});
    if (!scripted_) return nullptr;
    return std::make_shared<Audio>(this, id);
  }
  bool changeCamSource(std::shared_ptr<IYmsVideoSource> source, std::string id) override {
    note({"manager.changeCamSource", source ? "source" : "null", id});
    // Any non-null source is accepted and left unchanged; the answer depends only on the script
    // and the pointer.
    return scripted_ && source != nullptr;
  }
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
  void setAudioDeviceEventObserver(yms_core::IAudioDeviceEventObserver* observer) override {
    std::lock_guard<std::mutex> l(lock_);
    audioObserver_ = observer;
  }
  void setCameraSourceEventObserver(ICameraSourceEventObserver* observer) override {
    std::lock_guard<std::mutex> l(lock_);
    cameraObserver_ = observer;
  }

 private:
  using Devices = std::vector<std::pair<std::string, std::string>>;

  // A scripted source: records its calls, answers on the manager's thread.
  template <class Base>
  class Source : public Base {
   public:
    // The kind is both the prefix of recorded calls, as in "camera.start", and what stop() tests
    // to decide whether to answer.
    Source(DoubleManager* manager, std::string kind) : manager_(manager), kind_(std::move(kind)) {}
    bool start(std::function<void(int, std::string)> done) override {
      manager_->note({kind_ + ".start"});
      manager_->post([done] {
        if (done) done(0, "success");
      });
      return true;
    }
    bool setup(std::string json) override {
      manager_->note({kind_ + ".setup", json});
      return true;
    }
    void stop(std::function<void()> done) override {
      manager_->note({kind_ + ".stop"});
      // A microphone stop is recorded but its callback is never called, so a caller must not wait
      // for it.
      if (kind_ == "camera")
        manager_->post([done] {
          if (done) done();
        });
    }

   protected:
    DoubleManager* manager_;
    std::string kind_;
  };
  class Video : public Source<IYmsVideoSource> {
   public:
    Video(DoubleManager* m, const std::string&) : Source(m, "camera") {}
    void addVideoConsumer(yms_core::VideoConsumer*) override {}
    void removeVideoConsumer(yms_core::VideoConsumer*) override {}
  };
  class Audio : public Source<IYmsAudioSource> {
   public:
    Audio(DoubleManager* m, const std::string&) : Source(m, "microphone") {}
    bool EnableAGC(bool on) override { return flag("EnableAGC", on); }
    bool EnableAEC(bool on) override { return flag("EnableAEC", on); }
    bool EnableNS(bool on) override { return flag("EnableNS", on); }
    void addAudioConsumer(yms_core::AudioConsumer*) override { manager_->note({"microphone.addAudioConsumer"}); }
    void rmoveAudioConsumer(yms_core::AudioConsumer*) override { manager_->note({"microphone.rmoveAudioConsumer"}); }

   private:
    // Records the requested setting and answers false whether it is being switched on or off.
    bool flag(const char* name, bool on) {
      manager_->note({std::string("microphone.") + name, on ? "true" : "false"});
      return false;
    }
  };

  static Devices devices(const std::string& text) {
    Devices out;
    for (const std::string& d : split(text, '|')) {
      // Only the first colon separates, so a name may contain more: "1:USB:Left" gives id "1" and
      // name "USB:Left". An entry without a colon is dropped.
      size_t colon = d.find(':');
      if (colon != std::string::npos) out.emplace_back(d.substr(0, colon), d.substr(colon + 1));
    }
    return out;
  }
  static void codeAndText(const std::string& value, int& code, std::string& text) {
    // "5:no device" gives 5 and "no device". With no colon the whole value is read as the code and
    // the text becomes empty, replacing the default text. A code that is not a number reads as 0.
    size_t colon = value.find(':');
    code = atoi(value.substr(0, colon).c_str());
    text = colon == std::string::npos ? std::string() : value.substr(colon + 1);
  }
  void parse() {
    for (const std::string& item : split(script_, ';')) {
      // Splitting at the first equals sign leaves later ones in the value, which miclist events
      // need for their id=name pairs. Items without one, and unknown keys, are skipped.
      size_t eq = item.find('=');
      if (eq == std::string::npos) continue;
      std::string key = item.substr(0, eq), value = item.substr(eq + 1);
      // A repeated key replaces the earlier value, except for event, where each item is added to
      // the list in script order.
      if (key == "cams") cams_ = devices(value);
      else if (key == "mics") mics_ = devices(value);
      else if (key == "spks") spks_ = devices(value);
      else if (key == "volume") volume_ = atoi(value.c_str());
      else if (key == "init") codeAndText(value, initCode_, initText_);
      else if (key == "release") codeAndText(value, releaseCode_, releaseText_);
      else if (key == "event") events_.push_back(value);
    }
  }
  // The pairs hold the id first, though the callers pass the name first. With cams=0:Front|1:Desk,
  // index 1 gives id "1" and name "Desk"; index 2 returns false and leaves both outputs untouched.
  bool at(const Devices& list, const char* op, int index, std::string& name, std::string& id) {
    note({std::string("manager.") + op, std::to_string(index)});
    if (index < 0 || index >= static_cast<int>(list.size())) return false;
    id = list[static_cast<size_t>(index)].first;
    name = list[static_cast<size_t>(index)].second;
    return true;
  }
  static bool all(const Devices& list, std::list<yms_core::YmsDeviceInfo>& info) {
    // Entries are appended, so whatever the caller's list already held stays in it. An empty
    // device list still returns true.
    for (const auto& d : list) info.push_back({d.first, d.second});
    return true;
  }
  void raise(const std::string& event) {
    std::vector<std::string> f = split(event, ':');
    // Guarantees that f[0] to f[2] exist: "camera:3" becomes "camera", "3" and "". Fields past the
    // third are dropped, so an event's text ends at its next colon.
    f.resize(3);
    yms_core::IAudioDeviceEventObserver* audio;
    ICameraSourceEventObserver* camera;
    {
      // The pointers are copied under the lock and called after it is freed, so an observer can
      // register or clear observers from its callback without a deadlock. An observer must stay
      // alive until any call in progress has ended.
      std::lock_guard<std::mutex> l(lock_);
      audio = audioObserver_;
      camera = cameraObserver_;
    }
    if (f[0] == "camera") {
      if (camera) camera->onCameraSourceEvent(atoi(f[1].c_str()), "");
      return;
    }
    if (!audio) return;
    // "level:1:0.4" reports true for the speaker and a level of 0.4; any second field other than
    // "0" counts as true.
    if (f[0] == "level") audio->OnAudioLevelChangeEvent(f[1] != "0", atof(f[2].c_str()));
    else if (f[0] == "device") audio->AudioDeviceEvent(atoi(f[1].c_str()), f[2]);
    else if (f[0] == "default") audio->OnAudioDefaultDeviceEvent(f[1] != "0", f[2]);
    else if (f[0] == "miclist") {
      std::list<yms_core::YmsDeviceInfo> list;
      // "miclist:a=Desk,b=Head" gives two devices, a and b; a piece without an equals sign is left
      // out.
      for (const std::string& d : split(f[1], ',')) {
        size_t eq = d.find('=');
        if (eq != std::string::npos) list.push_back({d.substr(0, eq), d.substr(eq + 1)});
      }
      audio->OnGetMicInfoCallback(list);
    }
  }
  // Runs on the calling thread and without the lock, so records follow the order of the calls, not
  // of their answers.
  void note(const std::vector<std::string>& call) {
    if (record_) record_(call);
  }
  void post(std::function<void()> task) {
    std::lock_guard<std::mutex> l(lock_);
    // Once destruction has begun new tasks are dropped, and their callbacks never run.
    if (stopping_) return;
    tasks_.push_back(std::move(task));
    // The thread starts with the first task, so a manager that posts nothing never has one.
    if (!worker_.joinable()) worker_ = std::thread([this] { run(); });
    wake_.notify_all();
  }
  void run() {
    std::unique_lock<std::mutex> l(lock_);
    for (;;) {
      wake_.wait(l, [this] { return stopping_ || !tasks_.empty(); });
      // The wait ends with an empty queue only when stopping, so this exit is reached after the
      // remaining tasks have run.
      if (tasks_.empty()) return;
      std::function<void()> task = std::move(tasks_.front());
      tasks_.pop_front();
      // The task runs unlocked because its callback may call post() or set an observer, and both
      // take this same lock.
      l.unlock();
      task();
      l.lock();
    }
  }

  bool scripted_ = false;
  std::string script_;
  Recorder record_;
  Devices cams_, mics_, spks_;
  int volume_ = -1;
  int initCode_ = 0, releaseCode_ = 0;
  std::string initText_ = "success", releaseText_ = "realse sdk success";
  std::vector<std::string> events_;
  // Guards the task queue, the stopping flag and the two observer pointers.
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  std::thread worker_;
  bool stopping_ = false;
  // Observers are not owned here; null means that matching events are silently skipped.
  yms_core::IAudioDeviceEventObserver* audioObserver_ = nullptr;
  ICameraSourceEventObserver* cameraObserver_ = nullptr;
};

}  // namespace yms
