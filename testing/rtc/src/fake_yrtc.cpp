/*
 * Stands in for the RTC stack in tests: interface calls are written down by record() as a name
 * plus arguments in text form, and calls that take a result callback are mostly answered through
 * answer() with whatever setAnswer() stored. Callbacks run either inside the call or on one worker
 * thread fed by post(), which also runs the listeners that the emit methods fire. The config kept
 * by init() or initKamo() is the way to the external sources and the encoded sink, which the pull
 * and deliver methods use. mu_ guards the record, answers, config and listeners; the work queue
 * and pulled media have locks of their own.
 */
#include "ytesting/fake_yrtc.h"

#include <algorithm>
#include <chrono>
#include <sstream>

namespace ytesting {

namespace {

// 2,073,600 bytes, used for the chroma planes as well as the luma. getVideoFrame is given bare
// pointers and no capacity, so a source must not write more than this to any plane.
constexpr int kPlaneBytes = 1920 * 1080;

// Without this overload a bool would promote to int and be recorded as 1 or 0 instead of true or
// false.
std::string text(bool v) { return v ? "true" : "false"; }
std::string text(int v) { return std::to_string(v); }
std::string text(int64_t v) { return std::to_string(v); }
// The stream's pointer format depends on the platform, so an expected value should be made by
// streaming the same pointer, not typed in by hand.
std::string pointerText(const void* p) {
    std::ostringstream s;
    s << p;
    return s.str();
}
// Callbacks and configs have no useful text form, so the record only tells whether one was passed.
std::string has(bool present) { return present ? "set" : "empty"; }

}  // namespace

// The thread may enter workerLoop before this constructor ends. Members are built in declaration
// order, so the queue, its mutex, the condition variable and the flags must be declared ahead of
// worker_.
FakeYRTC::FakeYRTC() : worker_([this] { workerLoop(); }) {}

// The pull threads go first because they call methods of this object. Setting stopping_ under
// queueMu_ keeps the worker from missing the wake-up between testing its condition and going to
// sleep. Work still queued is run before the join returns.
FakeYRTC::~FakeYRTC() {
    stopPulls();
    {
        std::lock_guard<std::mutex> lock(queueMu_);
        stopping_ = true;
    }
    queueCv_.notify_all();
    worker_.join();
}

// ---- the fake's thread ----

void FakeYRTC::workerLoop() {
    std::unique_lock<std::mutex> lock(queueMu_);
    for (;;) {
        queueCv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        // A stop request alone does not end the loop: with two items left at shutdown both still
        // run, and only then is the queue found empty.
        if (queue_.empty()) return;  // stopping with nothing left
        std::function<void()> fn = std::move(queue_.front());
        queue_.pop_front();
        // The item has already left the queue while it runs, so busy_ is what tells drain() that
        // work is still going on.
        busy_ = true;
        // Running the item unlocked lets it call post(), and lets other threads queue work
        // meanwhile.
        lock.unlock();
        fn();
        lock.lock();
        busy_ = false;
        // Wakes drain(), which waits on the same condition variable as this loop.
        queueCv_.notify_all();
    }
}

void FakeYRTC::post(std::function<void()> fn) {
    {
        std::lock_guard<std::mutex> lock(queueMu_);
        queue_.push_back(std::move(fn));
    }
    // The worker and callers of drain() share this condition variable, so notify_one could wake a
    // drain() caller and leave the worker asleep.
    queueCv_.notify_all();
}

// Waits until nothing is queued or running, including work added while waiting. Must not be called
// from work on the worker: busy_ would stay true and the wait would not end.
void FakeYRTC::drain() {
    std::unique_lock<std::mutex> lock(queueMu_);
    queueCv_.wait(lock, [this] { return queue_.empty() && !busy_; });
}

// Queues fn behind the work already there and blocks until it has run. Capturing locals by
// reference is fine since this frame outlives the wait. Calling it from the worker would deadlock,
// as the worker would wait for itself.
void FakeYRTC::runOnThread(std::function<void()> fn) {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    post([&] {
        fn();
        // Held through notify_all so that the waiting caller cannot return and destroy cv while it
        // is still being notified.
        std::lock_guard<std::mutex> lock(m);
        done = true;
        cv.notify_all();
    });
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return done; });
}

// ---- the record ----

void FakeYRTC::record(std::string name, std::vector<std::string> args) {
    {
        std::lock_guard<std::mutex> lock(mu_);
        calls_.push_back({std::move(name), std::move(args)});
    }
    // Wakes waitForCalls(), which recounts the record at each notification.
    changed_.notify_all();
}

// Returns a copy, so callers can walk it without the lock while further calls are being recorded.
std::vector<FakeYRTC::Call> FakeYRTC::calls() {
    std::lock_guard<std::mutex> lock(mu_);
    return calls_;
}

std::vector<std::string> FakeYRTC::callNames() {
    std::vector<std::string> names;
    for (const Call& c : calls()) names.push_back(c.name);
    return names;
}

std::vector<FakeYRTC::Call> FakeYRTC::callsOf(const std::string& name) {
    std::vector<Call> out;
    for (const Call& c : calls())
        if (c.name == name) out.push_back(c);
    return out;
}

// Also restarts the counts seen by waitForCalls(), which looks at what is in the record now.
void FakeYRTC::clearCalls() {
    std::lock_guard<std::mutex> lock(mu_);
    calls_.clear();
}

// Counts matching calls in the whole record, not just new ones: with one "publish" already
// recorded, waiting for 2 needs one more. Returns false if the count is not reached within
// timeoutMs.
bool FakeYRTC::waitForCalls(const std::string& name, size_t times, int timeoutMs) {
    std::unique_lock<std::mutex> lock(mu_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        size_t n = 0;
        for (const Call& c : calls_) n += c.name == name;
        return n >= times;
    });
}

// ---- answers and values ----

void FakeYRTC::setAnswer(const std::string& operation, Answer answer) {
    // The answer stays in force for later calls of that operation until it is replaced. The key is
    // the name the interface method passes to answer(), such as "publish".
    std::lock_guard<std::mutex> lock(mu_);
    answers_[operation] = std::move(answer);
}

FakeYRTC::Answer FakeYRTC::answerOf(const std::string& operation) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = answers_.find(operation);
    // An operation with no answer set gets a default-constructed Answer.
    return it == answers_.end() ? Answer() : it->second;
}

void FakeYRTC::answer(const std::string& operation, yrtc::ResultCallback callback) {
    if (!callback) return;
    // Wraps the two-argument callback in the three-argument form so both kinds share one path; the
    // uid is dropped. The callback is captured by copy because it may run after this call has
    // returned.
    answer(operation, [callback](int code, std::string message, std::string) { callback(code, message); }, "");
}

void FakeYRTC::answer(const std::string& operation, yrtc::SubscribeCallback callback, const std::string& uid) {
    if (!callback) return;
    // The answer is fixed at the time of the call, so a later setAnswer() does not change one
    // already posted. With inCall the callback runs on the caller's thread before the interface
    // method returns; otherwise it runs on the worker, in posting order. mu_ is not held in either
    // case, so the callback may call back into this object.
    const Answer a = answerOf(operation);
    if (a.inCall)
        callback(a.code, a.message, uid);
    else
        post([callback, a, uid] { callback(a.code, a.message, uid); });
}

void FakeYRTC::setPublishIP(std::string ip) {
    std::lock_guard<std::mutex> lock(mu_);
    publishIP_ = std::move(ip);
}

void FakeYRTC::setKamoHost(std::string host) {
    std::lock_guard<std::mutex> lock(mu_);
    kamoHost_ = std::move(host);
}

void FakeYRTC::setSideInfoResult(bool result) {
    std::lock_guard<std::mutex> lock(mu_);
    sideInfoResult_ = result;
}

void FakeYRTC::setRenderResult(bool result) {
    std::lock_guard<std::mutex> lock(mu_);
    renderResult_ = result;
}

void FakeYRTC::setPlayout(std::vector<int16_t> samples) {
    std::lock_guard<std::mutex> lock(mu_);
    playout_ = std::move(samples);
    // New samples play from their start; an old position could also lie beyond the end of a
    // shorter vector.
    playoutPos_ = 0;
}

// The returned shared_ptr keeps the config object alive for a pull in progress even if another
// init() replaces it.
std::shared_ptr<yrtc::RoomConfig> FakeYRTC::config() {
    std::lock_guard<std::mutex> lock(mu_);
    return config_;
}

std::string FakeYRTC::rewriteKamoUrl(const std::string& url) {
    yrtc::UrlRewriter rewriter;
    {
        std::lock_guard<std::mutex> lock(mu_);
        rewriter = kamoRewriter_;
    }
    // Runs on a copy outside mu_, so the rewriter may call methods that take that lock. With no
    // rewriter the URL comes back unchanged.
    return rewriter ? rewriter(url) : url;
}

// ---- the stack's side ----

void FakeYRTC::emitLocalStatistics(const std::string& streamId, const yrtc::StreamStatistics& stats) {
    // The listener is copied under mu_ and called on the worker without it, so it may use this
    // object's recorded methods. The call blocks until the listener returns, hence it must not be
    // made from the worker; with no listener it does nothing.
    yrtc::StatisticsListener l;
    {
        std::lock_guard<std::mutex> lock(mu_);
        l = localListener_;
    }
    if (l) runOnThread([&] { l(streamId, stats); });
}

void FakeYRTC::emitRemoteStatistics(const std::string& streamId, const yrtc::StreamStatistics& stats) {
    yrtc::StatisticsListener l;
    {
        std::lock_guard<std::mutex> lock(mu_);
        l = remoteListener_;
    }
    if (l) runOnThread([&] { l(streamId, stats); });
}

void FakeYRTC::emitTimeStatistics(const std::string& streamId, const yrtc::TimeStatistics& stats) {
    yrtc::TimeStatisticsListener l;
    {
        std::lock_guard<std::mutex> lock(mu_);
        l = timeListener_;
    }
    if (l) runOnThread([&] { l(streamId, stats); });
}

// The listener gets code, message and uid as given, on the worker, and has returned by the time
// this call does.
void FakeYRTC::emitStreamDisconnect(int code, const std::string& message, const std::string& uid) {
    yrtc::SubscribeCallback l;
    {
        std::lock_guard<std::mutex> lock(mu_);
        l = disconnect_;
    }
    if (l) runOnThread([&] { l(code, message, uid); });
}

void FakeYRTC::emitSideInfo(const std::string& streamId, const std::vector<uint8_t>& data) {
    yrtc::SideInfoCallback l;
    {
        std::lock_guard<std::mutex> lock(mu_);
        l = sideInfo_;
    }
    // The listener gets a pointer into the caller's vector, good only for the duration of the
    // callback; it must copy what it wants to keep.
    if (l) runOnThread([&] { l(streamId, data.data(), static_cast<int>(data.size())); });
}

// Calls the sink directly on the caller's thread, not the worker. The data is dropped unless a
// config is set, its bRecord is on and it has a sink.
void FakeYRTC::deliverEncodedVideo(const uint8_t* data, int length, int nalCount, const int* nalOffsets,
                                   uint32_t timestampMs, int flag) {
    std::shared_ptr<yrtc::RoomConfig> c = config();
    if (c && c->bRecord && c->encodedDataCallBack)
        c->encodedDataCallBack->onEncodedVideo(data, length, nalCount, nalOffsets, timestampMs, flag);
}

void FakeYRTC::deliverEncodedAudio(const uint8_t* data, int length, uint32_t timestampMs) {
    std::shared_ptr<yrtc::RoomConfig> c = config();
    if (c && c->bRecord && c->encodedDataCallBack) c->encodedDataCallBack->onEncodedAudio(data, length, timestampMs);
}

// ---- media pulls ----

bool FakeYRTC::pullVideoOnce(PulledVideo* out) {
    std::shared_ptr<yrtc::RoomConfig> c = config();
    if (!c || !c->extVideoSource) return false;
    // The stack's three plane buffers, made once (fresh ones at every pull
    // would cost a page fault per 4 KB on a loaded machine).
    std::lock_guard<std::mutex> lock(pullVideoMu_);
    // pullVideoMu_ stays held for the whole pull, so a direct call and the pull thread cannot
    // write these shared buffers at the same time.
    std::vector<uint8_t>* buffers = planeBuffers_;
    for (int i = 0; i < 3; ++i)
        if (buffers[i].size() != size_t(kPlaneBytes)) buffers[i].assign(kPlaneBytes, 0);
    PulledVideo v;
    bool got = false;
    c->extVideoSource->getVideoFrame(&v.width, &v.height, buffers[0].data(), &v.strides[0], buffers[1].data(),
                                     &v.strides[1], buffers[2].data(), &v.strides[2], &v.timestampMs, &got);
    // No picture was ready; *out is left untouched.
    if (!got) return false;
    // The chroma planes have half the luma rows, rounded up: height 360 gives 360, 180 and 180,
    // and height 5 gives 5, 3 and 3.
    const int rows[3] = {v.height, (v.height + 1) / 2, (v.height + 1) / 2};
    for (int i = 0; i < 3; ++i) {
        // Copies whole rows including stride padding: a luma stride of 640 with 360 rows is
        // 230,400 bytes. A negative stride counts as 0, and the cap keeps the copy within the
        // buffer.
        const size_t n = std::min<size_t>(kPlaneBytes, size_t(std::max(0, v.strides[i])) * size_t(rows[i]));
        v.planes[i].assign(buffers[i].begin(), buffers[i].begin() + long(n));
    }
    if (out) *out = v;
    return true;
}

int FakeYRTC::pullAudioOnce(PulledAudio* out) {
    std::shared_ptr<yrtc::RoomConfig> c = config();
    if (!c || !c->extAudioSource) return 0;
    // Values in 10 ms over all channels: 48000 Hz with 2 channels gives 960.
    const int count = c->samplesPerSec * c->audioChannels / 100;
    std::vector<int16_t> buffer(size_t(std::max(count, 0)));
    int ts = 0;
    // The source must not return more than count, since n is used below as a length within buffer.
    const int n = c->extAudioSource->getAudioFrame(buffer.data(), count, &ts, true, 0);
    if (n <= 0) return 0;
    // Comes before the copy into out, so any change mixPlayout makes to the buffer shows in the
    // recorded samples.
    c->extAudioSource->mixPlayout(buffer.data(), n);
    if (out) {
        out->samples.assign(buffer.begin(), buffer.begin() + n);
        out->timestampMs = ts;
    }
    return n;
}

// Pulls audio every 10 ms and video at fps on two threads. Earlier pulls are stopped first,
// because assigning to a std::thread that is still joinable ends the program. The collected media
// is not cleared, so a second run adds to the first.
void FakeYRTC::startPulls(int fps) {
    stopPulls();
    // Must be set before the threads start, or their loops could end at once.
    pulling_ = true;
    audioPull_ = std::thread([this] {
        auto next = std::chrono::steady_clock::now();
        while (pulling_) {
            PulledAudio a;
            if (pullAudioOnce(&a) > 0) {
                // Taken only after the pull, so a slow source does not hold up readers of the
                // collected media.
                std::lock_guard<std::mutex> lock(pulledMu_);
                pulledAudio_.push_back(std::move(a));
            }
            // Steps from the planned time, not from now, so the time a pull takes does not add up
            // as drift.
            next += std::chrono::milliseconds(10);
            // Behind by more than two periods (a loaded machine): no burst.
            const auto now = std::chrono::steady_clock::now();
            // At 15 ms late the schedule is kept and the next pulls catch up; at 25 ms late it
            // restarts from now and the missed pulls are given up.
            if (now - next > 2 * std::chrono::milliseconds(10)) next = now;
            std::this_thread::sleep_until(next);
        }
    });
    // Whole milliseconds, rounded down: 30 fps gives 33 ms. An fps of 0 or less is treated as 1,
    // which also avoids dividing by zero.
    const int periodMs = 1000 / std::max(1, fps);
    videoPull_ = std::thread([this, periodMs] {
        auto next = std::chrono::steady_clock::now();
        while (pulling_) {
            PulledVideo v;
            if (pullVideoOnce(&v)) {
                v.planes[1].clear();  // keep the luma only
                v.planes[2].clear();
                std::lock_guard<std::mutex> lock(pulledMu_);
                pulledVideo_.push_back(std::move(v));
            }
            next += std::chrono::milliseconds(periodMs);
            // Behind by more than two periods (a loaded machine): no burst.
            const auto now = std::chrono::steady_clock::now();
            if (now - next > 2 * std::chrono::milliseconds(periodMs)) next = now;
            std::this_thread::sleep_until(next);
        }
    });
}

// Each thread finishes its current pull and sleep before it sees the flag, so this can take about
// one video period. Calling it with no pulls running is harmless, but a source must not call it
// from inside a pull, as the thread would join itself.
void FakeYRTC::stopPulls() {
    pulling_ = false;
    if (audioPull_.joinable()) audioPull_.join();
    if (videoPull_.joinable()) videoPull_.join();
}

std::vector<FakeYRTC::PulledVideo> FakeYRTC::pulledVideo() {
    std::lock_guard<std::mutex> lock(pulledMu_);
    return pulledVideo_;
}

std::vector<FakeYRTC::PulledAudio> FakeYRTC::pulledAudio() {
    std::lock_guard<std::mutex> lock(pulledMu_);
    return pulledAudio_;
}

// ---- yrtc::IYRTC ----

void FakeYRTC::init(std::string appId, std::string token, std::string uid, std::string gid, int role,
                    std::shared_ptr<yrtc::RoomConfig> config, yrtc::ResultCallback callback, int audioInitFlag) {
    {
        // Stored before the call is recorded, so a test that sees "init" through waitForCalls()
        // also finds the config in place. A null config replaces the old one and makes pulls
        // return nothing.
        std::lock_guard<std::mutex> lock(mu_);
        config_ = config;
    }
    record("init", {appId, token, uid, gid, text(role), has(config != nullptr), has(bool(callback)),
                    text(audioInitFlag)});
    answer("init", callback);
}

void FakeYRTC::initKamo(std::string kamoBaseUrl, std::string uid, std::string gid,
                        std::shared_ptr<yrtc::RoomConfig> config, yrtc::UrlRewriter rewriter,
                        yrtc::ResultCallback callback) {
    {
        // Shares config_ with init(), so the later of the two calls wins. An empty rewriter
        // removes the one set before.
        std::lock_guard<std::mutex> lock(mu_);
        config_ = config;
        kamoRewriter_ = rewriter;
    }
    record("initKamo", {kamoBaseUrl, uid, gid, has(config != nullptr), has(bool(rewriter)), has(bool(callback))});
    answer("initKamo", callback);
}

void FakeYRTC::releaseKamo(yrtc::ResultCallback callback) {
    record("releaseKamo", {has(bool(callback))});
    answer("releaseKamo", callback);
}

// Only records and answers: the config and listeners stay, and running pulls go on until
// stopPulls().
void FakeYRTC::release(yrtc::ResultCallback callback) {
    record("release", {has(bool(callback))});
    answer("release", callback);
}

// Does not start any media; a test does that itself with startPulls() or the single pull methods.
void FakeYRTC::publish(std::string streamName, int roomMode, int forward, int unused, yrtc::ResultCallback callback) {
    record("publish", {streamName, text(roomMode), text(forward), text(unused), has(bool(callback))});
    answer("publish", callback);
}

void FakeYRTC::updateRtcStream(bool forward, yrtc::ResultCallback callback) {
    record("updateRtcStream", {text(forward), has(bool(callback))});
    answer("updateRtcStream", callback);
}

void FakeYRTC::unpublish(yrtc::ResultCallback callback) {
    record("unpublish", {has(bool(callback))});
    answer("unpublish", callback);
}

void FakeYRTC::subscribe(std::string uid, int canvas, int roomMode, yrtc::SubscribeCallback callback, bool retweet,
                         int quality) {
    record("subscribe", {uid, text(canvas), text(roomMode), has(bool(callback)), text(retweet), text(quality)});
    // The uid is handed back to the callback, so one answer set for "subscribe" serves all streams
    // and still tells them apart.
    answer("subscribe", callback, uid);
}

void FakeYRTC::unSubscribeStream(std::string uid) { record("unSubscribeStream", {uid}); }
void FakeYRTC::muteLocalVideo(bool mute) { record("muteLocalVideo", {text(mute)}); }
void FakeYRTC::muteLocalAudio(bool mute) { record("muteLocalAudio", {text(mute)}); }
// The value takes the int64_t overload of text(), so large values are recorded in full.
void FakeYRTC::setRemoteOption(std::string uid, int64_t value) { record("setRemoteOption", {uid, text(value)}); }
void FakeYRTC::muteRemoteVideo(std::string uid, bool mute) { record("muteRemoteVideo", {uid, text(mute)}); }
void FakeYRTC::muteRemoteAudio(std::string uid, bool mute) { record("muteRemoteAudio", {uid, text(mute)}); }
void FakeYRTC::muteAllRemoteVideo(bool mute) { record("muteAllRemoteVideo", {text(mute)}); }
void FakeYRTC::muteAllRemoteAudio(bool mute) { record("muteAllRemoteAudio", {text(mute)}); }

bool FakeYRTC::sendMediaSideInfo(const uint8_t* data, int length, bool flag1, bool flag2) {
    // The payload is recorded as raw bytes, zero bytes included. A negative length gives an empty
    // payload text, while the length itself is recorded as passed.
    record("sendMediaSideInfo",
           {std::string(reinterpret_cast<const char*>(data), size_t(std::max(length, 0))), text(length), text(flag1),
            text(flag2)});
    // Locked only after record() has returned, because record() takes mu_ itself and a std::mutex
    // cannot be locked twice by one thread. The other methods that record and then read or set
    // state keep the same order.
    std::lock_guard<std::mutex> lock(mu_);
    return sideInfoResult_;
}

void FakeYRTC::setMediaSideInfoCallback(yrtc::SideInfoCallback callback) {
    record("setMediaSideInfoCallback", {has(bool(callback))});
    std::lock_guard<std::mutex> lock(mu_);
    // Passing an empty callback unregisters the old one, after which emitSideInfo() does nothing.
    sideInfo_ = std::move(callback);
}

// Only the presence of the callback is recorded; it is not stored and so is not called from here.
void FakeYRTC::setAudioFrameCallback(yrtc::AudioFrameCallback callback) {
    record("setAudioFrameCallback", {has(bool(callback))});
}

void FakeYRTC::setVideoFrameCallback(yrtc::VideoFrameCallback callback) {
    record("setVideoFrameCallback", {has(bool(callback))});
}

void FakeYRTC::setUnusedCallback(std::function<void()> callback, int value1, int value2) {
    record("setUnusedCallback", {has(bool(callback)), text(value1), text(value2)});
}

void FakeYRTC::setStreamDisconnectCallback(yrtc::SubscribeCallback callback) {
    record("setStreamDisconnectCallback", {has(bool(callback))});
    std::lock_guard<std::mutex> lock(mu_);
    disconnect_ = std::move(callback);
}

// The interval is recorded but starts no timer; the listener fires only when a test calls
// emitLocalStatistics().
void FakeYRTC::setLocalStatisticsListener(yrtc::StatisticsListener listener, int intervalMs) {
    record("setLocalStatisticsListener", {has(bool(listener)), text(intervalMs)});
    std::lock_guard<std::mutex> lock(mu_);
    localListener_ = std::move(listener);
}

void FakeYRTC::setRemoteStatisticsListener(yrtc::StatisticsListener listener, int intervalMs) {
    record("setRemoteStatisticsListener", {has(bool(listener)), text(intervalMs)});
    std::lock_guard<std::mutex> lock(mu_);
    remoteListener_ = std::move(listener);
}

void FakeYRTC::setTimeStatisticsListener(yrtc::TimeStatisticsListener listener) {
    record("setTimeStatisticsListener", {has(bool(listener))});
    std::lock_guard<std::mutex> lock(mu_);
    timeListener_ = std::move(listener);
}

void FakeYRTC::setUnusedOption(int value) { record("setUnusedOption", {text(value)}); }

void FakeYRTC::startPreview(yrtc::ResultCallback callback) {
    record("startPreview", {has(bool(callback))});
    // Succeeds at once on the caller's thread without going through answer(), so setAnswer() has
    // no effect on it.
    if (callback) callback(0, "success");
}

void FakeYRTC::stopPreview() { record("stopPreview", {}); }
void FakeYRTC::setLogCallback(yrtc::LogCallback callback) { record("setLogCallback", {has(bool(callback))}); }

void FakeYRTC::publishKamo(bool convert2Rtmp, bool roiFeature, yrtc::ResultCallback callback) {
    record("publishKamo", {text(convert2Rtmp), text(roiFeature), has(bool(callback))});
    answer("publishKamo", callback);
}

void FakeYRTC::unpublishKamo(yrtc::ResultCallback callback) {
    record("unpublishKamo", {has(bool(callback))});
    answer("unpublishKamo", callback);
}

std::string FakeYRTC::getRtcKamoHost() {
    record("getRtcKamoHost", {});
    std::lock_guard<std::mutex> lock(mu_);
    return kamoHost_;
}

void FakeYRTC::subscribeKamo(std::string streamId, int value1, int value2, int64_t window,
                             yrtc::SubscribeCallback callback) {
    record("subscribeKamo", {streamId, text(value1), text(value2), text(window), has(bool(callback))});
    // The stream id takes the uid's place as the callback's third argument.
    answer("subscribeKamo", callback, streamId);
}

void FakeYRTC::unsubscribeKamo(std::string streamId) { record("unsubscribeKamo", {streamId}); }

// Loops over the samples given to setPlayout() and keeps its place between calls: with 3 samples
// and a count of 5 it yields samples 1, 2, 3, 1, 2, and the next call starts at sample 3. Returns
// 0 when there are no samples, no buffer or no positive count, though such a call is still
// recorded.
int FakeYRTC::getPlayoutAudio(int16_t* buffer, int count) {
    record("getPlayoutAudio", {text(count)});
    std::lock_guard<std::mutex> lock(mu_);
    if (playout_.empty() || !buffer || count <= 0) return 0;
    for (int i = 0; i < count; ++i) {
        buffer[i] = playout_[playoutPos_];
        playoutPos_ = (playoutPos_ + 1) % playout_.size();
    }
    return count;
}

void FakeYRTC::setRecordPrefix(std::string prefix) { record("setRecordPrefix", {prefix}); }

void FakeYRTC::startLinkMic(std::string uid, std::string lessonId, std::string courseId, std::string extData,
                            int value) {
    record("startLinkMic", {uid, lessonId, courseId, extData, text(value)});
}

void FakeYRTC::stopLinkMic(std::string uid, std::string lessonId, std::string courseId) {
    record("stopLinkMic", {uid, lessonId, courseId});
}

void FakeYRTC::passToLinkMic(std::string data) { record("passToLinkMic", {data}); }
void FakeYRTC::enterDissMode(bool on) { record("enterDissMode", {text(on)}); }

// The canvas is only noted as pointer text and not dereferenced. The result set by
// setRenderResult() applies to DelRender() as well.
bool FakeYRTC::AddRender(std::string streamId, void* canvas) {
    record("AddRender", {streamId, pointerText(canvas)});
    std::lock_guard<std::mutex> lock(mu_);
    return renderResult_;
}

bool FakeYRTC::DelRender(std::string streamId, void* canvas) {
    record("DelRender", {streamId, pointerText(canvas)});
    std::lock_guard<std::mutex> lock(mu_);
    return renderResult_;
}

std::string FakeYRTC::getPublishIP() {
    record("getPublishIP", {});
    std::lock_guard<std::mutex> lock(mu_);
    return publishIP_;
}

std::string FakeYRTC::getSubscribeIP(std::string uid) {
    record("getSubscribeIP", {uid});
    // The result is empty for any uid; unlike the publish address, it has no stored value behind
    // it.
    return std::string();
}

}  // namespace ytesting
