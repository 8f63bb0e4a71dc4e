// Media engine double: the media core's entry points as the live-room plug-ins link
// them, over a scriptable engine with its own work and event threads.
#include <atomic>
#include <condition_variable>
#include <future>
#include <memory>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <sstream>

#include <lame/lame.h>
#include <pthread.h>

#include <cmath>

#include "IYaloMediaEngine.h"
#include "media_engine_double/control.h"
#include "media_utils.h"

// The double has no settings file: every new room configuration takes the built-in
// service addresses.
std::string Utils::readConfigString(const char*, bool) { return std::string(); }

namespace media_engine_double {
namespace {

// One thread running posted tasks in order.
class TaskThread {
public:
    // The lambda runs on the new thread as soon as thread_ is initialised, so every other member
    // must already be built by then.
    TaskThread() : thread_([this] { run(); }) {}
    std::thread::id id() const { return thread_.get_id(); }
    // May be called from any thread, the task thread included; a task posted from inside a task
    // runs after those already queued. The order of posting is the order of running, which the
    // stop-then-answer pairs below rely on.
    void post(std::function<void()> task) {
        std::lock_guard<std::mutex> lock(mutex_);
        tasks_.push_back(std::move(task));
        cv_.notify_all();
    }
    // Waits until everything posted before the call has run (not from the thread itself).
    void flush() {
        // The task thread cannot wait for its own queue, since the marker below would run only
        // after this call returned. Such a call comes back at once without waiting.
        if (std::this_thread::get_id() == id()) return;
        std::mutex m;
        std::condition_variable done;
        bool ran = false;
        // The marker goes to the end of the queue, so when it runs all earlier tasks have
        // finished. It refers to locals of this call, which is sound because flush() does not
        // return before the marker has set ran.
        post([&] {
            // Notifying while m is held keeps the waiter from waking, returning and destroying the
            // condition variable in the middle of notify_all().
            std::lock_guard<std::mutex> lock(m);
            ran = true;
            done.notify_all();
        });
        std::unique_lock<std::mutex> lock(m);
        done.wait(lock, [&] { return ran; });
    }

private:
    // Loops for the life of the process; there is no stop request, so a TaskThread object must not
    // be destroyed. The accessors below create theirs with new and keep them.
    void run() {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                cv_.wait(lock, [this] { return !tasks_.empty(); });
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            // Runs with the queue unlocked, so a task may post further tasks and other threads can
            // queue work while it runs.
            task();
        }
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> tasks_;
    // Must stay the last member: members are initialised in declaration order, and run() uses the
    // mutex, the condition variable and the queue straight away.
    std::thread thread_;
};

// The scripted answer of one operation. The code and message replace the engine's own even when
// how is kDefault: a default script for stopRecordAudio turns its usual -1 into 0 with "success".
struct Script {
    Answer how = Answer::kDefault;
    int code = 0;
    std::string message = "success";
};

// Everything the engine methods and the control functions share, guarded by lock. The mutex is not
// recursive, so no callback may be run and no function that takes the lock may be called while it
// is held.
struct State {
    std::mutex lock;
    // Notified when a call is recorded and when a completion is held; waitForCalls and waitForHeld
    // both sleep on it and check their own condition again.
    std::condition_variable changed;
    std::vector<Call> calls;
    std::map<std::string, Script> scripts;
    // Per operation, oldest first: complete() appends at the back and takeHeld() removes from the
    // front.
    std::map<std::string, std::deque<Completion>> held;
    bool haveConfig = false;
    yalo::RoomConfig config;
    bool started = false;
    // Only chooses the message of the next startPreview; it has no effect on frame delivery.
    bool previewOpen = false;
    // Synchronous answers.
    bool volumeOk = true;
    int volume = 50;
    yalo::CodeCallback volumeCallback;
    bool localStatistics = true;
    bool remoteStatistics = false;
    int sideInfoId = 1;
    bool noVideoImageOk = true;
    std::vector<unsigned char> noVideoImage;
};

// Copies a default-constructed Statistics, so a test can compare what it received with the same
// struct's defaults instead of repeating the figures.
void fillStatistics(yalo::StreamStatistics& out) {
    Statistics s;
    out.pktLost = s.pktLost;
    out.rtt = s.rtt;
    out.fps = s.fps;
    out.videoBitrate = s.videoBitrate;
    out.audioBitrate = s.audioBitrate;
    out.quality = s.quality;
    out.videoBreakRate = s.videoBreakRate;
    out.audioVol = s.audioVol;
    out.reportEnabled = s.reportEnabled;
}

// Lives until the process ends: its threads are parked on their queues then.
State& state() {
    static State* s = new State();
    return *s;
}
// Created on first use and kept on purpose: destroying a std::thread that is still joinable would
// end the process through std::terminate.
TaskThread& workThreadObject() {
    static TaskThread* t = new TaskThread();
    return *t;
}
TaskThread& eventThreadObject() {
    static TaskThread* t = new TaskThread();
    return *t;
}

std::string text(const std::string& v) { return v; }
// A null C string is recorded as "(null)", because building a std::string from a null pointer is
// undefined.
std::string text(const char* v) { return v ? std::string(v) : std::string("(null)"); }
std::string text(bool v) { return v ? "true" : "false"; }
// Pointers are recorded only as present or absent, since addresses differ from run to run. Callers
// cast to const void* first: a plain void* would match the template below better and print the
// address.
std::string text(const void* v) { return v ? "ptr" : "null"; }
// Numbers and whatever else has an output operator, for example 640 as "640". The plain overloads
// above win for strings and bool, so a flag reads "true" and not "1".
template <typename T>
std::string text(const T& v) {
    std::ostringstream out;
    out << v;
    return out.str();
}

// Turns the arguments into texts in their order and stores them with the calling thread's id. The
// engine methods call it before they answer, so a completion that looks at calls() finds its own
// call there.
template <typename... A>
void record(const char* name, const A&... args) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.lock);
    s.calls.push_back(Call{name, {text(args)...}, std::this_thread::get_id()});
    s.changed.notify_all();
}

// Answers a completion as scripted; fallback is the engine's own (code, message).
void complete(const std::string& op, Answer usual, Completion fn, int code = 0, std::string message = "success",
              std::string streamId = std::string()) {
    State& s = state();
    Answer how;
    {
        // The script is looked up when the operation is called, not when its answer runs; a later
        // script() does not change an answer already queued.
        std::lock_guard<std::mutex> lock(s.lock);
        auto it = s.scripts.find(op);
        if (it != s.scripts.end()) {
            // A script overrides all three parts. With initSdk scripted as (kDefault, 0,
            // "success"), a second start on a started engine is answered 0 instead of -1002.
            how = it->second.how;
            code = it->second.code;
            message = it->second.message;
        } else {
            how = Answer::kDefault;
        }
        if (how == Answer::kHold) {
            // Only the function is kept: the scripted code and message and the stream id are
            // dropped, because whoever takes the completion passes its own values.
            s.held[op].push_back(std::move(fn));
            s.changed.notify_all();
            return;
        }
    }
    // Resolved after the hold check, and also when a script asks for kDefault, so such a script
    // changes the code and message but keeps the operation's usual thread.
    if (how == Answer::kDefault) how = usual;
    // Built and run after the state lock is released. The completions of starts and releases take
    // that lock themselves, and a client callback may call the engine again, so a synchronous
    // answer under the lock would deadlock.
    auto task = [fn = std::move(fn), code, message, streamId] { fn(code, message, streamId); };
    if (how == Answer::kSynchronous) task();
    else if (how == Answer::kWorkThread) workThreadObject().post(task);
    else eventThreadObject().post(task);
}

// The wrap functions bring the engine's callback types to the one Completion form and drop the
// values a type does not take. An empty callback is accepted and its answer does nothing.
Completion wrap(yalo::ResultCallback cb) {
    return [cb](int code, const std::string& message, const std::string&) {
        if (cb) cb(code, message);
    };
}
Completion wrap(yalo::StreamResultCallback cb) {
    return [cb](int code, const std::string& message, const std::string& streamId) {
        if (cb) cb(code, message, streamId);
    };
}
Completion wrapCode(yalo::CodeCallback cb) {
    return [cb](int code, const std::string&, const std::string&) {
        if (cb) cb(code);
    };
}

// A start's completion marks the engine started when it answers 0.
Completion starting(yalo::ResultCallback cb) {
    // The flag changes when the completion runs, not when the start is called: while a start is
    // held or queued, started() stays false. A non-zero code leaves the flag as it was.
    return [cb](int code, const std::string& message, const std::string&) {
        if (code == 0) {
            // The inner block frees the lock before the callback runs, so the callback already
            // sees the engine as started and may call back into it.
            std::lock_guard<std::mutex> lock(state().lock);
            state().started = true;
        }
        if (cb) cb(code, message);
    };
}
// The counterpart of starting(): an answer of 0 marks the engine not started, while a scripted
// failure leaves it started, so the release can be tried again.
Completion releasing(yalo::ResultCallback cb) {
    return [cb](int code, const std::string& message, const std::string&) {
        if (code == 0) {
            std::lock_guard<std::mutex> lock(state().lock);
            state().started = false;
        }
        if (cb) cb(code, message);
    };
}

// Called by both init methods before the outcome is decided, so a start that is refused or held
// also replaces the kept configuration. The deliver functions take their interfaces from this
// copy.
void keepConfig(const yalo::RoomConfig& config) {
    std::lock_guard<std::mutex> lock(state().lock);
    state().config = config;
    state().haveConfig = true;
}

bool isStarted() {
    std::lock_guard<std::mutex> lock(state().lock);
    return state().started;
}

// ---- The listener's capture and the sound-level monitor ----
struct Capture {
    std::mutex lock;  // over thread, blocks
    std::thread thread;
    // Atomic because the capture loop and listenerRunning() read it without the lock.
    std::atomic<bool> run{false};
    std::atomic<int> code{0};
    std::vector<std::string> blocks;
    std::condition_variable grew;
};
Capture& capture() {
    static Capture* c = new Capture();
    return *c;
}
// Returns once the capture thread has ended, or at once when there is none. The loop looks at run
// once per block, so this can take about one block's time (46 ms) plus a callback in progress.
void stopCapture() {
    Capture& c = capture();
    std::thread t;
    {
        std::lock_guard<std::mutex> lock(c.lock);
        c.run = false;
        // The thread is moved out under the lock and joined outside it. The capture thread takes
        // the same lock to store a block, so joining with the lock held could wait for ever.
        t = std::move(c.thread);
    }
    if (t.joinable()) t.join();
}
// Ends a running capture first, then clears the list, so the blocks seen afterwards belong to the
// new capture alone. Rate and channels are only passed on to the callback; the encoder settings
// stay fixed.
void startCapture(yalo::AudioDataCallback cb, int rate, int channels) {
    stopCapture();
    Capture& c = capture();
    std::lock_guard<std::mutex> lock(c.lock);
    c.blocks.clear();
    // Set before the thread exists, or its first look at run could end the loop at once.
    c.run = true;
    c.thread = std::thread([cb, rate, channels] {
        pthread_setname_np(pthread_self(), "medcapture");
        Capture& c = capture();
        lame_t lame = lame_init();
        lame_set_in_samplerate(lame, 44100);
        lame_set_out_samplerate(lame, 44100);
        lame_set_num_channels(lame, 1);
        lame_set_mode(lame, MONO);
        lame_set_brate(lame, 64);
        lame_set_bWriteVbrTag(lame, 0);
        lame_init_params(lame);
        constexpr int kSamples = 2048;
        std::vector<short> pcm(kSamples);
        // Large enough for one call: LAME's worst case for 2048 samples is 1.25 * 2048 + 7200 =
        // 9760 bytes.
        std::vector<unsigned char> mp3(10272);
        // Counts on across blocks, so the sine continues without a jump in phase where two blocks
        // meet.
        long sample = 0;
        auto next = std::chrono::steady_clock::now();
        while (c.run) {
            for (int i = 0; i < kSamples; ++i, ++sample)
                pcm[i] = static_cast<short>(8000.0 * std::sin(2.0 * M_PI * 440.0 * double(sample) / 44100.0));
            // The same buffer is given for left and right, as the encoder is set to mono.
            int n = lame_encode_buffer(lame, pcm.data(), pcm.data(), kSamples, mp3.data(), int(mp3.size()));
            // LAME gathers samples into frames, so a call can return 0 bytes, and a negative value
            // is an error. Neither reaches the callback or the list, so there can be fewer blocks
            // than turns of the loop.
            if (n > 0) {
                std::string block(reinterpret_cast<const char*>(mp3.data()), size_t(n));
                // The block counts as captured once the callback has had it, so a
                // test that waits for n blocks knows the listener holds all n.
                if (cb) cb(c.code, rate, channels, &block[0], n);
                {
                    std::lock_guard<std::mutex> lock(c.lock);
                    c.blocks.push_back(block);
                }
                c.grew.notify_all();
            }
            // 2048 * 1000000 / 44100 gives 46439 microseconds per block. The deadline advances
            // from the previous deadline and not from the current time, so encoding and callback
            // time do not add up to a drift; after a slow callback the loop catches up without
            // sleeping.
            next += std::chrono::microseconds(kSamples * 1000000LL / 44100);
            std::this_thread::sleep_until(next);
        }
        // Frees the encoder without flushing it, so samples still gathered inside LAME are not
        // delivered as a last block.
        lame_close(lame);
    });
}

struct Monitor {
    std::mutex lock;
    std::thread thread;
    std::atomic<bool> run{false};
    // Goes back to 0 only in reset(), so it counts on when the monitor is stopped and started
    // again.
    std::atomic<size_t> reports{0};
};
Monitor& monitor() {
    static Monitor* m = new Monitor();
    return *m;
}
// Same pattern as stopCapture(). The sleeping thread is not woken early, so the join can take up
// to one cycle.
void stopMonitor() {
    Monitor& m = monitor();
    std::thread t;
    {
        std::lock_guard<std::mutex> lock(m.lock);
        m.run = false;
        t = std::move(m.thread);
    }
    if (t.joinable()) t.join();
}
void startMonitor(yalo::SoundLevelCallback cb, int cycle) {
    stopMonitor();
    // Comes after stopMonitor(), so a start with a cycle of 0 or less still ends the monitor that
    // was running.
    if (cycle <= 0) return;
    Monitor& m = monitor();
    std::lock_guard<std::mutex> lock(m.lock);
    m.run = true;
    m.thread = std::thread([cb, cycle] {
        pthread_setname_np(pthread_self(), "medmonitor");
        Monitor& m = monitor();
        int level = 0;
        auto next = std::chrono::steady_clock::now();
        while (m.run) {
            // The deadline is moved before the sleep, so the first report comes one full cycle
            // after the start, not at once.
            next += std::chrono::milliseconds(cycle);
            std::this_thread::sleep_until(next);
            // Looks again after the sleep, so a stop requested meanwhile ends the thread without
            // one more report.
            if (!m.run) break;
            cb(0, level);
            // Counted after the callback has returned: a test that reads n reports knows the
            // callback finished n times.
            ++m.reports;
            // The levels run 0, 10, 20 up to 90 and then 0 again.
            level = (level + 10) % 100;
        }
    });
}

// The methods share one pattern: record the call, then answer through complete() with the
// operation's usual thread, code and message, or return a fixed or scripted value. The object has
// no data of its own; what must last between calls is in state(), capture() and monitor().
class DoubleEngine : public yalo::IYaloMediaEngine {
public:
    void initSdk(std::string appId, std::string token, uint64_t uId, std::string roomId, yalo::UserRole role,
                 yalo::RoomConfig& config, yalo::ResultCallback callback, std::string uploadPath,
                 std::string recordPath) override {
        record("initSdk", appId, token, uId, roomId, static_cast<int>(role), uploadPath, recordPath);
        keepConfig(config);
        // A second start is answered through wrap(), not starting(), so the refusal leaves the
        // started flag alone. The check uses the state at the time of the call.
        if (isStarted()) complete("initSdk", Answer::kEventThread, wrap(callback), -1002, "has init");
        else complete("initSdk", Answer::kEventThread, starting(callback));
    }
    void releaseSdk(yalo::ResultCallback callback) override {
        record("releaseSdk");
        // Releasing an engine that is not started also answers 0, with a different message;
        // releaseDeviceSdk answers the same situation with -5002.
        if (isStarted()) complete("releaseSdk", Answer::kEventThread, releasing(callback));
        else complete("releaseSdk", Answer::kEventThread, releasing(callback), 0, "release sdk ,but sdk has not init");
    }
    void publishRTC(yalo::ResultCallback cb, yalo::StreamMode mode, std::string streamId, bool forward,
                    bool force) override {
        record("publishRTC", static_cast<int>(mode), streamId, forward, force);
        complete("publishRTC", Answer::kEventThread, wrap(cb));
    }
    void unPublishRTC(yalo::ResultCallback cb) override {
        record("unPublishRTC");
        complete("unPublishRTC", Answer::kEventThread, wrap(cb));
    }
    void publishKamo(bool v) override { record("publishKamo", v); }
    void unPublishKamo(bool v) override { record("unPublishKamo", v); }
    // The return value is true whatever the completion is scripted to answer; a failure reaches
    // the client through the callback alone.
    bool publishRTMP_Url(const char* url, yalo::ResultCallback cb) override {
        record("publishRTMP_Url", url);
        complete("publishRTMP_Url", Answer::kEventThread, wrap(cb));
        return true;
    }
    void publishRTMP(yalo::ResultCallback cb) override {
        record("publishRTMP");
        complete("publishRTMP", Answer::kEventThread, wrap(cb));
    }
    bool publishRTMPS(std::list<yalo::RtmpPublishConfig> targets, yalo::ResultCallback cb) override {
        // Only the number of targets is recorded, not their contents.
        record("publishRTMPS", targets.size());
        complete("publishRTMPS", Answer::kEventThread, wrap(cb));
        return true;
    }
    void unPublishRTMP(yalo::ResultCallback cb) override {
        record("unPublishRTMP");
        complete("unPublishRTMP", Answer::kEventThread, wrap(cb));
    }
    void unPublishAllStream(yalo::ResultCallback cb) override {
        record("unPublishAllStream");
        complete("unPublishAllStream", Answer::kEventThread, wrap(cb));
    }
    void subscribeStream(std::string uId, void* canvas, yalo::StreamResultCallback cb, yalo::StreamMode mode,
                         std::string sessId, yalo::UserRole role, yalo::RtmpPublishConfig::RTMP_QUALITY q) override {
        record("subscribeStream", uId, static_cast<const void*>(canvas), static_cast<int>(mode), sessId,
               static_cast<int>(role), static_cast<int>(q));
        // The user id comes back as the completion's stream id, so a client can tell which
        // subscription was answered.
        complete("subscribeStream", Answer::kEventThread, wrap(cb), 0, "success", uId);
    }
    bool subscribeRTMP(std::string uId, const char* url, void* canvas, yalo::StreamResultCallback cb) override {
        record("subscribeRTMP", uId, url, static_cast<const void*>(canvas));
        complete("subscribeRTMP", Answer::kEventThread, wrap(cb), 0, "success", uId);
        return true;
    }
    void unSubscribeStream(std::string uId, std::string sessId) override { record("unSubscribeStream", uId, sessId); }
    void subscribeKamo(std::string uId, bool a, bool b, void*) override { record("subscribeKamo", uId, a, b); }
    void unSubscribeKamo(std::string uId) override { record("unSubscribeKamo", uId); }
    void muteLocalVideo(bool m) override { record("muteLocalVideo", m); }
    void muteLocalAudio(bool m) override { record("muteLocalAudio", m); }
    void muteRemoteVideo(std::string uId, bool m) override { record("muteRemoteVideo", uId, m); }
    void muteRemoteAudio(std::string uId, bool m) override { record("muteRemoteAudio", uId, m); }
    void muteAllRemoteVideo(bool m) override { record("muteAllRemoteVideo", m); }
    void muteAllRemoteAudio(bool m) override { record("muteAllRemoteAudio", m); }
    std::string startVideoTalk(std::string uId, void*, yalo::StreamResultCallback cb) override {
        record("startVideoTalk", uId);
        complete("startVideoTalk", Answer::kEventThread, wrap(cb), 0, "success", uId);
        // The session id is the same fixed text for each talk and is returned whether or not the
        // completion has run.
        return "session";
    }
    void stopVideoTalk(std::string sessId, std::string uId) override { record("stopVideoTalk", sessId, uId); }
    std::string startVideoTalk(std::string uId, yalo::StreamResultCallback cb) override {
        // Forwards to the overload with a canvas, so the call is recorded once, under the same
        // name.
        return startVideoTalk(uId, nullptr, cb);
    }
    void stopVideoTalkWithoutUnSubscribe(std::string sessId, std::string uId) override {
        record("stopVideoTalkWithoutUnSubscribe", sessId, uId);
    }
    void acceptVideoTalk(std::string sessId, yalo::ResultCallback cb) override {
        record("acceptVideoTalk", sessId);
        complete("acceptVideoTalk", Answer::kEventThread, wrap(cb));
    }
    void rejectVideoTalk(std::string sessId) override { record("rejectVideoTalk", sessId); }
    void endVideoTalk(std::string sessId) override { record("endVideoTalk", sessId); }
    void ResetVideoSize(yalo::ResultCallback cb, int w, int h) override {
        record("ResetVideoSize", w, h);
        complete("ResetVideoSize", Answer::kEventThread, wrap(cb));
    }
    void RecoverVideoCustomsize(yalo::ResultCallback cb) override {
        record("RecoverVideoCustomsize");
        complete("RecoverVideoCustomsize", Answer::kEventThread, wrap(cb));
    }
    void setPreviewRender(void* r) override { record("setPreviewRender", static_cast<const void*>(r)); }
    void SetAudioAndVideoSync(bool e) override { record("SetAudioAndVideoSync", e); }
    void startPreview(yalo::ResultCallback cb) override {
        record("startPreview");
        bool open;
        {
            std::lock_guard<std::mutex> lock(state().lock);
            // The flag is read and set in one locked step at the time of the call, whatever the
            // answer turns out to be. A second startPreview without a stop between them still
            // answers 0, but with "camera is already open".
            open = state().previewOpen;
            state().previewOpen = true;
        }
        complete("startPreview", Answer::kEventThread, wrap(cb), 0,
                 open ? "camera is already open" : "start preview success");
    }
    void stopPreview() override {
        record("stopPreview");
        std::lock_guard<std::mutex> lock(state().lock);
        state().previewOpen = false;
    }
    int sendMediaSideInfo(const unsigned char* data, int len, bool a, bool b) override {
        // The bytes are recorded with their length, so zero bytes inside them survive; null data
        // is recorded as an empty text.
        record("sendMediaSideInfo", std::string(reinterpret_cast<const char*>(data), data ? len : 0), a, b);
        std::lock_guard<std::mutex> lock(state().lock);
        return state().sideInfoId;
    }
    bool getLocalStreamStatistics(yalo::StreamStatistics& out) override {
        record("getLocalStreamStatistics");
        std::lock_guard<std::mutex> lock(state().lock);
        // On a false answer the caller's record is left untouched.
        if (state().localStatistics) fillStatistics(out);
        return state().localStatistics;
    }
    bool getRemoteStreamStatistics(std::string uId, yalo::StreamStatistics& out) override {
        record("getRemoteStreamStatistics", uId);
        std::lock_guard<std::mutex> lock(state().lock);
        if (state().remoteStatistics) fillStatistics(out);
        return state().remoteStatistics;
    }
    void switchCamera(std::string id) override { record("switchCamera", id); }
    void switchMic(std::string id) override { record("switchMic", id); }
    void switchSpeaker(std::string id) override { record("switchSpeaker", id); }
    void mixAudioFrameSpk(bool e) override { record("mixAudioFrameSpk", e); }
    std::string getVersion() override {
        record("getVersion");
        return "media-engine-double";
    }
    bool setNoVideoImage(char* pixels, int w, int h) override {
        record("setNoVideoImage", static_cast<const void*>(pixels), w, h);
        std::lock_guard<std::mutex> lock(state().lock);
        state().noVideoImage.clear();
        // Copies the pixels, four bytes each, so the caller may free its buffer after the call; a
        // 2 x 3 image gives 24 bytes. A null pointer or a size of 0 or less leaves the stored
        // image empty, and the scripted answer is returned either way.
        if (pixels && w > 0 && h > 0)
            state().noVideoImage.assign(pixels, pixels + static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
        return state().noVideoImageOk;
    }
    bool sendDefaultHeadImage(bool e) override {
        record("sendDefaultHeadImage", e);
        return true;
    }
    bool setMicRNNNoiseSuppress(bool e) override {
        record("setMicRNNNoiseSuppress", e);
        return true;
    }
    void registerFaceDetectedCallback(yalo::CodeCallback) override { record("registerFaceDetectedCallback"); }
    void setVideoFrame(int w, int h) override { record("setVideoFrame", w, h); }
    void initDeviceSdk(yalo::RoomConfig& config, yalo::ResultCallback cb, std::string uploadPath) override {
        record("initDeviceSdk", uploadPath);
        keepConfig(config);
        // initSdk and initDeviceSdk share one started flag, so this refusal also comes when the
        // engine was started through initSdk.
        if (isStarted()) complete("initDeviceSdk", Answer::kEventThread, wrap(cb), -5001, "DeviceSdk has inited");
        else complete("initDeviceSdk", Answer::kEventThread, starting(cb), 0, "initDeviceSdk success");
    }
    void releaseDeviceSdk(yalo::ResultCallback cb) override {
        record("releaseDeviceSdk");
        // On the other branch plain wrap() is used: nothing was started, so there is no flag to
        // clear.
        if (isStarted()) complete("releaseDeviceSdk", Answer::kEventThread, releasing(cb), 0, "");
        else complete("releaseDeviceSdk", Answer::kEventThread, wrap(cb), -5002, "release sdk ,but sdk has not init");
    }
    void startRecordAudio(bool test, std::string path, yalo::ResultCallback cb) override {
        record("startRecordAudio", test, path);
        complete("startRecordAudio", Answer::kWorkThread, wrap(cb), 0, "startRecordAudio success");
    }
    void stopRecordAudio(yalo::CodeCallback cb) override {
        record("stopRecordAudio");
        // Without a script the callback receives -1, so a test that needs a successful recording
        // scripts this operation with code 0.
        complete("stopRecordAudio", Answer::kWorkThread, wrapCode(cb), -1, "");
    }
    void changeMicMasterVolume(const char* guid, int vol) override { record("changeMicMasterVolume", guid, vol); }
    int getMicMasterVolume(const char* guid) override {
        record("getMicMasterVolume", guid);
        return 0;
    }
    void startPlayAudio(std::string path, bool repeat, yalo::ResultCallback cb) override {
        record("startPlayAudio", path, repeat);
        complete("startPlayAudio", Answer::kWorkThread, wrap(cb), 0, "startPlayAudio success");
    }
    void stopPlayAudio() override { record("stopPlayAudio"); }
    int startAudioListener(yalo::AudioDataCallback cb, int rate, int channels, int type) override {
        record("startAudioListener", rate, channels, type);
        // Only listener type 2 produces sound; other types are recorded and answered 0. The start
        // runs on the work thread, in order with queued stops, so the method returns before the
        // capture has begun.
        if (type == 2) workThreadObject().post([cb, rate, channels] { startCapture(cb, rate, channels); });
        return 0;
    }
    void stopAudioListener(yalo::CodeCallback cb) override {
        record("stopAudioListener");
        // Posted before the completion: when that also runs on the work thread, the capture thread
        // has ended before the callback is called. An answer scripted for another thread does not
        // have this order.
        workThreadObject().post([] { stopCapture(); });
        complete("stopAudioListener", Answer::kWorkThread, wrapCode(cb));
    }
    int startSoundLevelMonitor(yalo::SoundLevelCallback cb, int cycle) override {
        record("startSoundLevelMonitor", cycle);
        // Refused here because the monitor loop calls the callback without checking it.
        if (!cb) return -1;
        workThreadObject().post([cb, cycle] { startMonitor(cb, cycle); });
        return 0;
    }
    // The callback is not used; the caller learns of the stop by the return of this method.
    void stopSoundLevelMonitor(yalo::CodeCallback) override {
        record("stopSoundLevelMonitor");
        // Shared with the task, because on the work thread this method returns before the task has
        // run and the promise must still exist then.
        auto done = std::make_shared<std::promise<void>>();
        std::future<void> stopped = done->get_future();
        workThreadObject().post([done] {
            stopMonitor();
            done->set_value();
        });
        // Waiting on the work thread would block the very thread that has to run the stop; there
        // the monitor ends after this method has returned.
        if (std::this_thread::get_id() != workThreadObject().id()) stopped.wait();
    }
    void captureImage(yalo::ResultCallback cb, int w, int h) override {
        record("captureImage", w, h);
        complete("captureImage", Answer::kEventThread, wrap(cb));
    }
    void startLinkMic(std::string uId, yalo::StreamResultCallback cb) override {
        record("startLinkMic", uId);
        complete("startLinkMic", Answer::kEventThread, wrap(cb), 0, "success", uId);
    }
    void stopLinkMic(std::string uId) override { record("stopLinkMic", uId); }
    bool setFilterProperty(const char* f, const char* n, char*) override {
        record("setFilterProperty", f, n);
        return true;
    }
    bool getCameraDriverProperity(yalo::YaloCameraDriverProperty p, float&, float&, bool&, bool&) override {
        record("getCameraDriverProperity", static_cast<int>(p));
        return false;
    }
    bool setCameraDerverProperity(yalo::YaloCameraDriverProperty p, float v, bool a) override {
        record("setCameraDerverProperity", static_cast<int>(p), v, a);
        return false;
    }
    bool StartRirada(int n, std::string) override {
        record("StartRirada", n);
        return false;
    }
    bool StopRirada() override {
        record("StopRirada");
        return false;
    }
    bool RiradaConfig(yalo::YaloRiradaType t, float v) override {
        record("RiradaConfig", static_cast<int>(t), v);
        return false;
    }
    void SetStiker(const char* p) override { record("SetStiker", p); }
    bool CameraSourceAddChromaKey(const char* p) override {
        record("CameraSourceAddChromaKey", p);
        return false;
    }
    bool CameraSourceRemoveChromaKey() override {
        record("CameraSourceRemoveChromaKey");
        return false;
    }
    bool AddSlogan(const char* d, float, float, float, float) override {
        record("AddSlogan", d);
        return false;
    }
    bool removeSlogan() override {
        record("removeSlogan");
        return false;
    }
    void changeSloganText(const char* t) override { record("changeSloganText", t); }
    void startPreviewWithNoCamera(yalo::ResultCallback cb) override {
        record("startPreviewWithNoCamera");
        complete("startPreviewWithNoCamera", Answer::kEventThread, wrap(cb));
    }
    void startPlayVideoFile(const char* p) override { record("startPlayVideoFile", p); }
    void stopPlayVideoFile() override { record("stopPlayVideoFile"); }
    void windowCapture(void* hwnd, bool show, int x, int y, int w, int h) override {
        // The window as the number of its handle (0: none).
        record("windowCapture", static_cast<uint64_t>(reinterpret_cast<uintptr_t>(hwnd)), show, x, y, w, h);
    }
    bool getDefaultSpkVolumn(int* volume) override {
        record("getDefaultSpkVolumn");
        if (!volume) return false;
        std::lock_guard<std::mutex> lock(state().lock);
        *volume = state().volume;
        // The volume is written even when the scripted answer is false; only a null pointer leaves
        // nothing written.
        return state().volumeOk;
    }
    void setDefaultSpkVolumn(int v) override { record("setDefaultSpkVolumn", v); }
    void SpeakVolumnStartMonitor(yalo::CodeCallback cb) override {
        record("SpeakVolumnStartMonitor", static_cast<bool>(cb));
        std::lock_guard<std::mutex> lock(state().lock);
        // One callback is kept, and a later start replaces it. Nothing calls it by itself;
        // fireSpeakerVolume() does.
        state().volumeCallback = std::move(cb);
    }
    void SpeakVolumnStopMonitor() override {
        record("SpeakVolumnStopMonitor");
        std::lock_guard<std::mutex> lock(state().lock);
        state().volumeCallback = nullptr;
    }
    void startRecordMp4(char* path, yalo::ResultCallback cb) override {
        record("startRecordMp4", static_cast<const char*>(path));
        complete("startRecordMp4", Answer::kEventThread, wrap(cb));
    }
    void stopRecordMp4(yalo::RecordStopCallback cb) override {
        record("stopRecordMp4");
        // Adapted by hand because this callback takes a value between the code and the message,
        // which is passed as 0.
        complete("stopRecordMp4", Answer::kEventThread, [cb](int code, const std::string& m, const std::string&) {
            if (cb) cb(code, 0, m);
        });
    }
    void pauseRecordMp4(yalo::ResultCallback cb) override {
        record("pauseRecordMp4");
        complete("pauseRecordMp4", Answer::kEventThread, wrap(cb));
    }
    void continueRecordMp4(yalo::ResultCallback cb) override {
        record("continueRecordMp4");
        complete("continueRecordMp4", Answer::kEventThread, wrap(cb));
    }
    int recordMediaSideInfo(const unsigned char*, int len) override {
        record("recordMediaSideInfo", len);
        return 0;
    }
    void SetColorCircleFilterEnabled(bool e) override { record("SetColorCircleFilterEnabled", e); }
    bool AddRender(std::string uId, void*) override {
        record("AddRender", uId);
        return true;
    }
    bool DelRender(std::string uId, void*) override {
        record("DelRender", uId);
        return true;
    }
    unsigned int GetCurrentTimestamp(std::string uId) override {
        record("GetCurrentTimestamp", uId);
        return 0;
    }
    bool CoreAudioGetMicInfo(int index, wchar_t*, wchar_t*, YALOMicState*) override {
        record("CoreAudioGetMicInfo", index);
        return false;
    }
};

// Device lists: by default one device of each kind, which is the default.
struct DeviceKind {
    std::vector<Device> devices;
    std::string defaultId;
    std::vector<yalo::DeviceInfo> records;  // what the list export hands out
};
// A lock of its own for the device lists. record() takes the state lock and is called before this
// one is taken, so the two are not held together.
std::mutex& deviceLock() {
    static std::mutex* m = new std::mutex();
    return *m;
}
std::map<std::string, DeviceKind>& deviceKinds() {
    static std::map<std::string, DeviceKind>* kinds = new std::map<std::string, DeviceKind>();
    return *kinds;
}
// Call with deviceLock() held. A kind is created with its default on first use: "mic" gets the
// device "mic-0" named "Double mic". The reference stays good while other kinds are added, until
// reset() clears the map.
DeviceKind& kindOf(const std::string& kind) {
    auto& kinds = deviceKinds();
    auto it = kinds.find(kind);
    if (it == kinds.end()) {
        DeviceKind k;
        k.devices.push_back(Device{kind + "-0", "Double " + kind});
        k.defaultId = kind + "-0";
        it = kinds.emplace(kind, std::move(k)).first;
    }
    return it->second;
}
// Recorded as the kind plus "List", for example "cameraList"; that is the name to give to count()
// and waitForCalls().
yalo::DeviceInfo* deviceList(const char* kind, int* count) {
    std::string name = std::string(kind) + "List";
    record(name.c_str());
    std::lock_guard<std::mutex> guard(deviceLock());
    DeviceKind& k = kindOf(kind);
    // Rebuilds the records from the scripted devices on each call. The array belongs to the
    // double: the pointer holds until the next list call for the same kind or until reset(), and
    // the caller must not free it.
    k.records.assign(k.devices.size(), yalo::DeviceInfo{});
    for (size_t i = 0; i < k.devices.size(); ++i) {
        // snprintf cuts a text that is too long for the field and still ends it with a zero.
        std::snprintf(k.records[i].id, sizeof(k.records[i].id), "%s", k.devices[i].id.c_str());
        std::snprintf(k.records[i].name, sizeof(k.records[i].name), "%s", k.devices[i].name.c_str());
    }
    if (count) *count = static_cast<int>(k.records.size());
    // An empty device list gives a null pointer and a count of 0.
    return k.records.empty() ? nullptr : k.records.data();
}
// Recorded as the kind plus "Default", for example "speakerDefault".
std::string defaultDevice(const char* kind) {
    std::string name = std::string(kind) + "Default";
    record(name.c_str());
    std::lock_guard<std::mutex> guard(deviceLock());
    return kindOf(kind).defaultId;
}

}  // namespace

void script(const std::string& operation, Answer how, int code, const std::string& message) {
    std::lock_guard<std::mutex> lock(state().lock);
    state().scripts[operation] = Script{how, code, message};
}

// Must not be called while a completion blocks on one of the double's threads, as the flushes wait
// for the queues. A frame source is not stopped here; the test ends it with stopFrameSource().
void reset() {
    stopCapture();
    stopMonitor();
    workThreadObject().flush();
    eventThreadObject().flush();
    // The work queue is flushed again because an answer on the event thread may have posted new
    // work to it.
    workThreadObject().flush();
    // Held completions are swapped out under the lock and destroyed when this function ends,
    // uncalled and with no lock held, so destructors of what the callbacks captured may use the
    // double.
    std::map<std::string, std::deque<Completion>> dropped;
    {
        State& s = state();
        std::lock_guard<std::mutex> lock(s.lock);
        dropped.swap(s.held);
        s.scripts.clear();
        s.calls.clear();
        s.haveConfig = false;
        s.config = yalo::RoomConfig();
        s.started = false;
        s.previewOpen = false;
        s.volumeOk = true;
        s.volume = 50;
        s.volumeCallback = nullptr;
        s.localStatistics = true;
        s.remoteStatistics = false;
        s.sideInfoId = 1;
        s.noVideoImageOk = true;
        s.noVideoImage.clear();
    }
    // A start queued before the flush may have begun again.
    stopCapture();
    stopMonitor();
    capture().code = 0;
    {
        // A waiter of the next test must not count the blocks of this one's capture.
        std::lock_guard<std::mutex> lock(capture().lock);
        capture().blocks.clear();
    }
    monitor().reports = 0;
    std::lock_guard<std::mutex> guard(deviceLock());
    // The next use of a kind creates its default device again; arrays handed out by the list
    // exports end here.
    deviceKinds().clear();
}

void setDevices(const std::string& kind, const std::vector<Device>& devices, const std::string& defaultId) {
    std::lock_guard<std::mutex> guard(deviceLock());
    DeviceKind& k = kindOf(kind);
    k.devices = devices;
    // Stored as given and not checked against the list, so a test can name a default that is not
    // among the devices.
    k.defaultId = defaultId;
}

void setSpeakerVolume(bool ok, int volume) {
    std::lock_guard<std::mutex> lock(state().lock);
    state().volumeOk = ok;
    state().volume = volume;
}

bool fireSpeakerVolume(int volume) {
    yalo::CodeCallback cb;
    {
        std::lock_guard<std::mutex> lock(state().lock);
        // Copied so that it can be called without the lock; the callback may then stop the monitor
        // or record further calls.
        cb = state().volumeCallback;
    }
    if (!cb) return false;
    cb(volume);
    return true;
}

void setStatisticsAnswer(bool local, bool remote) {
    std::lock_guard<std::mutex> lock(state().lock);
    state().localStatistics = local;
    state().remoteStatistics = remote;
}

void setSideInfoId(int id) {
    std::lock_guard<std::mutex> lock(state().lock);
    state().sideInfoId = id;
}

void setNoVideoImageAnswer(bool ok) {
    std::lock_guard<std::mutex> lock(state().lock);
    state().noVideoImageOk = ok;
}

std::vector<unsigned char> lastNoVideoImage() {
    std::lock_guard<std::mutex> lock(state().lock);
    return state().noVideoImage;
}

std::vector<Call> calls() {
    std::lock_guard<std::mutex> lock(state().lock);
    return state().calls;
}

size_t count(const std::string& operation) {
    std::lock_guard<std::mutex> lock(state().lock);
    size_t n = 0;
    for (const auto& c : state().calls) n += c.name == operation;
    return n;
}

bool waitForCalls(const std::string& operation, size_t n, std::chrono::milliseconds wait) {
    State& s = state();
    std::unique_lock<std::mutex> lock(s.lock);
    // Counts the calls recorded since the last reset(), not since the wait began, so it returns at
    // once when enough were made before.
    return s.changed.wait_for(lock, wait, [&] {
        size_t k = 0;
        for (const auto& c : s.calls) k += c.name == operation;
        return k >= n;
    });
}

bool lastRoomConfig(yalo::RoomConfig* out) {
    std::lock_guard<std::mutex> lock(state().lock);
    if (!state().haveConfig) return false;
    // A null out only asks whether a configuration is kept.
    if (out) *out = state().config;
    return true;
}

size_t heldCount(const std::string& operation) {
    std::lock_guard<std::mutex> lock(state().lock);
    auto it = state().held.find(operation);
    return it == state().held.end() ? 0 : it->second.size();
}

bool waitForHeld(const std::string& operation, size_t n, std::chrono::milliseconds wait) {
    State& s = state();
    std::unique_lock<std::mutex> lock(s.lock);
    return s.changed.wait_for(lock, wait, [&] {
        auto it = s.held.find(operation);
        return it != s.held.end() && it->second.size() >= n;
    });
}

bool takeHeld(const std::string& operation, Completion* out) {
    std::lock_guard<std::mutex> lock(state().lock);
    auto it = state().held.find(operation);
    if (it == state().held.end() || it->second.empty()) return false;
    // With a null out the oldest completion is discarded unanswered.
    if (out) *out = std::move(it->second.front());
    it->second.pop_front();
    return true;
}

std::vector<unsigned char> pattern(int width, int height, unsigned counter) {
    // A width or height of 0 or less gives an empty picture, and the loops below then do nothing.
    std::vector<unsigned char> px(size_t(width > 0 ? width : 0) * size_t(height > 0 ? height : 0) * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            unsigned char* p = &px[(size_t(y) * width + x) * 4];
            // Eight bands across the width, moved on by the counter. At width 640, x = 100 lies in
            // band 1; with counter 3 it becomes band 4, whose bits give blue 0, green 0 and red
            // 255.
            const unsigned band = unsigned(x * 8 / (width ? width : 1) + counter) % 8;
            p[0] = (band & 1) ? 255 : 0;
            p[1] = (band & 2) ? 255 : 0;
            p[2] = (band & 4) ? 255 : 0;
            p[3] = 255;
            // In the lower half a vertical ramp replaces the band's green: at height 480, row 240
            // has 127 and row 479 has 254. A picture turned upside down can thus be told from an
            // upright one.
            if (y * 2 >= height) p[1] = (unsigned char)(255 * y / (height ? height : 1));
        }
    if (!px.empty()) {
        // The low byte goes into blue and the next into green, so counter 300 is stored as 44 and
        // 1. The number starts over at 65536; red and alpha keep their pattern values.
        px[0] = (unsigned char)(counter & 0xff);
        px[1] = (unsigned char)((counter >> 8) & 0xff);
    }
    return px;
}

namespace {
// Returns a copy so that the interfaces are called without the state lock and may call the engine
// back. What its pointers refer to must stay alive until the delivery has returned.
yalo::RoomConfig keptConfig() {
    std::lock_guard<std::mutex> lock(state().lock);
    return state().config;
}
struct FrameSource {
    std::mutex lock;
    std::thread thread;
    std::atomic<bool> run{false};
    std::atomic<unsigned> frames{0};
};
FrameSource& frameSource() {
    static FrameSource* f = new FrameSource();
    return *f;
}
TaskThread& soundThreadObject() {
    static TaskThread* t = new TaskThread();
    return *t;
}
}  // namespace

bool deliverRawFrame(const std::string& streamId, const unsigned char* pixels, int planeLength, int width, int height) {
    yalo::ExtVideoRender* render = keptConfig().extVideoRender;
    if (!render) return false;
    const char* planes[4] = {reinterpret_cast<const char*>(pixels), nullptr, nullptr, nullptr};
    const int lengths[4] = {planeLength, 0, 0, 0};
    // The picture is one packed plane of four bytes per pixel, so a row is width * 4 bytes.
    // planeLength is passed on as given, which lets a test hand the receiver a length that does
    // not match.
    const int strides[4] = {width * 4, 0, 0, 0};
    render->OnVideoData(planes, lengths, streamId.c_str(), width, height, strides, yalo::PIXEL_FORMAT_BGRA32);
    return true;
}

bool deliverFrame(const std::string& streamId, int width, int height, unsigned counter) {
    std::vector<unsigned char> px = pattern(width, height, counter);
    return deliverRawFrame(streamId, px.data(), int(px.size()), width, height);
}

bool startFrameSource(const std::string& streamId, int width, int height, int fps) {
    FrameSource& f = frameSource();
    std::lock_guard<std::mutex> lock(f.lock);
    // Also keeps fps of 0 away from the division in the loop below.
    if (f.run || fps <= 0 || !keptConfig().extVideoRender) return false;
    f.run = true;
    f.frames = 0;
    f.thread = std::thread([&f, streamId, width, height, fps] {
        auto next = std::chrono::steady_clock::now();
        // Each frame fetches the kept configuration again, so a new room configuration takes
        // effect from the next frame. The counter of the pattern equals the number of frames
        // before it.
        for (unsigned n = 0; f.run; ++n) {
            deliverFrame(streamId, width, height, n);
            ++f.frames;
            // At 30 frames per second this is 33333 microseconds, counted from the previous
            // deadline so that the time spent in the renderer does not slow the rate.
            next += std::chrono::microseconds(1000000 / fps);
            std::this_thread::sleep_until(next);
        }
    });
    return true;
}

unsigned stopFrameSource() {
    FrameSource& f = frameSource();
    std::lock_guard<std::mutex> lock(f.lock);
    f.run = false;
    // Joining under the lock works because the frame loop does not take it; for the same reason a
    // renderer must not start or stop the source from inside OnVideoData.
    if (f.thread.joinable()) f.thread.join();
    // The number of frames of the last source. It is set to 0 by the next start, so a second stop
    // returns the same number again.
    return f.frames;
}

bool deliverMediaInfo(const std::string& streamId, const std::string& bytes, int messageId) {
    yalo::RoomEventHandler* handler = keptConfig().eventHandler;
    if (!handler) return false;
    // The length goes along with the pointer, so the bytes may contain zeros.
    handler->onMediaInfo(streamId.c_str(), bytes.data(), int(bytes.size()), messageId);
    return true;
}

bool deliverPlayState(const std::string& streamId, int state) {
    yalo::LivePlayerCallback* callback = keptConfig().livePlayerCallback;
    if (!callback) return false;
    callback->onPlayStateChange(streamId.c_str(), state);
    return true;
}

bool deliverSoundEvent(const std::string& what, int code, float level, std::chrono::milliseconds wait) {
    yalo::SoundEventHandler* handler = keptConfig().soundEventHandler;
    if (!handler) return false;
    // Shared because the wait can run out first: the task still runs later and needs the promise.
    // The handler too must stay alive until then, even after a false return.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> ran = done->get_future();
    soundThreadObject().post([handler, what, code, level, done] {
        if (what == "level") handler->onSoundLevel(code, level);
        else if (what == "end") handler->onAudioPlayEnd();
        else if (what == "error") handler->onSoundError(code, "sound error");
        // Set for an unknown kind of event as well, so such a call returns true although no
        // handler method was called.
        done->set_value();
    });
    return ran.wait_for(wait) == std::future_status::ready;
}

std::vector<std::string> listenerBlocks() {
    std::lock_guard<std::mutex> lock(capture().lock);
    return capture().blocks;
}
bool waitForListenerBlocks(size_t n, std::chrono::milliseconds wait) {
    Capture& c = capture();
    std::unique_lock<std::mutex> lock(c.lock);
    // Blocks already stored count too, so this returns at once when n of them are there.
    return c.grew.wait_for(lock, wait, [&] { return c.blocks.size() >= n; });
}
// Turns false as soon as a stop is requested, which can be shortly before the capture thread has
// delivered its last block.
bool listenerRunning() { return capture().run; }
void setListenerCode(int code) { capture().code = code; }
bool monitorRunning() { return monitor().run; }
size_t monitorReports() { return monitor().reports; }

std::thread::id workThread() { return workThreadObject().id(); }
std::thread::id eventThread() { return eventThreadObject().id(); }
bool started() { return isStarted(); }

}  // namespace media_engine_double

namespace yalo {

// Hands out the same engine on each call; callers must not delete it. Both threads are created
// here, so they exist before the first engine method is called.
IYaloMediaEngine* getYaloMediaEngine() {
    static media_engine_double::DoubleEngine* engine = new media_engine_double::DoubleEngine();
    media_engine_double::workThreadObject();
    media_engine_double::eventThreadObject();
    return engine;
}

DeviceInfo* getCameraList(int* count) { return media_engine_double::deviceList("camera", count); }
DeviceInfo* getMicList(int* count) { return media_engine_double::deviceList("mic", count); }
DeviceInfo* getSpkList(int* count) { return media_engine_double::deviceList("speaker", count); }
std::string getDefaultCamera() { return media_engine_double::defaultDevice("camera"); }
std::string getDefaultMic() { return media_engine_double::defaultDevice("mic"); }
std::string getDefaultSpk() { return media_engine_double::defaultDevice("speaker"); }

}  // namespace yalo
