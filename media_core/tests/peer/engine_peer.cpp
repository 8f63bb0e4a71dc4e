// A participant of an RTMP room in a process of its own, over the media
// engine's public interface only. It prints one line per thing it hears:
//
//   answer <what> <code> <text>      an operation's answer
//   sent <n> <id>                    a side-information message sent (host)
//   info <stream> <id> <hex bytes>   a side-information message received
//   frames <count> <width>x<height>  pictures received so far (audience)
//   drawn <stream> <count> <width>x<height> <first number> <last number> <changes>
//                                    pictures of a stream drawn so far (RTC room),
//                                    told apart by the camera's picture numbers
//   window <stream> <first> <last> <pictures> <longest gap ms> <freezes over 200 ms> <unreadable>
//     (unreadable: pictures drawn whose number could not be read, e.g. a
//     picture blurred by a low encoder rate)
//                                    pictures drawn since the resubscribe (RTC room)
//   stats <local|remote> <stream> <fps> <video kbps> <audio kbps> <lost> <rtt> [audio breaks per mille]
//   step <what>                      a step of the RTC room done
//
// Usage:
//   engine_peer host <service base URL> <work folder> [messages] [record.mp4]
//       publishes the camera and microphone, waits for <work folder>/go,
//       records 3 s of the camera and microphone into the MP4 file while it
//       sends the messages (some holding start codes), then unpublishes; with
//       <work folder>/hold, the last quarter waits for <work folder>/resume.
//   engine_peer audience <service base URL> <work folder> <host uid> <expected> [pause after] [pause ms]
//       subscribes the host and stays until the expected messages arrived;
//       after |pause after| of them it unsubscribes for |pause ms|.
//   engine_peer rtc-host <service base URL> <work folder> <messages> [kamo]
//       an RTC room over the own RTC stack: publishes with publishRTC (or
//       publishKamo, its service, user and room set in the legacy record and
//       its answer read from the legacy event sink), waits for
//       <work folder>/go, sends a side-information message every 500 ms,
//       takes the audience on stage once <work folder>/onstage exists (subscribes
//       its stream and draws it), mutes and unmutes, reads its statistics and
//       releases once the messages are out and <work folder>/done exists.
//   engine_peer rtc-audience <service base URL> <work folder> <host uid> <expected> kamo
//       subscribes the host's Kamo stream with subscribeKamo (sound only:
//       that subscriber draws no pictures), stays as long as the host's
//       messages take, reads its statistics and releases.
//   engine_peer rtc-audience <service base URL> <work folder> <host uid> <expected>
//       subscribes the host over RTC and draws it, goes on stage (publishes
//       camera and microphone) and prints "step onstage", unsubscribes and
//       subscribes again a quarter of the way, and stays until the expected messages
//       arrived; then unpublishes and releases.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "IRtmpSDK.h"
#include "IYaloMediaEngine.h"
#include "media_shared/include/PubConfig.h"
#include "modules/video_capture/synthetic/synthetic_camera.h"

namespace {

constexpr uint64_t kHostUid = 42;
constexpr uint64_t kAudienceUid = 43;
const char kRoom[] = "peers";

std::mutex printLock;
void say(const char* format, ...) {
    std::lock_guard<std::mutex> lock(printLock);
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Operation answers, in arrival order.
class Answers {
public:
    yalo::ResultCallback callback(const std::string& what) {
        return [this, what](int code, std::string text) { add(what, code, text); };
    }
    yalo::StreamResultCallback streamCallback(const std::string& what) {
        return [this, what](int code, std::string text, std::string uId) { add(what, code, text + " " + uId); };
    }
    // The next answer's code, or -99999 after ms.
    int next(int ms) {
        std::unique_lock<std::mutex> lock(mu_);
        if (!cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return !codes_.empty(); })) return -99999;
        const int code = codes_.front().second;
        codes_.erase(codes_.begin());
        return code;
    }
    // The code of the next answer to `what` (taken out of the order), or
    // -99999 after ms.
    int nextOf(const std::string& what, int ms) {
        std::unique_lock<std::mutex> lock(mu_);
        int code = -99999;
        cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] {
            for (auto it = codes_.begin(); it != codes_.end(); ++it) {
                if (it->first != what) continue;
                code = it->second;
                codes_.erase(it);
                return true;
            }
            return false;
        });
        return code;
    }

private:
    void add(const std::string& what, int code, const std::string& text) {
        say("answer %s %d %s", what.c_str(), code, text.c_str());
        std::lock_guard<std::mutex> lock(mu_);
        codes_.push_back({what, code});
        cv_.notify_all();
    }
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::pair<std::string, int>> codes_;
};

// The Kamo streams answer through the legacy event sink: the publish as a
// link-mic stream, the subscribe as a link-mic call.
class KamoEvents : public IRtmpSDKEvent {
public:
    explicit KamoEvents(Answers& answers) : answers_(answers) {}
    void on_linkmic_stream_connected() override { answers_.callback("publish")(0, "connected"); }
    void on_linkmic_stream_failed(int code, const char* text) override {
        answers_.callback("publish")(code, text ? text : "");
    }
    void on_linkmic_call_result(const char* streamId, int code, const char* text) override {
        answers_.streamCallback("subscribe")(code, text ? text : "", streamId ? streamId : "");
    }
    void on_stream_error(const char* userId, int code, const char* text) override {
        say("error %d %s %s", code, text ? text : "", userId ? userId : "");
    }
    void on_error(int code, const char* text) override { say("error %d %s", code, text ? text : ""); }

private:
    Answers& answers_;
};

// The legacy record the Kamo streams read their service, user and room from.
void useKamoService(const std::string& service, uint64_t uid, int fps) {
    PubConfig cfg;
    std::memset(&cfg, 0, sizeof(cfg));
    cfg.sdk_mode = 0;  // a link-mic stream: its result goes to the link-mic answers
    cfg.fps = fps;
    cfg.bitrate = 500000;
    std::snprintf(cfg.userId, sizeof(cfg.userId), "%llu", static_cast<unsigned long long>(uid));
    std::snprintf(cfg.roomId, sizeof(cfg.roomId), "%s", kRoom);
    std::snprintf(cfg.httpBaseUrl, sizeof(cfg.httpBaseUrl), "%s", service.c_str());
    GetIRtmpSDKNew()->changeVideoSource(&cfg, false, 0);
}

// The room's events: side information as it arrives.
class Events : public yalo::RoomEventHandler {
public:
    void onMediaInfo(const char* streamId, const char* data, int length, int messageId) override {
        std::string hex;
        char byte[3];
        for (int i = 0; i < length; ++i) {
            std::snprintf(byte, sizeof(byte), "%02x", static_cast<unsigned char>(data[i]));
            hex += byte;
        }
        say("info %s %d %s", streamId ? streamId : "", messageId, hex.c_str());
        std::lock_guard<std::mutex> lock(mu_);
        ++received_;
        cv_.notify_all();
    }
    void onError(int code, const char* text) override { say("error %d %s", code, text ? text : ""); }
    bool waitFor(int count, int ms) {
        std::unique_lock<std::mutex> lock(mu_);
        return cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return received_ >= count; });
    }
    int received() {
        std::lock_guard<std::mutex> lock(mu_);
        return received_;
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    int received_ = 0;
};

// Pictures of the subscribed stream.
class Render : public yalo::ExtVideoRender {
public:
    void OnVideoData(const char**, const int*, const char*, int width, int height, const int*,
                     yalo::VideoPixelFormat) override {
        const int n = ++frames;
        w = width;
        h = height;
        if (n == 1 || n % 50 == 0) say("frames %d %dx%d", n, width, height);
    }
    std::atomic<int> frames{0};
    std::atomic<int> w{0}, h{0};
};

// Pictures of every drawn stream (RTC room): how many, their size and the
// camera's picture numbers they carry.
class StreamRender : public yalo::ExtVideoRender {
public:
    struct Seen {
        int frames = 0;
        int w = 0, h = 0;
        int64_t first = -1, last = -1;
        int changes = 0;  // pictures whose number differs from the one before
        // Since the last startWindow(): first and last number, distinct
        // numbers drawn, the longest time between two new pictures.
        int64_t windowFirst = -1, windowLast = -1;
        int windowPictures = 0;
        int64_t longestGapMs = 0;
        int freezes = 0;  // gaps over 200 ms
        int unreadable = 0;  // pictures without a readable number
        std::chrono::steady_clock::time_point lastNew;
    };
    // "number monotonic-microseconds" of every new picture of the streams
    // whose id ends in `uid` go to `path` (glass-to-glass measurements).
    void logTimes(const std::string& uid, const std::string& path) {
        std::lock_guard<std::mutex> lock(mu_);
        timesUid_ = uid;
        times_.open(path);
    }
    void OnVideoData(const char** planes, const int*, const char* streamId, int width, int height,
                     const int* strides, yalo::VideoPixelFormat) override {
        const std::string id = streamId ? streamId : "";
        const int64_t number =
            planes && planes[0] && strides
                ? webrtc::videocapturemodule::ReadSyntheticPictureNumber(
                      reinterpret_cast<const uint8_t*>(planes[0]), strides[0], width, height)
                : -1;
        Seen copy;
        {
            std::lock_guard<std::mutex> lock(mu_);
            Seen& s = seen_[id];
            ++s.frames;
            s.w = width;
            s.h = height;
            if (number < 0) ++s.unreadable;
            if (number >= 0) {
                if (s.first < 0) s.first = number;
                if (number != s.last) {
                    ++s.changes;
                    const auto now = std::chrono::steady_clock::now();
                    if (s.windowFirst < 0) {
                        s.windowFirst = number;
                    } else {
                        const int64_t gap =
                            std::chrono::duration_cast<std::chrono::milliseconds>(now - s.lastNew).count();
                        if (gap > s.longestGapMs) s.longestGapMs = gap;
                        if (gap > 200) ++s.freezes;
                    }
                    if (times_.is_open() && endsWith(id, timesUid_))
                        times_ << number << ' '
                               << std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count()
                               << '\n';
                    s.lastNew = now;
                    s.windowLast = number;
                    ++s.windowPictures;
                }
                s.last = number;
            }
            copy = s;
            cv_.notify_all();
        }
        if (copy.frames == 1 || copy.frames % 50 == 0) print(id, copy);
    }
    // The stream whose id ends in `uid` (the stack names it room_uid).
    Seen of(const std::string& uid) {
        std::lock_guard<std::mutex> lock(mu_);
        return find(uid);
    }
    bool waitFrames(const std::string& uid, int count, int ms) {
        std::unique_lock<std::mutex> lock(mu_);
        return cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return find(uid).frames >= count; });
    }
    // Starts the window of every stream anew (after a resubscribe).
    void startWindow() {
        std::lock_guard<std::mutex> lock(mu_);
        for (auto& kv : seen_) {
            kv.second.windowFirst = kv.second.windowLast = -1;
            kv.second.windowPictures = 0;
            kv.second.longestGapMs = 0;
            kv.second.freezes = 0;
            kv.second.unreadable = 0;
        }
    }
    void printAll() {
        std::map<std::string, Seen> copy;
        {
            std::lock_guard<std::mutex> lock(mu_);
            copy = seen_;
        }
        for (const auto& kv : copy) {
            print(kv.first, kv.second);
            const Seen& w = kv.second;
            say("window %s %lld %lld %d %lld %d %d", kv.first.c_str(), static_cast<long long>(w.windowFirst),
                static_cast<long long>(w.windowLast), w.windowPictures, static_cast<long long>(w.longestGapMs),
                w.freezes, w.unreadable);
        }
    }

private:
    static bool endsWith(const std::string& id, const std::string& uid) {
        return id.size() >= uid.size() && id.compare(id.size() - uid.size(), uid.size(), uid) == 0;
    }
    Seen find(const std::string& uid) const {
        for (const auto& kv : seen_)
            if (endsWith(kv.first, uid)) return kv.second;
        return Seen();
    }
    static void print(const std::string& id, const Seen& s) {
        say("drawn %s %d %dx%d %lld %lld %d", id.c_str(), s.frames, s.w, s.h, static_cast<long long>(s.first),
            static_cast<long long>(s.last), s.changes);
    }
    std::mutex mu_;
    std::condition_variable cv_;
    std::map<std::string, Seen> seen_;
    std::string timesUid_;
    std::ofstream times_;
};

yalo::RoomConfig room(const std::string& service, Events* events, Render* render) {
    yalo::RoomConfig c;
    c.apiServer = c.msgHttpServer = c.dotHttpServer = c.uploadLogServer = c.recordStartServer = service;
    c.backupApiServers.clear();
    c.roomMode = yalo::RTMP;
    c.videoProfile = yalo::VideoProfile_320_240p;
    c.renderVideoFormat = yalo::PIXEL_FORMAT_I420;
    c.eventHandler = events;
    c.extVideoRender = render;
    c.bRecord = false;
    c.bPlaybackRecord = false;
    const int64_t now = static_cast<int64_t>(time(nullptr)) * 1000;
    c.StartTime = now - 600000;
    c.EndTime = now + 3600000;
    return c;
}

// Message n: its number, start-code bytes in every fifth one.
std::vector<unsigned char> message(int n) {
    std::string text = "msg-" + std::to_string(n);
    std::vector<unsigned char> m(text.begin(), text.end());
    if (n % 5 == 0) m.insert(m.begin() + 2, {0, 0, 1, static_cast<unsigned char>(n), 0, 0, 0, 1});
    return m;
}

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

int host(const std::string& service, const std::string& work, int messages, const std::string& record) {
    yalo::IYaloMediaEngine* engine = yalo::getYaloMediaEngine();
    Answers answers;
    Events events;
    yalo::RoomConfig config = room(service, &events, nullptr);
    engine->initSdk("peerapp", "peer-token", kHostUid, kRoom, yalo::HOST, config, answers.callback("init"),
                    work + "/logs", work + "/records");
    if (answers.next(10000) != 0) return 1;
    engine->startPreview(answers.callback("preview"));
    answers.next(10000);
    engine->publishRTMP(answers.callback("publish"));
    if (answers.next(15000) != 0) return 1;
    for (int i = 0; i < 300 && !exists(work + "/go"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The recording runs during the publish; the audience keeps receiving.
    std::vector<char> file(record.begin(), record.end());
    file.push_back(0);
    const auto recordStart = std::chrono::steady_clock::now();
    if (!record.empty()) {
        engine->startRecordMp4(file.data(), answers.callback("record"));
        answers.next(10000);
    }
    // With <work folder>/hold present, the last quarter of the messages waits
    // for <work folder>/resume (at most 30 s): an audience that unsubscribed
    // meanwhile is back before the sending ends, however slow its new pull is
    // to start on a loaded machine.
    const bool hold = exists(work + "/hold");
    for (int n = 0; n < messages; ++n) {
        if (hold && n == messages - messages / 4) {
            for (int i = 0; i < 600 && !exists(work + "/resume"); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        const std::vector<unsigned char> m = message(n);
        const int id = engine->sendMediaSideInfo(m.data(), static_cast<int>(m.size()), false, false);
        say("sent %d %d", n, id);
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    if (!record.empty()) {
        std::this_thread::sleep_until(recordStart + std::chrono::milliseconds(3000));
        engine->stopRecordMp4([&answers](int code, int, std::string text) {
            answers.callback("recordstop")(code, text);
        });
        answers.next(15000);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the last ones travel
    engine->unPublishRTMP(answers.callback("unpublish"));
    answers.next(10000);
    engine->stopPreview();
    engine->releaseSdk(answers.callback("release"));
    answers.next(15000);
    return 0;
}

int audience(const std::string& service, const std::string& work, const std::string& hostUid, int expected,
             int pauseAfter, int pauseMs) {
    yalo::IYaloMediaEngine* engine = yalo::getYaloMediaEngine();
    Answers answers;
    Events events;
    Render render;
    yalo::RoomConfig config = room(service, &events, &render);
    engine->initSdk("peerapp", "peer-token", kAudienceUid, kRoom, yalo::AUDIENCE, config, answers.callback("init"),
                    work + "/logs", work + "/records");
    if (answers.next(10000) != 0) return 1;
    auto subscribe = [&] {
        engine->subscribeStream(hostUid, nullptr, answers.streamCallback("subscribe"), yalo::LIVE, "", yalo::HOST,
                                yalo::RtmpPublishConfig::QUALITY_HD);
    };
    subscribe();
    for (int i = 0; i < 300 && render.frames < 5; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    say("ready %d", render.frames.load());
    std::ofstream(work + "/ready").put('1');
    if (pauseAfter > 0 && pauseAfter < expected) {
        events.waitFor(pauseAfter, 20000);
        engine->unSubscribeStream(hostUid, "");
        say("unsubscribed after %d", events.received());
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
        say("subscribing again after %d", events.received());
        const int before = render.frames.load();
        subscribe();
        // Pictures again: the new pull is up (<work folder>/back).
        for (int i = 0; i < 600 && render.frames.load() <= before; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::ofstream(work + "/back").put('1');
    }
    const bool all = events.waitFor(expected, 20000);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));  // a repeat would be here by now
    say("received %d of %d%s", events.received(), expected, all ? "" : " (missing)");
    say("frames %d %dx%d", render.frames.load(), render.w.load(), render.h.load());
    engine->unSubscribeStream(hostUid, "");
    engine->releaseSdk(answers.callback("release"));
    answers.next(15000);
    return all ? 0 : 3;
}

// ---- the RTC room ----

yalo::RoomConfig rtcRoom(const std::string& service, Events* events, yalo::ExtVideoRender* render,
                         yalo::VideoProfile profile) {
    yalo::RoomConfig c = room(service, events, nullptr);
    c.roomMode = yalo::RTC;
    c.useYaloRtc = true;
    c.videoProfile = profile;
    c.extVideoRender = render;
    return c;
}

void printStats(yalo::IYaloMediaEngine* engine, const std::string& remoteUid) {
    yalo::StreamStatistics s;
    if (engine->getLocalStreamStatistics(s))
        say("stats local - %d %d %d %d %d", s.sendVideoMediaFps, s.videoBitrate, s.audioBitrate, s.pktLost, s.rtt);
    if (!remoteUid.empty()) {
        yalo::StreamStatistics r;
        if (engine->getRemoteStreamStatistics(remoteUid, r))
            say("stats remote %s %d %d %d %d %d %d", remoteUid.c_str(), r.recvVideoViewFps, r.videoBitrate,
                r.audioBitrate, r.pktLost, r.rtt, static_cast<int>(r.audioBreakRate * 1000));
    }
}

void subscribeRtc(yalo::IYaloMediaEngine* engine, Answers& answers, const std::string& uid, yalo::UserRole role) {
    engine->subscribeStream(uid, nullptr, answers.streamCallback("subscribe"), yalo::LIVE, "", role,
                            yalo::RtmpPublishConfig::QUALITY_HD);
}

int rtcHost(const std::string& service, const std::string& work, int messages, bool kamo) {
    yalo::IYaloMediaEngine* engine = yalo::getYaloMediaEngine();
    Answers answers;
    Events events;
    StreamRender render;
    KamoEvents kamoEvents(answers);
    yalo::RoomConfig config = rtcRoom(service, &events, &render, yalo::VideoProfile_640_480p);
    engine->initSdk("peerapp", "peer-token", kHostUid, kRoom, yalo::HOST, config, answers.callback("init"),
                    work + "/logs", work + "/records");
    if (answers.next(10000) != 0) return 1;
    engine->startPreview(answers.callback("preview"));
    answers.next(10000);
    if (kamo) {
        GetIRtmpSDKNew()->setEventHandler(&kamoEvents);
        useKamoService(service, kHostUid, 10);
        engine->publishKamo(false);
        if (answers.nextOf("publish", 15000) != 0) return 1;
    } else {
        engine->publishRTC(answers.callback("publish"), yalo::LIVE, "", false, true);
        if (answers.nextOf("publish", 15000) != 0) return 1;
    }
    std::ofstream(work + "/published").put('1');
    // The messages start once the audience draws the stream.
    for (int i = 0; i < 600 && !exists(work + "/go"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::string audienceUid = std::to_string(kAudienceUid);
    bool onStage = false;
    int sent = 0;
    auto next = std::chrono::steady_clock::now();
    const auto deadline = next + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        if (sent < messages && std::chrono::steady_clock::now() >= next) {
            const std::vector<unsigned char> m = message(sent);
            const int id = engine->sendMediaSideInfo(m.data(), static_cast<int>(m.size()), false, false);
            say("sent %d %d", sent, id);
            ++sent;
            next += std::chrono::milliseconds(500);
            if (sent % 4 == 0) printStats(engine, onStage ? audienceUid : "");
            if (sent == messages / 2) {
                engine->muteLocalAudio(true);
                engine->muteLocalAudio(false);
                say("step mute");
            }
        }
        if (!onStage && exists(work + "/onstage")) {
            subscribeRtc(engine, answers, audienceUid, yalo::AUDIENCE);
            onStage = true;
            say("step subscribe-audience");
        }
        if (sent >= messages && exists(work + "/done")) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    printStats(engine, onStage ? audienceUid : "");
    render.printAll();
    if (onStage) engine->unSubscribeStream(audienceUid, "");
    if (kamo) {
        engine->unPublishKamo(false);
    } else {
        engine->unPublishRTC(answers.callback("unpublish"));
        answers.nextOf("unpublish", 10000);
    }
    engine->stopPreview();
    engine->releaseSdk(answers.callback("release"));
    const int released = answers.nextOf("release", 15000);
    if (kamo) GetIRtmpSDKNew()->setEventHandler(nullptr);
    return released == 0 ? 0 : 4;
}

// The audience of a Kamo stream: subscribes it with subscribeKamo (its sound
// plays through the stack's mixer; the Kamo subscriber draws no pictures),
// stays `seconds`, reads its statistics and releases.
int kamoAudience(const std::string& service, const std::string& work, const std::string& hostUid, int seconds) {
    yalo::IYaloMediaEngine* engine = yalo::getYaloMediaEngine();
    Answers answers;
    Events events;
    StreamRender render;
    KamoEvents kamoEvents(answers);
    yalo::RoomConfig config = rtcRoom(service, &events, &render, yalo::VideoProfile_320_240p);
    engine->initSdk("peerapp", "peer-token", kAudienceUid, kRoom, yalo::AUDIENCE, config, answers.callback("init"),
                    work + "/logs", work + "/records");
    if (answers.next(10000) != 0) return 1;
    GetIRtmpSDKNew()->setEventHandler(&kamoEvents);
    engine->subscribeKamo(hostUid, false, true, nullptr);
    // The Kamo subscriber answers once the stream's first media arrived.
    const int subscribed = answers.nextOf("subscribe", 15000);
    say("step ready %d", subscribed);
    std::ofstream(work + "/ready").put('1');
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    say("received %d", events.received());
    printStats(engine, hostUid);
    render.printAll();
    std::ofstream(work + "/done").put('1');
    engine->unSubscribeKamo(hostUid);
    engine->releaseSdk(answers.callback("release"));
    const int released = answers.nextOf("release", 15000);
    GetIRtmpSDKNew()->setEventHandler(nullptr);
    if (released != 0) return 4;
    return subscribed == 0 ? 0 : 3;
}

int rtcAudience(const std::string& service, const std::string& work, const std::string& hostUid, int expected) {
    yalo::IYaloMediaEngine* engine = yalo::getYaloMediaEngine();
    Answers answers;
    Events events;
    StreamRender render;
    render.logTimes(hostUid, work + "/render_times.txt");
    yalo::RoomConfig config = rtcRoom(service, &events, &render, yalo::VideoProfile_320_240p);
    engine->initSdk("peerapp", "peer-token", kAudienceUid, kRoom, yalo::AUDIENCE, config, answers.callback("init"),
                    work + "/logs", work + "/records");
    if (answers.next(10000) != 0) return 1;
    subscribeRtc(engine, answers, hostUid, yalo::HOST);
    if (!render.waitFrames(hostUid, 5, 12000)) say("step no-pictures");
    say("step ready %d", render.of(hostUid).frames);
    // On stage: the audience publishes its camera and microphone.
    engine->startPreview(answers.callback("preview"));
    engine->publishRTC(answers.callback("publish"), yalo::LIVE, "", false, true);
    if (answers.nextOf("publish", 15000) != 0) say("step publish-failed");
    say("step onstage");
    std::ofstream(work + "/onstage").put('1');
    // A quarter of the way: unsubscribed for a second, then subscribed again.
    events.waitFor(expected / 4, 30000);
    engine->unSubscribeStream(hostUid, "");
    say("step unsubscribed %d", events.received());
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    render.startWindow();
    subscribeRtc(engine, answers, hostUid, yalo::HOST);
    say("step resubscribed");
    const bool all = events.waitFor(expected, 40000);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));  // a repeat would be here by now
    say("received %d of %d%s", events.received(), expected, all ? "" : " (missing)");
    printStats(engine, hostUid);
    render.printAll();
    std::ofstream(work + "/done").put('1');
    engine->unSubscribeStream(hostUid, "");
    engine->unPublishRTC(answers.callback("unpublish"));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    engine->stopPreview();
    engine->releaseSdk(answers.callback("release"));
    if (answers.nextOf("release", 15000) != 0) return 4;
    return all ? 0 : 3;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: engine_peer host|audience <service> <work> ...\n");
        return 2;
    }
    const std::string role = argv[1];
    // The engine's log lines, for a look after a run.
    static FILE* engineLog = std::fopen((std::string(argv[3]) + "/engine.log").c_str(), "w");
    if (engineLog) {
        yalo::setLogSink([](const char* line) {
            std::fputs(line, engineLog);
            if (!*line || line[std::strlen(line) - 1] != '\n') std::fputc('\n', engineLog);
            std::fflush(engineLog);
        });
    }
    if (role == "rtc-host" && argc > 4)
        return rtcHost(argv[2], argv[3], std::atoi(argv[4]), argc > 5 && std::string(argv[5]) == "kamo");
    if (role == "rtc-audience" && argc > 6 && std::string(argv[6]) == "kamo")
        return kamoAudience(argv[2], argv[3], argv[4], std::atoi(argv[5]) / 2 + 2);
    if (role == "rtc-audience" && argc > 5) return rtcAudience(argv[2], argv[3], argv[4], std::atoi(argv[5]));
    if (role == "host") return host(argv[2], argv[3], argc > 4 ? std::atoi(argv[4]) : 200, argc > 5 ? argv[5] : "");
    if (role == "audience" && argc > 5)
        return audience(argv[2], argv[3], argv[4], std::atoi(argv[5]), argc > 6 ? std::atoi(argv[6]) : 0,
                        argc > 7 ? std::atoi(argv[7]) : 0);
    std::fprintf(stderr, "engine_peer: unknown role or missing arguments\n");
    return 2;
}
