// The players of the playback core and its C functions.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "YaloAudioDevice.h"
#include "YaloMediaPlayerCore.h"
#include "media_source.h"

namespace yalo_player_core {
namespace {

using Clock = std::chrono::steady_clock;

int64_t msSince(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// "ts,packId" lines; lines that do not hold two numbers are skipped. Sorted by time.
std::vector<std::pair<int64_t, uint32_t>> readMapFile(const std::string& path) {
    // An empty path, or a file that cannot be opened, gives an empty list, because getline then
    // fails at once.
    std::vector<std::pair<int64_t, uint32_t>> out;
    if (path.empty()) return out;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        size_t comma = line.find(',');
        if (comma == std::string::npos) continue;
        std::string a = line.substr(0, comma), b = line.substr(comma + 1);
        char* e1 = nullptr;
        char* e2 = nullptr;
        long long ts = std::strtoll(a.c_str(), &e1, 10);
        long long pack = std::strtoll(b.c_str(), &e2, 10);
        // strtoll stops at the first character it cannot use, so a nonzero *e1 or *e2 means
        // trailing text: "12a,5" and "12,5,6" are both skipped. The pack id must fit 32 bits, so
        // 4294967295 is the largest one kept.
        if (a.empty() || b.empty() || *e1 || *e2 || ts < 0 || pack < 0 || pack > 0xFFFFFFFFLL) continue;
        out.emplace_back(ts, static_cast<uint32_t>(pack));
    }
    // packAtOrBefore and firstSignalAfter stop at the first later entry, so they depend on this
    // order. The stable sort keeps lines with equal times in file order.
    std::stable_sort(out.begin(), out.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    return out;
}

// One player: the public methods run on the caller's thread and mostly set fields under mu_, then
// wake cv_; the player's own thread (run, then playLoop) acts on them. That thread opens, reads
// and seeks the source, and it releases mu_ around observer and event callbacks, because mu_ is
// not recursive and a callback may call back into the player. Methods ending in Locked expect mu_
// to be held already.
class Player {
public:
    explicit Player(int id) : id_(id) {}
    ~Player() { stop(); }

    int id() const { return id_; }

    void setObserver(yalo::VideoRenderEvent* observer) {
        std::lock_guard<std::mutex> l(mu_);
        observer_ = observer;
    }

    // Restarts the player on new media and returns at once; opening happens on the new thread, and
    // its outcome arrives as onPrepared or onError.
    void prepare(yalo::EventCallback* events, const std::string& url, const std::string& signalFile,
                 const PrepareOption& option) {
        // Must come before the lock: stop takes mu_ itself and waits for the old thread, which may
        // need mu_ to finish.
        stop();
        std::lock_guard<std::mutex> l(mu_);
        events_ = events;
        url_ = url;
        map_ = readMapFile(signalFile);
        startPos_ = std::max(0, option.startPos);
        status_ = YP_STATUS_PREPARING;
        quit_ = false;
        abort_ = false;
        playRequested_ = false;
        paused_ = false;
        seekTarget_ = -1;
        position_ = startPos_;
        duration_ = 0;
        width_ = height_ = 0;
        // Started last, because run reads url_ and events_ without the lock and relies on them
        // being set before the thread exists.
        thread_ = std::thread(&Player::run, this);
    }

    // The request is remembered, so a play during preparing takes effect as soon as the media is
    // ready. Without a prepared thread the call does nothing.
    void play() {
        std::lock_guard<std::mutex> l(mu_);
        if (!thread_.joinable()) return;
        // Playing again after the end is done as a seek to 0, which also takes the loop out of its
        // completed wait.
        if (status_ == YP_STATUS_COMPLETED) seekTarget_ = 0;
        playRequested_ = true;
        if (paused_) rebaseLocked(false);
        cv_.notify_all();
    }

    void pause() {
        std::lock_guard<std::mutex> l(mu_);
        // A pause before play is ignored, and so is a second pause. A pause after play but during
        // preparing is kept, and playback then starts in the paused state.
        if (!playRequested_ || paused_) return;
        rebaseLocked(true);
        cv_.notify_all();
    }

    void resume() {
        std::lock_guard<std::mutex> l(mu_);
        if (!paused_) return;
        rebaseLocked(false);
        cv_.notify_all();
    }

    // Ends the thread and closes the media; the player keeps its id.
    void stop() {
        // The thread is moved out under the lock but joined after it is released, since the loop
        // needs mu_ to see quit_. When two calls overlap, only one gets the joinable thread and
        // the other returns.
        std::thread t;
        {
            std::lock_guard<std::mutex> l(mu_);
            quit_ = true;
            // quit_ is checked only between steps of the loop; abort_ is what can break off a
            // source call that is blocking.
            abort_ = true;
            cv_.notify_all();
            t = std::move(thread_);
            if (status_ != YP_STATUS_IDLE) status_ = YP_STATUS_STOPPED;
            position_ = 0;
        }
        if (!t.joinable()) return;
        if (t.get_id() == std::this_thread::get_id()) t.detach();  // called from one of our own callbacks
        else t.join();
    }

    // Only records the target; the player thread does the seek. A later call made before the
    // thread gets to it replaces the earlier target, and -1 means that no seek is waiting.
    void seek(int64_t posMs) {
        std::lock_guard<std::mutex> l(mu_);
        if (!thread_.joinable()) return;
        seekTarget_ = std::max<int64_t>(0, posMs);
        cv_.notify_all();
    }

    void setSpeed(float speed) {
        // Written as a negated range test so that NaN, which fails both comparisons, is refused as
        // well.
        if (!(speed >= 0.25f && speed <= 4.0f)) return;
        std::lock_guard<std::mutex> l(mu_);
        // The clock must be rebased before speed_ changes, or the time already played would be
        // counted at the new speed. Example: from 1000, two seconds at 1.0 give a base of 3000;
        // one more second at 2.0 then gives 5000.
        rebaseLocked(paused_);
        speed_ = speed;
        cv_.notify_all();
    }
    float speed() {
        std::lock_guard<std::mutex> l(mu_);
        return speed_;
    }
    void setVolume(int v) { volume_ = std::clamp(v, 0, 100); }
    void setMute(bool m) { mute_ = m; }
    void setEnergy(float e) {
        if (e >= 0.0f && e <= 10.0f) energy_ = e;
    }
    int status() {
        std::lock_guard<std::mutex> l(mu_);
        return status_;
    }
    int duration() {
        std::lock_guard<std::mutex> l(mu_);
        return static_cast<int>(duration_);
    }
    // While playing or paused the position comes from the media clock, so it moves smoothly
    // between frames. It is capped at the duration when that is known. In the other states the
    // stored position_ is returned.
    int position() {
        std::lock_guard<std::mutex> l(mu_);
        if (status_ == YP_STATUS_PLAYING || status_ == YP_STATUS_PAUSED)
            return static_cast<int>(std::clamp<int64_t>(mediaNowLocked(), 0, duration_ > 0 ? duration_ : INT32_MAX));
        return static_cast<int>(position_);
    }
    int width() {
        std::lock_guard<std::mutex> l(mu_);
        return width_;
    }
    int height() {
        std::lock_guard<std::mutex> l(mu_);
        return height_;
    }

private:
    // The media clock: position = basePos + (now - baseTime) * speed while running.
    int64_t mediaNowLocked() const {
        // While paused, or before the first frame has started the clock, media time stands still
        // at basePos_.
        if (paused_ || !clockRunning_) return basePos_;
        double elapsed = std::chrono::duration<double, std::milli>(Clock::now() - baseTime_).count();
        return basePos_ + static_cast<int64_t>(elapsed * speed_);
    }
    // Folds the time run so far into basePos_ and restarts the measurement from now. The order
    // matters: mediaNowLocked must still see the old paused_, so that a pause keeps the time
    // played up to it and a resume does not count the time spent paused.
    void rebaseLocked(bool paused) {
        basePos_ = mediaNowLocked();
        baseTime_ = Clock::now();
        paused_ = paused;
        // Before play, and in the preparing, prepared and completed states, only the clock fields
        // change and the status stays as it is.
        if (playRequested_ && status_ != YP_STATUS_COMPLETED && status_ != YP_STATUS_PREPARED &&
            status_ != YP_STATUS_PREPARING)
            status_ = paused ? YP_STATUS_PAUSED : YP_STATUS_PLAYING;
    }

    // Gives the last entry at or before ts. With entries (1000, 7) and (2000, 9), ts 1500 gives
    // pack 7 and packTs 1000; ts 500 gives 0 for both. Of several entries with the same time, the
    // last one wins.
    uint32_t packAtOrBefore(int64_t ts, uint64_t* packTs) const {
        uint32_t pack = 0;
        *packTs = 0;
        for (const auto& e : map_) {
            if (e.first > ts) break;
            pack = e.second;
            *packTs = static_cast<uint64_t>(e.first);
        }
        return pack;
    }
    // Index of the first entry strictly later than ts, or map_.size() when there is none. Passing
    // ts - 1 therefore includes entries at exactly ts.
    size_t firstSignalAfter(int64_t ts) const {
        size_t i = 0;
        while (i < map_.size() && map_[i].first <= ts) ++i;
        return i;
    }

    void applyGain(std::vector<int16_t>& pcm) const {
        // Volume is a percentage and energy a factor on top of it: volume 50 with energy 1.5 gives
        // 0.75, so a sample of 10000 becomes 7500.
        double gain = mute_ ? 0.0 : volume_.load() / 100.0 * energy_.load();
        if (gain == 1.0) return;
        // A gain above 1 can leave the 16-bit range, so the result is clamped before the cast:
        // 5000 at gain 10 becomes 32767 instead of wrapping round.
        for (auto& s : pcm) s = static_cast<int16_t>(std::clamp<double>(std::lround(s * gain), -32768, 32767));
    }

    // Body of the player thread. The source is local to it, so the media is closed when this
    // function returns, whichever way it ends.
    void run() {
        std::unique_ptr<MediaSource> source = createMediaSource(url_, &abort_);
        std::string error;
        yalo::EventCallback* events = events_;
        if (!source->open(&error)) {
            {
                std::lock_guard<std::mutex> l(mu_);
                // An open that was cut short by stop is not an error, so it ends quietly and
                // leaves the status that stop has set.
                if (quit_) return;
                status_ = YP_STATUS_ERROR;
            }
            if (events) events->onError(id_, -1, error.c_str());
            return;
        }
        {
            std::lock_guard<std::mutex> l(mu_);
            if (quit_) return;
            duration_ = source->durationMs();
            width_ = source->width();
            height_ = source->height();
            // The start position is applied before the status turns to prepared, so onPrepared is
            // sent with the source already moved there.
            if (startPos_ > 0) source->seek(startPos_);
            basePos_ = startPos_;
            status_ = YP_STATUS_PREPARED;
        }
        if (events) events->onPrepared(id_);
        playLoop(source.get(), events);
    }

    // Runs from prepared until stop or a read error. Each pass of the main loop does one piece of
    // work; after releasing the lock for a callback it usually starts over, so that a seek or stop
    // that came in meanwhile is seen before anything else.
    void playLoop(MediaSource* source, yalo::EventCallback* events) {
        IYaloAudioRenderSink* sink = nullptr;
        IYaloAudioDevice* device = source->hasAudio() ? getYaloAudioDevice() : nullptr;
        // Clears the pointer after deleting the sink, so it can run at completion and again on
        // leaving the loop.
        auto closeSink = [&] {
            if (sink) device->deleteRenderAudioSink(sink);
            sink = nullptr;
        };
        // Waits for "play" (or a seek while prepared).
        {
            std::unique_lock<std::mutex> l(mu_);
            while (!quit_ && !playRequested_) {
                // A seek before play moves the source and the base position and reports the signal
                // in force there, but the player stays prepared and the wait goes on.
                if (seekTarget_ >= 0) {
                    int64_t target = seekTarget_;
                    seekTarget_ = -1;
                    source->seek(target);
                    basePos_ = position_ = target;
                    uint64_t ts = 0;
                    uint32_t pack = packAtOrBefore(target, &ts);
                    l.unlock();
                    if (events) events->onSignalSeekCompleted(id_, pack, ts);
                    l.lock();
                    continue;
                }
                cv_.wait(l);
            }
            if (quit_) return;
        }
        Clock::time_point playStart = Clock::now();
        Clock::time_point lastProgress = playStart;
        bool buffering = true;
        bool firstVideo = false, firstAudio = false;
        int64_t dropBefore = -1;
        MediaFrame frame;
        bool pending = false;
        bool ended = false;
        size_t signalCursor;
        {
            std::lock_guard<std::mutex> l(mu_);
            // Minus 1 makes an entry at exactly the starting position still count as due.
            signalCursor = firstSignalAfter(basePos_ - 1);
            status_ = paused_ ? YP_STATUS_PAUSED : YP_STATUS_PLAYING;
            // Holds the media clock until the first read has returned, so that time spent waiting
            // for data does not count as playing time.
            clockRunning_ = false;
        }
        if (events) events->onBufferStart(id_);
        if (device) sink = device->newRenderAudioSink(nullptr);

        std::unique_lock<std::mutex> l(mu_);
        while (!quit_) {
            // Commands: a seek restarts the reading at the target.
            if (seekTarget_ >= 0) {
                int64_t target = seekTarget_;
                seekTarget_ = -1;
                // The source seek may block, so the lock is released to keep the public methods
                // responsive. A newer target set meanwhile stays in seekTarget_ and is handled on
                // the next pass.
                l.unlock();
                bool ok = source->seek(target);
                l.lock();
                // A frame read before the seek belongs to the old position and must not be shown.
                pending = false;
                ended = false;
                // The source may land a little before the target; frames earlier than this are
                // read and thrown away.
                dropBefore = target;
                basePos_ = position_ = target;
                baseTime_ = Clock::now();
                if (status_ == YP_STATUS_COMPLETED) status_ = paused_ ? YP_STATUS_PAUSED : YP_STATUS_PLAYING;
                // Entries at exactly the target are skipped here, since the seek callback below
                // already reports the pack in force at that time.
                signalCursor = firstSignalAfter(target);
                uint64_t ts = 0;
                uint32_t pack = packAtOrBefore(target, &ts);
                l.unlock();
                if (!ok && events) events->onError(id_, -3, "seek failed");
                if (events) events->onSignalSeekCompleted(id_, pack, ts);
                l.lock();
                continue;
            }
            if (status_ == YP_STATUS_COMPLETED) {
                // After the end the thread stays alive and sleeps until a seek, a replay or a stop
                // wakes it.
                cv_.wait(l);
                continue;
            }
            // Holds at most one frame ahead. It stays pending until the clock reaches its time,
            // and nothing more is read until then.
            if (!pending && !ended) {
                l.unlock();
                std::string error;
                int r = source->read(&frame, &error);
                l.lock();
                // Checked before the result, so a read broken off by stop is not reported as an
                // error.
                if (quit_) break;
                if (r < 0) {
                    status_ = YP_STATUS_ERROR;
                    l.unlock();
                    if (events) events->onError(id_, -2, error.c_str());
                    // Locked again before leaving, because the code after the loop unlocks and
                    // would throw if the lock were not held.
                    l.lock();
                    break;
                }
                if (r == 0) {
                    ended = true;
                } else {
                    if (frame.ptsMs < dropBefore) continue;
                    pending = true;
                }
            }
            // Runs once, when the first usable frame or the end of the media is known. The clock
            // starts here from the base position.
            if (buffering) {
                buffering = false;
                basePos_ = std::max<int64_t>(basePos_, 0);
                baseTime_ = Clock::now();
                clockRunning_ = true;
                l.unlock();
                if (events) events->onBufferEnd(id_, static_cast<int32_t>(msSince(playStart)));
                l.lock();
                continue;
            }
            int64_t now = mediaNowLocked();
            // Signals whose time the media clock has passed.
            if (signalCursor < map_.size() && map_[signalCursor].first <= now) {
                auto entry = map_[signalCursor++];
                l.unlock();
                if (events)
                    events->onMediaSignal(id_, entry.second, static_cast<int32_t>(now), static_cast<int32_t>(entry.first),
                                          0);
                l.lock();
                continue;
            }
            // Progress goes out about every 500 ms, also while paused, because the wait below ends
            // after at most 50 ms.
            if (events && msSince(lastProgress) >= 500) {
                lastProgress = Clock::now();
                l.unlock();
                events->onProgress(id_, static_cast<int32_t>(now), static_cast<int32_t>(duration_));
                l.lock();
                continue;
            }
            // With no frame left, the next event is the end itself: the clock must still run to
            // the duration, or to the last frame's time if that is later or the duration is 0.
            int64_t due = pending ? frame.ptsMs : std::max(duration_, position_);
            if (signalCursor < map_.size()) due = std::min(due, map_[signalCursor].first);
            if (now < due || paused_) {
                // Turns media time into real time: 40 ms of media at speed 2 is a 20 ms wait. The
                // clamp keeps the wait between 1 and 50 ms; a command ends it sooner through cv_.
                double wait = paused_ ? 50.0 : (due - now) / speed_;
                wait = std::clamp(wait, 1.0, 50.0);
                cv_.wait_for(l, std::chrono::duration<double, std::milli>(wait));
                continue;
            }
            if (!pending) {  // the end: every frame shown and the clock at the duration
                status_ = YP_STATUS_COMPLETED;
                position_ = std::max(duration_, position_);
                basePos_ = position_;
                paused_ = false;
                l.unlock();
                // The sink is given up at the end of the media; if playback restarts, the next
                // audio frame opens a new one.
                closeSink();
                if (events) events->onCompleted(id_);
                l.lock();
                continue;
            }
            pending = false;
            position_ = frame.ptsMs;
            // Observer and speed are copied while the lock is held, because the frame is delivered
            // without it.
            yalo::VideoRenderEvent* observer = observer_;
            float speed = speed_;
            l.unlock();
            if (frame.video) {
                if (observer)
                    observer->onVideoFrame(id_, 0, frame.width, frame.height, frame.width * 4, 0,
                                           static_cast<int32_t>(frame.ptsMs), static_cast<int32_t>(frame.bgra.size()),
                                           frame.bgra.data());
                if (!firstVideo) {
                    firstVideo = true;
                    if (events) events->onFirstVideo(id_, static_cast<int32_t>(msSince(playStart)));
                }
            } else {
                if (!sink && device) sink = device->newRenderAudioSink(nullptr);
                // Sound is written only between 0.5 and 2.0, although setSpeed accepts 0.25 to 4.
                // At speed 3, for example, audio frames are still consumed on time but not heard,
                // and pictures go on.
                if (sink && speed >= 0.5f && speed <= 2.0f) {
                    sink->setSpeed(speed);
                    applyGain(frame.pcm);
                    sink->write(frame.pcm.data(), static_cast<int>(frame.pcm.size()), kAudioChannels, kAudioRate);
                }
                if (!firstAudio) {
                    firstAudio = true;
                    if (events) events->onFirstAudio(id_, static_cast<int32_t>(msSince(playStart)));
                }
            }
            l.lock();
        }
        l.unlock();
        closeSink();
    }

    const int id_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::thread thread_;
    yalo::EventCallback* events_ = nullptr;
    yalo::VideoRenderEvent* observer_ = nullptr;
    std::string url_;
    std::vector<std::pair<int64_t, uint32_t>> map_;
    int64_t startPos_ = 0;
    bool quit_ = false;
    std::atomic<bool> abort_{false};
    bool playRequested_ = false;
    bool paused_ = false;
    bool clockRunning_ = false;
    int64_t seekTarget_ = -1;
    float speed_ = 1.0f;
    int64_t basePos_ = 0;
    Clock::time_point baseTime_ = Clock::now();
    int status_ = YP_STATUS_IDLE;
    int64_t position_ = 0;
    int64_t duration_ = 0;
    int width_ = 0;
    int height_ = 0;
    std::atomic<int> volume_{100};
    std::atomic<bool> mute_{false};
    std::atomic<float> energy_{1.0f};
};

// Process-wide state behind the C functions. mu guards these fields but is not held while a player
// is stopped or prepared, since both may wait for a player thread whose callback could need mu.
struct Core {
    std::mutex mu;
    bool setUp = false;
    int maxPlayers = 1;
    // Keeps counting across cleanup and setup, so an old id does not come to mean a newer player.
    int nextId = 0;
    yalo::EventCallback* events = nullptr;
    std::map<int, std::shared_ptr<Player>> players;
};

Core& core() {
    static Core* c = new Core;  // lives as long as the process; holds no thread of its own
    return *c;
}

// The shared pointer keeps the player alive for the caller even if another thread releases it
// meanwhile. An unknown id gives null, which the C functions turn into no action or a fixed return
// value.
std::shared_ptr<Player> find(int id) {
    std::lock_guard<std::mutex> l(core().mu);
    auto it = core().players.find(id);
    return it == core().players.end() ? nullptr : it->second;
}

}  // namespace
}  // namespace yalo_player_core

using yalo_player_core::core;
using yalo_player_core::find;

extern "C" {

// Returns -1 for a missing or unusable config, and -2 when already set up; a new setup is accepted
// only after cleanup.
int SetupPlayerSdk(const PlayerSdkConfig* config, const char*, yalo::EventCallback* events) {
    if (!config || config->maxPlayers < 1) return -1;
    std::lock_guard<std::mutex> l(core().mu);
    if (core().setUp) return -2;
    core().setUp = true;
    core().maxPlayers = config->maxPlayers;
    core().events = events;
    return 0;
}

void CleanupPlayerSdk() {
    std::map<int, std::shared_ptr<yalo_player_core::Player>> players;
    {
        std::lock_guard<std::mutex> l(core().mu);
        // Takes the players out under the lock and stops them after it is released, so that
        // joining their threads cannot block on a callback waiting for the same lock.
        players.swap(core().players);
        core().setUp = false;
    }
    for (auto& p : players) p.second->stop();
    players.clear();
    std::lock_guard<std::mutex> l(core().mu);
    // A new setup may have run while the players were stopping; its callback must not be cleared.
    if (!core().setUp) core().events = nullptr;
}

// Gives ids from 0 upwards. Returns -1 before setup or when maxPlayers players exist; releasing
// one makes room again.
int YP_DistributePlayer() {
    std::lock_guard<std::mutex> l(core().mu);
    if (!core().setUp || static_cast<int>(core().players.size()) >= core().maxPlayers) return -1;
    int id = core().nextId++;
    core().players[id] = std::make_shared<yalo_player_core::Player>(id);
    return id;
}

void YP_SetExtVideoObserver(int playerId, yalo::VideoRenderEvent* observer, int) {
    if (auto p = find(playerId)) p->setObserver(observer);
}

// Returns -1 for an unknown player and -2 for a missing or empty URL. A return of 0 means only
// that preparing has begun. A null signal file means no signals, and a null option means the
// default options.
int YP_Prepare(int playerId, int, const char* url, const char* signalFile, const PrepareOption* option) {
    auto p = find(playerId);
    if (!p) return -1;
    if (!url || !*url) return -2;
    yalo::EventCallback* events;
    {
        std::lock_guard<std::mutex> l(core().mu);
        events = core().events;
    }
    p->prepare(events, url, signalFile ? signalFile : "", option ? *option : PrepareOption());
    return 0;
}

void YP_TestReportError(int playerId, int code, const char* message) {
    yalo::EventCallback* events;
    {
        std::lock_guard<std::mutex> l(core().mu);
        if (!core().setUp || !core().players.count(playerId)) return;
        events = core().events;
    }
    std::string text = message ? message : "";
    // The callback runs on a thread other than the caller's, as real player errors do, yet it has
    // finished by the time this function returns. The lambda holds its own copy of the text.
    std::thread t([=] {
        if (events) events->onError(playerId, code, text.c_str());
    });
    t.join();
}

void YP_Play(int playerId) {
    if (auto p = find(playerId)) p->play();
}
void YP_Pause(int playerId) {
    if (auto p = find(playerId)) p->pause();
}
void YP_Resume(int playerId) {
    if (auto p = find(playerId)) p->resume();
}
void YP_Stop(int playerId) {
    if (auto p = find(playerId)) p->stop();
}
void YP_Release(int playerId) {
    std::shared_ptr<yalo_player_core::Player> p;
    {
        std::lock_guard<std::mutex> l(core().mu);
        auto it = core().players.find(playerId);
        if (it == core().players.end()) return;
        p = it->second;
        // Erased first, so that no new call can find the player; the local pointer keeps it alive
        // until its thread has been stopped.
        core().players.erase(it);
    }
    p->stop();
}
void YP_SeekTo(int playerId, int posMs) {
    if (auto p = find(playerId)) p->seek(posMs);
}
void YP_SeekToEx(int playerId, int64_t posMs, int) {
    if (auto p = find(playerId)) p->seek(posMs);
}
void YP_SetPlaySpeed(int playerId, float speed) {
    if (auto p = find(playerId)) p->setSpeed(speed);
}
float YP_GetPlaySpeed(int playerId) {
    auto p = find(playerId);
    return p ? p->speed() : 0.0f;
}
void YP_SetVol(int playerId, int volume) {
    if (auto p = find(playerId)) p->setVolume(volume);
}
void YP_Mute(int playerId, bool mute) {
    if (auto p = find(playerId)) p->setMute(mute);
}
void YP_SetAudioEnergy(int playerId, float energy) {
    if (auto p = find(playerId)) p->setEnergy(energy);
}
int YP_GetStatus(int playerId) {
    auto p = find(playerId);
    // -1 stands for an unknown id here, while the size, duration and position getters return 0 for
    // it.
    return p ? p->status() : -1;
}
int YP_GetDuration(int playerId) {
    auto p = find(playerId);
    return p ? p->duration() : 0;
}
int YP_GetCurrentPosition(int playerId) {
    auto p = find(playerId);
    return p ? p->position() : 0;
}
int YP_GetVideoWidth(int playerId) {
    auto p = find(playerId);
    return p ? p->width() : 0;
}
int YP_GetVideoHeight(int playerId) {
    auto p = find(playerId);
    return p ? p->height() : 0;
}

}  // extern "C"
