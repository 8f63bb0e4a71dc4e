// The live player: one play thread per Start reads the stream with libavformat, paces
// pictures and sound by their time stamps, hands pictures to the frame callback and
// plays the sound through the audio device library. Link-mic calls are answered by an
// event thread of the player.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "YaloAudioDevice.h"
#include "media_source.h"
#include "yalo_player_interface.h"

namespace yalo_player_interface {
namespace {

using Clock = std::chrono::steady_clock;

// A live stream that delivers nothing for this long has ended (a publisher that
// goes away may leave the connection open and silent).
constexpr int64_t kLiveStallMs = 3000;
// How far a live stream without a target delay may fall behind its source (a
// slow picture consumer, a busy machine) before late frames are skipped.
constexpr int kLiveLagMs = 1000;

// Negative when b lies before a; parts of a millisecond are cut off, so 1.9 ms gives 1.
int64_t msBetween(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(b - a).count();
}

// Decides whether a URL is treated as live. The match is case-sensitive and looks at the scheme
// only, so a finite file served over HTTP counts as live too, and its end is then reported by
// OnError instead of OnCompleted.
bool isNetworkUrl(const std::string& url) {
    for (const char* scheme : {"rtmp://", "rtmps://", "rtmpt://", "http://", "https://"})
        if (url.compare(0, strlen(scheme), scheme) == 0) return true;
    return false;
}

// What a play thread shares with its player and outlives it when the thread is left
// to finish a callback on its own.
struct Shared {
    // Settings written by the player and read by the play thread while it runs; Start copies these
    // four into the block of the next session.
    std::atomic<float> volume{1.0f};
    std::atomic<bool> mute{false};
    // In milliseconds; -1 means that no target was set, and kLiveLagMs applies instead. 0 is a
    // real target.
    std::atomic<int> targetDelayMs{-1};
    std::atomic<int> serverTimeDiff{0};
    // Results written by the play thread for the getters. They start from zero with each Start,
    // because each one makes a new block.
    std::atomic<int> width{0}, height{0}, frames{0}, bufferingMs{0}, positionMs{0};
    std::atomic<int64_t> unixTime{0};
    std::atomic<bool> playing{false};
};

// One playback, from Start to the end of its thread. The player and the play thread each hold it
// by shared_ptr, so a detached thread can finish its callback and leave without touching the
// player, which may be gone by then.
struct Session {
    std::string url;
    std::string host;
    YALOPlayerFrameCallback frameCallback = nullptr;
    void* frameContext = nullptr;
    int timeSpacingMs = 0;
    int volumeSpacingMs = 0;
    IYALOPlayerEvent* events = nullptr;
    void* eventContext = nullptr;
    std::shared_ptr<Shared> shared;

    // Guards quit and inCallback, and also the sessionOver flag of the watchdog; cv announces
    // changes of them.
    std::mutex mu;
    std::condition_variable cv;
    bool quit = false;
    bool inCallback = false;
    // The source gets the address of this flag, so the session has to outlive the source.
    std::atomic<bool> abort{false};

    // Runs f unless the session was stopped; Stop never waits while f runs.
    template <class F>
    bool call(F&& f) {
        {
            // quit is tested and inCallback set under one lock. A stop therefore either sees the
            // callback as running and does not join, or sets quit first and the callback never
            // begins.
            std::lock_guard<std::mutex> l(mu);
            if (quit) return false;
            inCallback = true;
        }
        // f runs without the lock, so a handler may call Stop itself; taking mu again in
        // stopSession would otherwise deadlock.
        f();
        std::lock_guard<std::mutex> l(mu);
        inCallback = false;
        cv.notify_all();
        // False when the stop came during f; callers must then leave without raising anything
        // more.
        return !quit;
    }
    // Waits until t or a stop; false on a stop.
    bool waitUntil(Clock::time_point t) {
        // The predicate guards against spurious wake-ups and a stop that came before the wait. A
        // time already past returns at once.
        std::unique_lock<std::mutex> l(mu);
        cv.wait_until(l, t, [&] { return quit; });
        return !quit;
    }
    bool stopped() {
        std::lock_guard<std::mutex> l(mu);
        return quit;
    }
};

// Scales the samples in place and clamps them, so that loud sound does not wrap around: 20000 at
// gain 2.0 would be 40000 and becomes 32767. A gain of 0 gives silence.
void applyGain(std::vector<int16_t>& pcm, float gain) {
    if (gain == 1.0f) return;
    for (auto& s : pcm) s = static_cast<int16_t>(std::clamp<long>(std::lround(s * gain), -32768, 32767));
}

// Runs one session: asks for the URL, opens the source, then reads and paces frames until the end,
// an error or a stop. Handlers and the frame callback are reached through Session::call only, so
// none begins after a stop. It works on its own Session and Shared and never on the Player.
void playThread(std::shared_ptr<Session> s) {
    Shared& sh = *s->shared;
    IYALOPlayerEvent* ev = s->events;
    void* ctx = s->eventContext;
    std::string url = s->url;
    if (ev) {
        // The answer is copied while still inside the callback, so nothing depends on how long the
        // handler keeps its text alive.
        std::string checked;
        if (!s->call([&] {
                const char* u = ev->OnCheckUrl(url.c_str());
                if (u) checked = u;
            }))
            return;
        if (!checked.empty()) url = checked;
    }
    // Has to follow OnCheckUrl, since the replacement may change a file into a stream or the
    // reverse.
    const bool live = isNetworkUrl(url);
    if (ev && !s->call([&] { ev->OnBuffering(ctx); })) return;

    yalo_player_core::SourceOptions options;
    // rw_timeout counts microseconds, so this is 5 s. It matters most while opening, when the
    // watchdog thread does not run yet.
    if (live) options["rw_timeout"] = "5000000";
    if (!s->host.empty() && (url.compare(0, 7, "http://") == 0 || url.compare(0, 8, "https://") == 0))
        options["headers"] = "Host: " + s->host + "\r\n";
    const Clock::time_point started = Clock::now();
    std::unique_ptr<yalo_player_core::MediaSource> source = yalo_player_core::createMediaSource(url, &s->abort, options);
    std::string error;
    if (!source->open(&error)) {
        // A failed open raises two events in this order; OnError is left out when the session is
        // stopped during the first. The thread then ends, but the session stays with the player
        // until the next Stop or Start.
        if (ev && s->call([&] { ev->OnPlayerConnectFailed(ctx, -1, 0); })) s->call([&] { ev->OnError(ctx, kPlayerReadFailed); });
        return;
    }
    if (ev && !s->call([&] { ev->OnPlayerConnected(ctx, 0); })) return;

    // The stall watchdog of a live stream: it breaks a read that waits too long.
    std::atomic<int64_t> lastData{Clock::now().time_since_epoch().count()};
    // Ends the watchdog when the play loop finishes without a stop, for example at a read error.
    // Guarded by s->mu.
    bool sessionOver = false;
    std::thread watchdog;
    if (live) {
        watchdog = std::thread([&] {
            std::unique_lock<std::mutex> l(s->mu);
            while (!s->quit && !sessionOver) {
                // Wakes every 100 ms, or earlier on a notify, so a stall is noticed roughly 3.0 to
                // 3.1 s after the last data. Spurious wake-ups only cause an extra check.
                s->cv.wait_for(l, std::chrono::milliseconds(100));
                const auto idle = Clock::now() - Clock::time_point(Clock::duration(lastData.load()));
                if (!sessionOver && idle > std::chrono::milliseconds(kLiveStallMs)) {
                    s->abort = true;
                    break;
                }
            }
        });
    }
    // Joins the watchdog on every way out of the function, since destroying a joinable std::thread
    // ends the process. It is declared after the things the watchdog uses, so it is destroyed
    // before them.
    struct WatchdogEnd {
        Session& s;
        bool& over;
        std::thread& t;
        ~WatchdogEnd() {
            {
                // The lock must be released before the join: the watchdog needs the same mutex to
                // see the flag and leave.
                std::lock_guard<std::mutex> l(s.mu);
                over = true;
                s.cv.notify_all();
            }
            if (t.joinable()) t.join();
        }
    } watchdogEnd{*s, sessionOver, watchdog};

    // Without sound in the source, or without a device, sink stays null and the loop runs on
    // without writing sound; levels are still reported for any PCM that arrives.
    IYaloAudioDevice* device = source->hasAudio() ? getYaloAudioDevice() : nullptr;
    IYaloAudioRenderSink* sink = device ? device->newRenderAudioSink(nullptr) : nullptr;
    sh.playing = true;

    yalo_player_core::MediaFrame frame;
    bool first = true;
    Clock::time_point baseWall;
    int64_t basePts = 0;
    int64_t baseUnixMs = 0;
    Clock::time_point lastVolume, lastTime;
    while (!s->stopped()) {
        int r = source->read(&frame, &error);
        // A stop also breaks the read, so this is checked before the result is looked at: neither
        // an error nor a last frame comes from a stopped session.
        if (s->stopped()) break;
        if (r <= 0) {
            if (ev) {
                // A result of 0 ends a file normally with OnCompleted. For a live stream the same
                // 0 is a loss, so it raises OnError, as a negative result does for both.
                if (r == 0 && !live) s->call([&] { ev->OnCompleted(ctx, 1); });
                else s->call([&] { ev->OnError(ctx, kPlayerReadFailed); });
            }
            break;
        }
        const Clock::time_point now = Clock::now();
        lastData = now.time_since_epoch().count();
        // The first frame ties the stream's time stamps to the wall clock; all later due times are
        // counted from this pair, so stamps need not start at 0.
        if (first) {
            first = false;
            baseWall = now;
            basePts = frame.ptsMs;
            baseUnixMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch()).count();
            // Set an hour back so that the first level and the first time event are due at once,
            // for spacings of up to an hour.
            lastVolume = lastTime = now - std::chrono::hours(1);
            sh.bufferingMs = static_cast<int>(msBetween(started, now));
            if (ev && !s->call([&] { ev->OnPlayerStart(ctx, static_cast<unsigned int>(sh.bufferingMs.load())); })) break;
        }
        // With a first stamp of 5000 ms, a frame stamped 5040 is due 40 ms after the first one
        // arrived.
        const Clock::time_point due = baseWall + std::chrono::milliseconds(frame.ptsMs - basePts);
        const int target = sh.targetDelayMs.load();
        // Behind the source by more than the target delay (after a stall, or with
        // a consumer slower than the stream): what is that late is skipped rather
        // than shown, so the playback catches up and stays near the live edge.
        if (live && msBetween(due, now) > (target >= 0 ? target : kLiveLagMs)) continue;
        // Early frames wait here, and a stop cuts the wait short. Late frames that passed the
        // check above, and late frames of a file, go on at once.
        if (due > now && !s->waitUntil(due)) break;
        sh.positionMs = static_cast<int>(frame.ptsMs);
        // Whole seconds of local time: the clock at the first frame plus the stream time since
        // then. The server difference is added only in GetPlayerUtcTime.
        sh.unixTime = (baseUnixMs + frame.ptsMs - basePts) / 1000;
        if (frame.video) {
            sh.width = frame.width;
            sh.height = frame.height;
            // Counted before the callback, and also without one. Skipped late frames never get
            // here.
            ++sh.frames;
            if (s->frameCallback &&
                !s->call([&] { s->frameCallback(frame.bgra.data(), frame.width, frame.height); }))
                break;
        } else if (!frame.pcm.empty()) {
            // Muting writes zeros instead of leaving out the write, so the sink still receives its
            // samples. The kept volume is untouched and returns when the mute ends.
            applyGain(frame.pcm, sh.mute ? 0.0f : sh.volume.load());
            if (sink)
                sink->write(frame.pcm.data(), static_cast<int>(frame.pcm.size()), yalo_player_core::kAudioChannels,
                            yalo_player_core::kAudioRate);
            const Clock::time_point t = Clock::now();
            if (ev && s->volumeSpacingMs > 0 && msBetween(lastVolume, t) >= s->volumeSpacingMs) {
                lastVolume = t;
                // The level is measured after the gain, so it follows the volume and is 0 while
                // muted. pcm holds 16-bit samples, hence two bytes for each.
                const int level = pcm_db_count(reinterpret_cast<const unsigned char*>(frame.pcm.data()),
                                               static_cast<int>(frame.pcm.size() * 2));
                if (!s->call([&] { ev->OnPlayerVolumn(ctx, level); })) break;
            }
        }
        const Clock::time_point t = Clock::now();
        // Checked after sound and picture frames alike, so time events also come from a stream
        // that has only one of them. At most one is raised per frame.
        if (ev && s->timeSpacingMs > 0 && msBetween(lastTime, t) >= s->timeSpacingMs) {
            lastTime = t;
            const unsigned int unix = static_cast<unsigned int>(sh.unixTime.load());
            if (!s->call([&] { ev->OnStreamUnixTime(ctx, unix); })) break;
        }
    }
    sh.playing = false;
    // Only after the loop, when no further write can follow. A sink exists only if device is not
    // null.
    if (sink) device->deleteRenderAudioSink(sink);
}

// The link-mic answers, delivered in order on a thread of the player. The thread
// holds only this queue, so a handler may even destroy the player.
struct EventQueue {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::function<void(IYALOPlayerEvent*, void*)>> tasks;
    bool quit = false;
    // The sink of the latest Start, null before the first one; replaced under mu.
    IYALOPlayerEvent* events = nullptr;
    void* context = nullptr;
};

// Delivers tasks one at a time until quit is set and the queue is empty, so answers posted before
// the player's destruction are still delivered.
void eventLoop(std::shared_ptr<EventQueue> q) {
    std::unique_lock<std::mutex> l(q->mu);
    for (;;) {
        q->cv.wait(l, [&] { return q->quit || !q->tasks.empty(); });
        if (q->tasks.empty()) return;
        auto f = std::move(q->tasks.front());
        q->tasks.pop_front();
        // The sink is read at delivery, not when the task was posted: an answer goes to the
        // handler of the latest Start, and is dropped if there was none.
        IYALOPlayerEvent* ev = q->events;
        void* c = q->context;
        // The handler runs unlocked, so it may make link-mic calls, which post to this same queue.
        l.unlock();
        if (ev) f(ev, c);
        l.lock();
    }
}

// The living players, newest last (for YALOPlayerTestLatest).
std::mutex& livingMutex() {
    static auto* m = new std::mutex();
    return *m;
}
std::vector<IYALOPlayerInterface*>& living() {
    static auto* v = new std::vector<IYALOPlayerInterface*>();
    return *v;
}

// Two groups of state: mu_ covers the session and the link-mic data, holdMu_ the test hold.
// Handlers are called with neither held, so they may call back into the player.
class Player final : public IYALOPlayerInterface, public IYALOPlayerTestControl {
public:
    Player()
        : shared_(std::make_shared<Shared>()), eventQueue_(std::make_shared<EventQueue>()),
          eventThread_(eventLoop, eventQueue_) {}
    ~Player() override {
        {
            // Removed from the list first, so YALOPlayerTestLatest cannot hand out a player that
            // is already shutting down.
            std::lock_guard<std::mutex> l(livingMutex());
            auto& v = living();
            v.erase(std::remove(v.begin(), v.end(), static_cast<IYALOPlayerInterface*>(this)), v.end());
        }
        // Raises OnPlayerStop if a session is still kept, so the event sink must be alive when the
        // player is destroyed.
        Stop();
        {
            std::lock_guard<std::mutex> l(eventQueue_->mu);
            eventQueue_->quit = true;
            eventQueue_->cv.notify_all();
        }
        // Destroyed from a link-mic event handler: the event thread ends by itself.
        if (eventThread_.get_id() == std::this_thread::get_id()) eventThread_.detach();
        else eventThread_.join();
    }

    void Release() override { delete this; }

    void SetAppHost(const char* host) override {
        std::lock_guard<std::mutex> l(mu_);
        appHost_ = host ? host : "";
    }

    void StartMic(const char* uid, const char* roomid, const char* teacherid, const char* courseId,
                  const char* extraData) override {
        std::string u = text(uid), r = text(roomid);
        record("StartMic uid=" + u + " roomid=" + r + " teacherid=" + text(teacherid) + " courseId=" +
               text(courseId) + " extraData=" + text(extraData));
        // An armed failure is taken and cleared under one lock, so it hits exactly one StartMic. A
        // failed start leaves the kept room and user as they were.
        int failCode;
        std::string failMsg;
        {
            std::lock_guard<std::mutex> l(mu_);
            failCode = failCode_;
            failMsg = failMsg_;
            failCode_ = 0;
            if (!failCode) {
                micRoom_ = r;
                micUid_ = u;
            }
        }
        if (failCode) {
            post([=](IYALOPlayerEvent* ev, void* ctx) { ev->OnMicFailed(ctx, failCode, failMsg.c_str()); });
            return;
        }
        // The strings are captured by copy, because the caller's pointers may be gone when the
        // event thread runs this.
        post([=](IYALOPlayerEvent* ev, void* ctx) {
            ev->OnMicTrace(ctx, 0, "StartMic");
            ev->OnMicConnected(ctx, r.c_str(), u.c_str(), 0);
        });
    }
    void UpdateSdp(const char* sdp) override {
        record("UpdateSdp sdp=" + text(sdp));
        post([](IYALOPlayerEvent* ev, void* ctx) { ev->OnUpdateSdpSuccess(ctx); });
    }
    void LeaveRoom(const char* uid, const char* roomid, const char* streamname) override {
        std::string u = text(uid), r = text(roomid);
        record("LeaveRoom uid=" + u + " roomid=" + r + " streamname=" + text(streamname));
        {
            std::lock_guard<std::mutex> l(mu_);
            micRoom_.clear();
            micUid_.clear();
        }
        // Answers with the given ids even when no microphone was started. Clearing the kept pair
        // means a later CloseMic raises no second event.
        post([=](IYALOPlayerEvent* ev, void* ctx) { ev->OnMicDisConnected(ctx, r.c_str(), u.c_str()); });
    }
    void MuteMic(bool mute) override { record(std::string("MuteMic ") + (mute ? "1" : "0")); }
    void CloseMic() override {
        record("CloseMic");
        std::string r, u;
        {
            std::lock_guard<std::mutex> l(mu_);
            // Takes the pair and empties it in one step, so closing twice, or after LeaveRoom,
            // raises nothing further.
            r.swap(micRoom_);
            u.swap(micUid_);
        }
        if (!r.empty() || !u.empty())
            post([=](IYALOPlayerEvent* ev, void* ctx) { ev->OnMicDisConnected(ctx, r.c_str(), u.c_str()); });
    }
    int Pause() override { return -1; }
    int Resume() override { return -1; }
    void SetMute(bool mute) override {
        record(std::string("SetMute ") + (mute ? "1" : "0"));
        shared_->mute = mute;
    }
    int IsPlaying() override { return shared_->playing ? 1 : 0; }

    // Returns before anything is connected; a failed connection is reported through the events. An
    // empty URL is refused first, so it does not disturb a running playback.
    int Start(const char* url, int, YALOPlayerFrameCallback frameCallback, void* frameContext, int timeSpacingMs,
              int volumeSpacingMs, int speakerIndex, IYALOPlayerEvent* events, void* eventContext, const char*,
              const char* host, const char*, const char*) override {
        if (!url || !*url) return -1;
        // Called before mu_ is taken, since stopSession locks it too. The replaced session ends
        // without OnPlayerStop.
        stopSession(false);
        auto s = std::make_shared<Session>();
        s->url = url;
        s->frameCallback = frameCallback;
        s->frameContext = frameContext;
        s->timeSpacingMs = timeSpacingMs;
        s->volumeSpacingMs = volumeSpacingMs;
        s->events = events;
        s->eventContext = eventContext;
        // A fresh shared block: a thread still finishing a callback keeps the old one.
        auto shared = std::make_shared<Shared>();
        shared->volume = shared_->volume.load();
        shared->mute = shared_->mute.load();
        shared->targetDelayMs = shared_->targetDelayMs.load();
        shared->serverTimeDiff = shared_->serverTimeDiff.load();
        s->shared = shared;
        std::lock_guard<std::mutex> l(mu_);
        s->host = host && *host ? host : appHost_;
        shared_ = shared;
        url_ = url;
        speakerIndex_ = speakerIndex;
        events_ = events;
        eventContext_ = eventContext;
        frameCallback_ = frameCallback;
        {
            // The one place that holds two locks: mu_, then the queue's. Never take mu_ while
            // holding the queue's mutex.
            std::lock_guard<std::mutex> q(eventQueue_->mu);
            eventQueue_->events = events;
            eventQueue_->context = eventContext;
        }
        // Stored together under mu_, so stopSession takes either both the session and its thread
        // or neither.
        session_ = s;
        thread_ = std::thread(playThread, s);
        return 0;
    }

    int Stop() override {
        waitWhileHeld("Stop");
        stopSession(true);
        return 0;
    }

    int GetVideoWidth() override { return shared()->width; }
    int GetVideoHeight() override { return shared()->height; }
    int GetBufferingMs() override { return shared()->bufferingMs; }
    int SetVolumn(float volume) override {
        waitWhileHeld("SetVolumn");
        // Written as a negated range so that NaN, for which both comparisons are false, is refused
        // as well.
        if (!(volume >= 0.0f && volume <= 2.0f)) return -1;
        shared()->volume = volume;
        return 0;
    }
    float GetVolumn() override { return shared()->volume; }
    int GetFrameCount() override { return shared()->frames; }
    int GetSpeakerIndex() override {
        std::lock_guard<std::mutex> l(mu_);
        return speakerIndex_;
    }
    int GetPlayerUtcTime() override {
        auto sh = shared();
        const int64_t t = sh->unixTime;
        // 0 stays 0 before the first frame, so the server difference alone is never returned as a
        // time.
        return t == 0 ? 0 : static_cast<int>(t + sh->serverTimeDiff);
    }
    int GetPosition() override { return shared()->positionMs; }
    const char* GetUrl() override {
        std::lock_guard<std::mutex> l(mu_);
        return url_.c_str();
    }
    bool SetTargetDelay(int targetDelay, int serverTimeDiff) override {
        if (targetDelay < 0 || targetDelay > 60) return false;
        auto sh = shared();
        // Seconds become milliseconds: 2 gives 2000. The running play thread reads the value at
        // its next frame, and later sessions inherit it.
        sh->targetDelayMs = targetDelay * 1000;
        sh->serverTimeDiff = serverTimeDiff;
        return true;
    }

    // Test control.
    const char* RaiseEvent(int slot, int a, int b, const char* t1, const char* t2) override {
        IYALOPlayerEvent* ev;
        void* c;
        {
            std::lock_guard<std::mutex> l(mu_);
            ev = events_;
            c = eventContext_;
        }
        if (!ev) return nullptr;
        // Null texts reach the handlers as empty strings.
        const char* s1 = t1 ? t1 : "";
        const char* s2 = t2 ? t2 : "";
        switch (slot) {
        case 0: ev->OnPlayerStart(c, static_cast<unsigned int>(a)); break;
        case 1: ev->OnPlayerConnected(c, a); break;
        case 2: ev->OnPlayerConnectFailed(c, a, b); break;
        case 3: ev->OnPlayerDisconnect(c, a); break;
        case 4: ev->OnPlayerMaxDulationTime(c, a); break;
        case 5: ev->OnPlayerDulation(c, a); break;
        case 6: ev->OnPlayerPause(c); break;
        case 7: ev->OnPlayerResume(c); break;
        case 8: ev->OnPlayerStop(c, a); break;
        case 9: ev->OnPlayerVolumn(c, a); break;
        case 10: ev->OnError(c, a); break;
        case 11: ev->OnWarning(c, a); break;
        case 12: ev->OnBuffering(c); break;
        case 13: ev->OnCompleted(c, a); break;
        case 14: ev->OnAudioUnfluency(c, s1); break;
        case 15: ev->OnVideoUnfluency(c, s1); break;
        case 16: ev->OnStreamUnixTime(c, static_cast<unsigned int>(a)); break;
        case 17: ev->OnBufferingActive(c); break;
        case 18: ev->OnVideoBuffering(c); break;
        case 19: ev->OnVideoPlay(c); break;
        case 20: ev->OnReservedEvent(c, a); break;
        case 21: ev->OnMicConnected(c, s1, s2, a); break;
        case 22: ev->OnMicDisConnected(c, s1, s2); break;
        case 23: ev->OnMicFailed(c, a, s1); break;
        case 24: ev->OnMicTrace(c, a, s1); break;
        case 25: ev->OnUpdateSdpSuccess(c); break;
        case 26: return ev->OnCheckUrl(s1);
        default: break;
        }
        return nullptr;
    }
    void RaiseFrame(unsigned char* pixels, int width, int height) override {
        YALOPlayerFrameCallback cb;
        {
            std::lock_guard<std::mutex> l(mu_);
            cb = frameCallback_;
        }
        if (cb) cb(pixels, width, height);
    }
    int GetCalls(char* buffer, int size) override {
        std::string all;
        {
            std::lock_guard<std::mutex> l(mu_);
            for (const auto& c : calls_) all += c + "\n";
        }
        if (buffer && size > 0) {
            // Leaves room for the end mark: a size of 10 copies at most 9 characters. The full
            // length is returned, so a call with a null buffer tells how much space is needed.
            size_t n = std::min(all.size(), static_cast<size_t>(size - 1));
            memcpy(buffer, all.data(), n);
            buffer[n] = 0;
        }
        return static_cast<int>(all.size());
    }
    void FailNextMic(int code, const char* msg) override {
        std::lock_guard<std::mutex> l(mu_);
        // A code of 0 arms nothing and cancels an earlier failure.
        failCode_ = code;
        failMsg_ = text(msg);
    }

    void HoldCalls(const char* name) override {
        std::lock_guard<std::mutex> l(holdMu_);
        held_ = text(name);
        holdCv_.notify_all();
    }
    bool WaitForHeldCall(int ms) override {
        std::unique_lock<std::mutex> l(holdMu_);
        return holdCv_.wait_for(l, std::chrono::milliseconds(ms), [&] { return waiting_ > 0; });
    }

private:
    static std::string text(const char* s) { return s ? s : ""; }

    // Only one name is held at a time, so holding another call also frees those waiting here. Stop
    // and SetVolumn call it before taking mu_, so other calls still work during a hold.
    void waitWhileHeld(const char* name) {
        std::unique_lock<std::mutex> l(holdMu_);
        if (held_ != name) return;
        ++waiting_;
        holdCv_.notify_all();
        holdCv_.wait(l, [&] { return held_ != name; });
        --waiting_;
    }

    std::shared_ptr<Shared> shared() {
        std::lock_guard<std::mutex> l(mu_);
        return shared_;
    }

    void record(const std::string& line) {
        std::lock_guard<std::mutex> l(mu_);
        calls_.push_back(line);
    }

    // Ends the running session. The thread is joined unless it is inside a
    // callback (perhaps the caller itself, or a callback waiting for a lock the
    // caller holds): then it is left to end by itself right after the callback.
    void stopSession(bool raiseStop) {
        // Session and thread are taken out under the lock, so of two stops at once only one goes
        // on and OnPlayerStop comes once for a session. A session that ended by itself is still
        // found here and also gets its event.
        std::shared_ptr<Session> s;
        std::thread t;
        {
            std::lock_guard<std::mutex> l(mu_);
            s.swap(session_);
            t = std::move(thread_);
        }
        if (!s) return;
        bool join;
        {
            std::lock_guard<std::mutex> l(s->mu);
            s->quit = true;
            s->abort = true;
            // With quit set under the same lock, no new callback can begin after this reading, so
            // a join waits for the thread's own work and never for a handler.
            join = !s->inCallback;
            s->cv.notify_all();
        }
        if (t.joinable()) {
            if (join && t.get_id() != std::this_thread::get_id()) t.join();
            else t.detach();
        }
        // Raised on the caller's thread with no lock held. A detached thread may still be inside
        // its last callback at this moment.
        if (raiseStop && s->events) s->events->OnPlayerStop(s->eventContext, 0);
    }

    void post(std::function<void(IYALOPlayerEvent*, void*)> f) {
        std::lock_guard<std::mutex> l(eventQueue_->mu);
        eventQueue_->tasks.push_back(std::move(f));
        eventQueue_->cv.notify_all();
    }

    std::mutex mu_;
    std::shared_ptr<Shared> shared_;
    std::shared_ptr<Session> session_;
    std::thread thread_;
    std::string appHost_;
    std::string url_;
    int speakerIndex_ = -1;
    IYALOPlayerEvent* events_ = nullptr;
    void* eventContext_ = nullptr;
    YALOPlayerFrameCallback frameCallback_ = nullptr;
    std::vector<std::string> calls_;
    std::string micRoom_, micUid_;
    int failCode_ = 0;
    std::string failMsg_;

    std::mutex holdMu_;
    std::condition_variable holdCv_;
    std::string held_;
    int waiting_ = 0;

    // Must stay declared before eventThread_: members are built in this order, and the thread
    // receives the queue when it starts.
    std::shared_ptr<EventQueue> eventQueue_;
    std::thread eventThread_;
};

}  // namespace

IYALOPlayerInterface* YALOPlayerInterfaceCreate(IYALOPlayerInterface*) {
    IYALOPlayerInterface* player = new Player();
    std::lock_guard<std::mutex> l(livingMutex());
    living().push_back(player);
    return player;
}

// The interface's destructor is protected, so freeing goes through Release; the pointer is invalid
// afterwards.
void YALOPlayerInterfaceDestory(IYALOPlayerInterface* player) {
    if (!player) return;
    player->Release();
}

IYALOPlayerInterface* YALOPlayerTestLatest() {
    std::lock_guard<std::mutex> l(livingMutex());
    return living().empty() ? nullptr : living().back();
}

// An odd last byte is ignored. An RMS of 3276.8 is -20 dB, (-20 + 90) * 100 / 90 = 77.8, so 78; an
// RMS of 1 is about -90.3 dB, which rounds to 0.
int pcm_db_count(const unsigned char* pcm, int bytes) {
    if (!pcm || bytes < 2) return 0;
    const int n = bytes / 2;
    double sum = 0;
    for (int i = 0; i < n; ++i) {
        const int16_t v = static_cast<int16_t>(pcm[2 * i] | (pcm[2 * i + 1] << 8));
        sum += static_cast<double>(v) * v;
    }
    const double rms = std::sqrt(sum / n);
    // Silence returns here, because the logarithm of 0 is minus infinity.
    if (rms <= 0) return 0;
    const double db = 20.0 * std::log10(rms / 32768.0);
    return static_cast<int>(std::clamp<long>(std::lround((db + 90.0) * 100.0 / 90.0), 0, 100));
}

IYALOPlayerTestControl* YALOPlayerTestControl(IYALOPlayerInterface* player) {
    // Valid only for players made by YALOPlayerInterfaceCreate, as the cast is not checked. Going
    // through Player adjusts the pointer to the second base class.
    return player ? static_cast<Player*>(player) : nullptr;
}

}  // namespace yalo_player_interface
