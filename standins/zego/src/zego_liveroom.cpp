// The simulated live room. All state sits in one process-wide record under
// one mutex; notifications go through a queue served by the SDK's own thread,
// which starts on the first notification and stops at UnInitSDK or reset.
// Callbacks never run under the state mutex.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "zego/zego_liveroom.h"
#include "libyuv/convert_argb.h"
#include "libyuv/scale.h"
#include "platform_os/offscreen_window.h"
#include "sim_player.h"
#include "sim_publisher.h"
#include "sim_recorder.h"
#include "zego/zego_sim_control.h"

// The frame does not own its samples: data points at the caller's buffer, and destroying the frame
// leaves that buffer alone. sampleCount is per channel, so a stereo frame of 480 holds 960
// interleaved 16-bit values.
struct zego_audio_frame {
    int type = 0;
    int channels = 0;
    int sampleRate = 0;
    unsigned char* data = nullptr;
    int sampleCount = 0;
};

namespace {

using namespace ZEGO;

// Where the encoded local publish goes besides the RTMP URL: the recorder and
// the in-process plays of the stream. Its own mutex, never held with the
// state mutex taken after it.
struct Routes {
    // Where both mutexes are needed, the state mutex is taken first and this one inside it. The
    // encoder's tap locks this one as well, so it must be free whenever code calls into the
    // publisher in a way that can reach the tap.
    std::mutex mutex;
    std::shared_ptr<zego_sim_detail::FlvRecorder> recorder;
    std::map<std::string, std::shared_ptr<zego_sim_detail::LoopPlayer>> players;
    std::map<std::string, std::string> playUrls;  // plays pulled from a server
    std::map<std::string, std::unique_ptr<zego_sim_detail::RtmpPuller>> pullers;
    std::set<std::string> loopAliases;  // remote streams played as the local publish
};
Routes& routes() {
    // Allocated once and left alive on purpose, so threads still running while the process exits
    // do not touch a destroyed object.
    static Routes* r = new Routes();
    return *r;
}

// ---- the notification thread ----
void timerTick();

// Runs posted tasks one at a time, in order, on a single thread, and calls timerTick() whenever 20
// ms pass without work. Tasks run with the notifier's mutex released, so a callback may call back
// into the SDK and post more tasks. post() may be called with the state mutex held, since it takes
// nothing but the notifier's own mutex; flush() and stop() must not be, as the tasks they wait for
// lock the state.
class Notifier {
public:
    void post(std::function<void()> task) {
        std::lock_guard<std::mutex> lock(mutex_);
        // thread_ stays joinable until stop() moves it out, so this starts one thread on the first
        // post and another on the first post after a stop.
        if (!thread_.joinable()) {
            stopping_ = false;
            thread_ = std::thread([this] { run(); });
        }
        queue_.push_back(std::move(task));
        cv_.notify_all();
    }
    void flush() {
        std::unique_lock<std::mutex> lock(mutex_);
        if (std::this_thread::get_id() == threadId_) return;  // from a callback: nothing to wait for safely
        // An empty queue is not enough: the last task has left the queue while it still runs,
        // which is what busy_ covers. Tasks posted by tasks are waited for as well.
        idle_.wait(lock, [this] { return queue_.empty() && !busy_; });
    }
    void stop() {
        // Everything already posted is delivered before the thread is told to end. Called from a
        // callback, stop() changes nothing, because a thread cannot join itself.
        flush();
        std::thread t;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (std::this_thread::get_id() == threadId_) return;
            stopping_ = true;
            cv_.notify_all();
            // The handle is moved out under the lock and joined after it, because run() needs the
            // same mutex to finish.
            t = std::move(thread_);
        }
        if (t.joinable()) t.join();
    }
    bool onThread() {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::this_thread::get_id() == threadId_;
    }
    void setDelayMs(int ms) { delayMs_ = ms; }

private:
    void run() {
        std::unique_lock<std::mutex> lock(mutex_);
        threadId_ = std::this_thread::get_id();
        for (;;) {
            // The wait returns false when 20 ms pass with no task and no stop. timerTick() must
            // run unlocked: it posts notifications, and post() takes this mutex.
            if (!cv_.wait_for(lock, std::chrono::milliseconds(20), [this] { return stopping_ || !queue_.empty(); })) {
                lock.unlock();
                timerTick();  // the monitor cycles on the real clock
                lock.lock();
                continue;
            }
            // Reached with an empty queue when stopping_ is set, so a stop first drains the tasks
            // that are left.
            if (queue_.empty()) break;
            auto task = std::move(queue_.front());
            queue_.pop_front();
            busy_ = true;
            // The delay is read before unlocking and slept after it, so a slowed delivery does not
            // block threads that post. busy_ is already set, so flush() waits through the delay
            // too.
            int delay = delayMs_;
            lock.unlock();
            if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
            task();
            lock.lock();
            busy_ = false;
            if (queue_.empty()) idle_.notify_all();
        }
        // The id is cleared because the system may give it to a later thread, which flush() would
        // then take for the notification thread.
        threadId_ = std::thread::id();
        idle_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable cv_, idle_;
    std::deque<std::function<void()>> queue_;
    std::thread thread_;
    std::thread::id threadId_;
    bool stopping_ = false;
    bool busy_ = false;
    std::atomic<int> delayMs_{0};
};

Notifier& notifier() {
    static Notifier* n = new Notifier();  // stopped by UnInitSDK / reset, never by a static destructor
    return *n;
}

// A capture client of the SDK: copies each frame's described bytes.
class CaptureClient : public AVE::VideoCaptureDeviceBase::Client {
public:
    void Destroy() override { delete this; }
    void OnIncomingCapturedData(const char* data, int length, const AVE::VideoCaptureFormat& format,
                                unsigned long long, unsigned int) override;
};

// The record behind the whole SDK surface. The callback, factory and device pointers are borrowed,
// not owned. Notifications copy the values they report when they are posted but read the callback
// pointer when they run, so replacing or clearing a callback also affects notices already waiting.
struct State {
    std::mutex mutex;
    std::vector<std::string> calls;
    // injections
    bool failInit = false, failPublish = false, failPreview = false;
    int initError = 0, loginError = 0, publishState = 0, playState = 0;
    // registrations
    LIVEROOM::IRoomCallback* room = nullptr;
    LIVEROOM::ILivePublisherCallback* publisher = nullptr;
    LIVEROOM::ILivePlayerCallback* player = nullptr;
    EXTERNAL_RENDER::IZegoVideoRenderCallback* render = nullptr;
    MEDIASIDEINFO::IZegoMediaSideCallback* side = nullptr;
    SOUNDLEVEL::IZegoSoundLevelCallback* sound = nullptr;
    MEDIA_RECORDER::IZegoMediaRecordCallback* recorder = nullptr;
    AVE::VideoCaptureFactory* factory = nullptr;
    AVE::VideoCaptureDevice* device = nullptr;
    // room
    bool initialised = false;
    std::string user, roomId, publishStream;
    bool loggedIn = false, publishing = false, previewing = false, sideInfo = false;
    // A null view means the stream is played without a window; its pictures then go to the
    // external render if the stream is in renderEnabled.
    std::map<std::string, void*> playing;      // stream id -> view
    std::set<std::string> renderEnabled;
    int renderType = 0;
    uint32_t frameCounter = 0;
    // external audio device
    bool extAudio = false, captureOn = false, renderOn = false;
    uint64_t playbackPhase = 0;
    // monitor cycles (ms; 0 off) and when each last fired
    unsigned publishCycle = 0, playCycle = 0, soundCycle = 0;
    bool soundMonitor = false;
    bool manualClock = false;
    int64_t manualNowMs = 0;
    int64_t lastPublishQuality = 0, lastPlayQuality = 0, lastSoundLevel = 0;
    // RTMP publish of the local media, when a URL is named
    std::string publishUrl;
    int fps = 20, videoBitrate = 300000, audioBitrate = 32000;
    std::shared_ptr<zego_sim_detail::RtmpPublisher> rtmp;
    std::shared_ptr<zego_sim_detail::FlvRecorder> recording;
    std::string recordingPath;
    zego_sim::CapturedVideo video;
    zego_sim::RecordedAudio audio;
    // scripted remote users, by stream id
    struct Remote {
        std::string userId, extraInfo;
        zego_sim::RemoteMedia media = zego_sim::RemoteMedia::Synthetic;
        int width = 320, height = 240;
    };
    std::map<std::string, Remote> remotes;
    std::set<std::string> firstFrameDone;     // played streams whose first picture went out
    std::map<std::string, int> delivered;      // pictures handed out per played stream
    int64_t lastRemoteFrame = 0;
    int levelQueries = 0;
};

State& st() {
    static State* s = new State();
    return *s;
}

template <typename... A>
std::string join(const A&... a) {
    std::ostringstream os;
    // The counter puts a comma before each argument but the first, so join(1, 2) gives "1,2" and
    // bools come out as 1 or 0.
    int i = 0;
    ((os << (i++ ? "," : "") << a), ...);
    return os.str();
}

// Lets a null C string be logged; streaming a null char pointer is undefined.
const char* str(const char* s) { return s ? s : "(null)"; }

// Appends one entry to the call log, such as SetVideoFPS(20,0). It locks the state mutex itself,
// so callers run it before taking that mutex, which is not recursive. Most functions log first and
// check their arguments after, so refused calls show up in the log too.
void record(const char* name, const std::string& args) {
    std::lock_guard<std::mutex> lock(st().mutex);
    st().calls.push_back(std::string(name) + "(" + args + ")");
}

// Starts the capture device through the registered factory when the local
// media is wanted (publishing or preview) and stops it when not. Device calls
// run outside the state mutex.
void syncCapture() {
    State& s = st();
    AVE::VideoCaptureFactory* factory = nullptr;
    AVE::VideoCaptureDevice* stopDevice = nullptr;
    bool start = false;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        // One device serves both publishing and preview, so stopping one of them keeps it running
        // while the other is on.
        bool wanted = s.factory && (s.publishing || s.previewing);
        if (wanted && !s.device) {
            factory = s.factory;
            start = true;
        } else if (!wanted && s.device) {
            stopDevice = s.device;
            factory = s.factory;
            // The pointer is cleared while still locked, so a second caller finds no device and
            // does not stop this one again.
            s.device = nullptr;
        }
    }
    if (start) {
        // The device calls run unlocked because a device may deliver a picture from inside them,
        // and OnIncomingCapturedData locks the state.
        AVE::VideoCaptureDevice* device = factory->Create("");
        if (!device) return;
        device->AllocateAndStart(new CaptureClient());
        device->StartCapture();
        std::lock_guard<std::mutex> lock(s.mutex);
        s.device = device;
    } else if (stopDevice) {
        stopDevice->StopCapture();
        stopDevice->StopAndDeAllocate();
        if (factory) factory->Destroy(stopDevice);
    }
}

void CaptureClient::OnIncomingCapturedData(const char* data, int length, const AVE::VideoCaptureFormat& format,
                                           unsigned long long, unsigned int) {
    const int w = format.width, h = format.height;
    // Chroma sizes round up for odd dimensions: a 5x3 picture needs 15 + 2 * 3 * 2 = 27 bytes. A
    // shorter buffer is refused, because pushVideo works out its plane positions from width and
    // height alone.
    const int expected = w * h + 2 * ((w + 1) / 2) * ((h + 1) / 2);
    if (!data || w <= 0 || h <= 0 || format.pixel_format != AVE::PIXEL_FORMAT_I420 || length < expected) return;
    std::vector<uint8_t> copy(reinterpret_cast<const uint8_t*>(data), reinterpret_cast<const uint8_t*>(data) + length);
    // The shared pointer is copied under the lock and used after it. Encoding then does not hold
    // up the rest of the SDK, and the publisher stays alive even if stopRtmp() drops the state's
    // reference meanwhile.
    std::shared_ptr<zego_sim_detail::RtmpPublisher> rtmp;
    {
        std::lock_guard<std::mutex> lock(st().mutex);
        rtmp = st().rtmp;
    }
    if (rtmp) rtmp->pushVideo(copy.data(), w, h);
    std::lock_guard<std::mutex> lock(st().mutex);
    // The capture record is updated after encoding because the buffer is moved into it; before
    // that, pushVideo still needs the data.
    st().video.frames++;
    st().video.width = w;
    st().video.height = h;
    st().video.i420 = std::move(copy);
}

// Starts encoding the local publish (to the RTMP URL when one is named, and
// to the recorder when one runs). Caller holds the state mutex.
void startEncoderLocked() {
    State& s = st();
    // Bitrates are kept in bits per second, while the publisher takes kilobits: 300000 becomes
    // 300. The settings are read once here, so changing them later does not touch a running
    // encoder.
    s.rtmp = std::make_shared<zego_sim_detail::RtmpPublisher>(s.publishUrl, s.fps, s.videoBitrate / 1000,
                                                              s.audioBitrate / 1000);
    const std::string stream = s.publishStream;
    // The tap holds the stream id by value and looks up the recorder and players for each packet,
    // so they can come and go while the encoder runs. It must not lock the state mutex:
    // replayParameterSets() calls it on a thread that already holds that mutex.
    s.rtmp->setTap([stream](const zego_sim_detail::RtmpPublisher::Packet& p) {
        std::shared_ptr<zego_sim_detail::FlvRecorder> rec;
        std::vector<std::shared_ptr<zego_sim_detail::LoopPlayer>> players;
        {
            std::lock_guard<std::mutex> lock(routes().mutex);
            rec = routes().recorder;
            auto take = [&](const std::string& id) {
                auto it = routes().players.find(id);
                // A play with a puller gets its media from the server, so it is left out here and
                // does not receive every packet twice.
                if (it != routes().players.end() && !routes().pullers.count(id)) players.push_back(it->second);
            };
            take(stream);
            for (const std::string& alias : routes().loopAliases) take(alias);
        }
        // Writing and decoding happen after the routes mutex is released; the shared pointers keep
        // the targets alive if they are removed meanwhile.
        if (rec) p.video ? rec->writeVideo(p.bytes, p.timestamp) : rec->writeAudio(p.bytes, p.timestamp);
        for (auto& player : players) p.video ? player->onVideo(p.bytes) : player->onAudio(p.bytes);
    });
}

bool hasLoopPlayer(const std::string& stream) {
    // Called from StartPublishing with the state mutex held, which fits the order of state first,
    // routes second.
    std::lock_guard<std::mutex> lock(routes().mutex);
    if (routes().players.count(stream)) return true;
    for (const std::string& alias : routes().loopAliases)
        if (routes().players.count(alias)) return true;
    return false;
}

// Draws a packed I420 picture into a window, scaled to its client size.
void drawIntoWindow(void* view, const uint8_t* i420, int w, int h) {
    const platform_os::WindowHandle window = platform_os::windowHandleFromPointer(view);
    int ww = 0, wh = 0;
    // A window that is gone or has no area is skipped before any buffer is sized from it.
    if (!platform_os::offscreenWindowClientSize(window, &ww, &wh) || ww <= 0 || wh <= 0) return;
    // The picture is scaled while still I420 and converted afterwards. All chroma sizes round up,
    // so odd window sizes work: a client width of 101 has chroma rows of 51.
    const int cw = (w + 1) / 2, ch = (h + 1) / 2, sw = (ww + 1) / 2, sh = (wh + 1) / 2;
    std::vector<uint8_t> scaled(size_t(ww) * wh + 2 * size_t(sw) * sh);
    uint8_t* y = scaled.data();
    uint8_t* u = y + size_t(ww) * wh;
    uint8_t* v = u + size_t(sw) * sh;
    libyuv::I420Scale(i420, w, i420 + size_t(w) * h, cw, i420 + size_t(w) * h + size_t(cw) * ch, cw, w, h, y, ww, u,
                      sw, v, sw, ww, wh, libyuv::kFilterBilinear);
    std::vector<uint8_t> argb(size_t(ww) * wh * 4);
    libyuv::I420ToARGB(y, ww, u, sw, v, sw, argb.data(), ww * 4, ww, wh);
    platform_os::presentToOffscreenWindow(window, argb.data(), ww * 4, ww, wh);
}

// A decoded picture of an in-process play, on the notification thread: drawn
// into the stream's window, or handed to the external render when the stream
// is played without one and its render is enabled.
void deliverPicture(const std::string& stream, std::vector<uint8_t> i420, int w, int h) {
    // std::function copies what it captures, so the picture sits behind a shared pointer and is
    // not duplicated with the task.
    auto frame = std::make_shared<std::vector<uint8_t>>(std::move(i420));
    notifier().post([stream, frame, w, h] {
        ZEGO::EXTERNAL_RENDER::IZegoVideoRenderCallback* cb;
        ZEGO::LIVEROOM::ILivePlayerCallback* player;
        void* view;
        bool first;
        {
            // The play is looked up when the task runs, not when the picture was decoded. A stream
            // stopped in between drops its waiting pictures, and a changed view applies to them at
            // once.
            std::lock_guard<std::mutex> lock(st().mutex);
            auto it = st().playing.find(stream);
            if (it == st().playing.end()) return;
            view = it->second;
            // An enabled render is fetched even when there is a view, but the view wins below.
            // With neither, the picture is dropped and not counted.
            cb = st().renderEnabled.count(stream) ? st().render : nullptr;
            if (!view && !cb) return;
            st().delivered[stream]++;
            // insert() reports true just for the first picture since StartPlayingStream, which
            // erases the entry.
            first = st().firstFrameDone.insert(stream).second;
            player = st().player;
        }
        // The first picture of a play is announced once it has been shown.
        struct FirstFrame {
            bool first;
            ZEGO::LIVEROOM::ILivePlayerCallback* player;
            const std::string& stream;
            ~FirstFrame() {
                if (first && player) player->OnRenderRemoteVideoFirstFrame(stream.c_str());
            }
        } announce{first, player, stream};
        if (view) {
            drawIntoWindow(view, frame->data(), w, h);
            return;
        }
        // Here cb cannot be null: with no view, a missing render has already returned above. The
        // planes point into the shared frame and are valid during the callback.
        const int cw = (w + 1) / 2, ch = (h + 1) / 2;
        const unsigned char* planes[4] = {frame->data(), frame->data() + size_t(w) * h,
                                          frame->data() + size_t(w) * h + size_t(cw) * ch, nullptr};
        int lengths[4] = {w * h, cw * ch, cw * ch, 0};
        int strides[4] = {w, cw, cw, 0};
        cb->OnVideoDataCallback(planes, lengths, stream.c_str(), w, h, strides,
                                ZEGO::EXTERNAL_RENDER::PIXEL_FORMAT_I420);
    });
}

int64_t steadyNowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Level of the last recorded frame from 0 to 100: the root mean square relative to full scale,
// doubled and capped. A constant 8192 gives 100 * 0.25 * 2 = 50. It is 0 while capture is off or
// before the first frame. The caller holds the state mutex.
float captureLevelLocked() {
    const auto& last = st().audio.last;
    if (!st().captureOn || last.empty()) return 0.f;
    double sum = 0;
    for (int16_t v : last) sum += double(v) * v;
    return float(std::min(100.0, 100.0 * std::sqrt(sum / double(last.size())) / 32768.0 * 2));
}

void fillPattern(uint32_t n, int w, int h, EXTERNAL_RENDER::VideoPixelFormat fmt, std::vector<uint8_t>& buf,
                 const unsigned char* planes[4], int lengths[4], int strides[4]);

constexpr int kRemoteFrameIntervalMs = 50;

// Posts the quality and sound-level notifications whose cycle has run out
// at |now| (ms), and the next picture of every played synthetic remote stream.
void runDueTimers(int64_t now) {
    State& s = st();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.initialised) return;
    // At most one picture per stream goes out per call, however much time has passed. With the
    // manual clock, advancing by 200 ms in one step gives one picture, while four steps of 50 ms
    // give four.
    if (now - s.lastRemoteFrame >= kRemoteFrameIntervalMs) {
        s.lastRemoteFrame = now;
        for (const auto& p : s.playing) {
            auto r = s.remotes.find(p.first);
            if (r == s.remotes.end() || r->second.media != zego_sim::RemoteMedia::Synthetic) continue;
            std::vector<uint8_t> buf;
            const unsigned char* planes[4];
            int lengths[4], strides[4];
            // The plane pointers are not used here; deliverPicture works them out again from the
            // buffer it takes over. The counter is shared by all streams, so each picture gets a
            // different shift.
            fillPattern(s.frameCounter++, r->second.width, r->second.height, EXTERNAL_RENDER::PIXEL_FORMAT_I420, buf,
                        planes, lengths, strides);
            deliverPicture(p.first, std::move(buf), r->second.width, r->second.height);
        }
    }
    // A cycle of 0 turns the report off. Missed cycles are not made up: with a cycle of 500 and
    // nothing sent yet, a jump to 1600 posts one report, and the next is due at 2100.
    if (s.publishCycle && s.publishing && now - s.lastPublishQuality >= s.publishCycle) {
        s.lastPublishQuality = now;
        LIVEROOM::ZegoPublishQuality q;
        // The figures are the configured rates, not measurements; the size is that of the last
        // captured picture.
        q.fps = q.vencFps = q.vcapFps = s.fps;
        q.kbps = s.videoBitrate / 1000.0;
        q.akbps = s.audioBitrate / 1000.0;
        q.afps = 50;
        q.width = s.video.width, q.height = s.video.height;
        const std::string stream = s.publishStream;
        // Stream id and figures are copied into the task, because the publish may end or change
        // before the task runs.
        notifier().post([stream, q] {
            LIVEROOM::ILivePublisherCallback* cb;
            { std::lock_guard<std::mutex> l(st().mutex); cb = st().publisher; }
            if (cb) cb->OnPublishQualityUpdate(stream.c_str(), q);
        });
    }
    if (s.playCycle && !s.playing.empty() && now - s.lastPlayQuality >= s.playCycle) {
        s.lastPlayQuality = now;
        // Every played stream gets its own notification, with the same figures taken from the
        // publish settings.
        for (const auto& p : s.playing) {
            LIVEROOM::ZegoPlayQuality q;
            q.fps = q.vdjFps = q.vdecFps = q.vrndFps = s.fps;
            q.kbps = s.videoBitrate / 1000.0;
            q.afps = q.adjFps = q.adecFps = q.arndFps = 50;
            q.akbps = s.audioBitrate / 1000.0;
            q.rtt = 20;
            const std::string stream = p.first;
            notifier().post([stream, q] {
                LIVEROOM::ILivePlayerCallback* cb;
                { std::lock_guard<std::mutex> l(st().mutex); cb = st().player; }
                if (cb) cb->OnPlayQualityUpdate(stream.c_str(), q);
            });
        }
    }
    if (s.soundMonitor && s.soundCycle && now - s.lastSoundLevel >= s.soundCycle) {
        s.lastSoundLevel = now;
        // The capture level is measured now and carried along, so the callback reports the sound
        // as it was when the cycle ran out.
        const float capture = captureLevelLocked();
        std::vector<std::string> streams;
        for (const auto& p : s.playing) streams.push_back(p.first);
        notifier().post([capture, streams] {
            SOUNDLEVEL::IZegoSoundLevelCallback* cb;
            { std::lock_guard<std::mutex> l(st().mutex); cb = st().sound; }
            if (!cb) return;
            SOUNDLEVEL::ZegoSoundLevelInfo mine;
            // The capture level carries an empty stream id, and it is reported even when nothing
            // is played.
            mine.szStreamId = "";
            mine.soundLevel = capture;
            cb->OnCaptureSoundLevelUpdate(&mine);
            if (streams.empty()) return;
            // The infos point at the strings in the task's own copy of streams, which lasts until
            // the callback returns. Played streams report a fixed 50.
            std::vector<SOUNDLEVEL::ZegoSoundLevelInfo> infos(streams.size());
            for (size_t i = 0; i < streams.size(); ++i) infos[i].szStreamId = streams[i].c_str(), infos[i].soundLevel = 50.f;
            cb->OnSoundLevelUpdate(infos.data(), unsigned(infos.size()));
        });
    }
}

void timerTick() {
    {
        std::lock_guard<std::mutex> lock(st().mutex);
        // With the manual clock on, time moves through advanceClock() alone, so the notification
        // thread's idle ticks do nothing.
        if (st().manualClock) return;
    }
    runDueTimers(steadyNowMs());
}

void clearRoutes() {
    std::map<std::string, std::shared_ptr<zego_sim_detail::LoopPlayer>> players;
    std::map<std::string, std::unique_ptr<zego_sim_detail::RtmpPuller>> pullers;
    {
        std::lock_guard<std::mutex> r(routes().mutex);
        // The maps are emptied under the lock, but their contents are destroyed after it, so the
        // routes mutex is not held while puller threads are ended.
        players.swap(routes().players);
        pullers.swap(routes().pullers);
    }
    pullers.clear();  // their threads end before the players go
}

// Ends the RTMP publish: what is queued is sent, then the connection closes.
void stopRtmp() {
    std::shared_ptr<zego_sim_detail::RtmpPublisher> rtmp;
    {
        std::lock_guard<std::mutex> lock(st().mutex);
        // The pointer is taken out under the lock and released after it. The publisher's
        // destructor waits for its sender thread, which can take as long as the network does, and
        // the state mutex must stay free meanwhile.
        rtmp = std::move(st().rtmp);
    }
    rtmp.reset();
}

// A moving pattern: diagonal bands shifted by the frame counter.
void fillPattern(uint32_t n, int w, int h, EXTERNAL_RENDER::VideoPixelFormat fmt, std::vector<uint8_t>& buf,
                 const unsigned char* planes[4], int lengths[4], int strides[4]) {
    // Planes that a format does not use stay null with zero length and stride. The ones set below
    // point into buf, so buf must outlive them.
    for (int i = 0; i < 4; ++i) planes[i] = nullptr, lengths[i] = 0, strides[i] = 0;
    // Each frame moves the luma bands by 4, so the pattern repeats after 64 frames, when n * 4
    // reaches 256. The chroma planes depend on the position alone and do not move.
    if (fmt == EXTERNAL_RENDER::PIXEL_FORMAT_I420) {
        const int cw = (w + 1) / 2, ch = (h + 1) / 2;
        buf.assign(size_t(w) * h + 2 * size_t(cw) * ch, 0);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) buf[size_t(y) * w + x] = uint8_t((x + y + n * 4) & 0xff);
        uint8_t* u = buf.data() + size_t(w) * h;
        uint8_t* v = u + size_t(cw) * ch;
        for (int y = 0; y < ch; ++y)
            for (int x = 0; x < cw; ++x) {
                u[size_t(y) * cw + x] = uint8_t(64 + (x * 2) % 128);
                v[size_t(y) * cw + x] = uint8_t(64 + (y * 2) % 128);
            }
        planes[0] = buf.data(), planes[1] = u, planes[2] = v;
        lengths[0] = w * h, lengths[1] = lengths[2] = cw * ch;
        strides[0] = w, strides[1] = strides[2] = cw;
    } else {
        // Any format other than I420 is filled as one plane of four bytes per pixel, with the
        // fourth byte at 255.
        buf.assign(size_t(w) * h * 4, 0);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                uint8_t* p = &buf[(size_t(y) * w + x) * 4];
                p[0] = uint8_t((x + n * 4) & 0xff);
                p[1] = uint8_t(y & 0xff);
                p[2] = uint8_t((x + y) & 0xff);
                p[3] = 255;
            }
        planes[0] = buf.data();
        lengths[0] = w * h * 4;
        strides[0] = w * 4;
    }
}

ZEGO::COMMON::ZegoStreamInfo streamInfo(const std::string& streamId, const State::Remote& r) {
    ZEGO::COMMON::ZegoStreamInfo info;
    // snprintf cuts text that is too long for the fixed fields and still ends it with a zero.
    snprintf(info.szUserId, sizeof(info.szUserId), "%s", r.userId.c_str());
    snprintf(info.szUserName, sizeof(info.szUserName), "%s", r.userId.c_str());
    snprintf(info.szStreamId, sizeof(info.szStreamId), "%s", streamId.c_str());
    snprintf(info.szExtraInfo, sizeof(info.szExtraInfo), "%s", r.extraInfo.c_str());
    return info;
}

// Posts a room notification about one remote stream, when logged in.
void postStreamNotice(const std::string& streamId, const State::Remote& r, int kind) {
    // Before login nothing is posted; LoginRoom hands over the list of remote streams instead.
    // Kind 0 reports changed extra info, 1 an added stream, and other values a deleted one.
    if (!st().loggedIn) return;  // caller holds the state mutex
    const std::string room = st().roomId;
    const ZEGO::COMMON::ZegoStreamInfo info = streamInfo(streamId, r);
    notifier().post([room, info, kind] {
        ZEGO::LIVEROOM::IRoomCallback* cb;
        { std::lock_guard<std::mutex> lock(st().mutex); cb = st().room; }
        if (!cb) return;
        // The callback takes a non-const pointer, so it is given a copy of the captured info.
        ZEGO::COMMON::ZegoStreamInfo copy = info;
        if (kind == 0) cb->OnStreamExtraInfoUpdated(&copy, 1, room.c_str());
        else cb->OnStreamUpdated(kind == 1 ? ZEGO::LIVEROOM::StreamAdded : ZEGO::LIVEROOM::StreamDeleted, &copy, 1,
                                 room.c_str());
    });
}

}  // namespace

// ======================= LIVEROOM =======================
namespace ZEGO {
namespace LIVEROOM {

bool SetUseTestEnv(bool useTestEnv) { record("SetUseTestEnv", join(useTestEnv)); return true; }
bool SetLogDir(const char* logDir, const char*) { record("SetLogDir", join(str(logDir))); return true; }
bool SetLogDirAndSize(const char* logDir, unsigned long long size, const char*) {
    record("SetLogDirAndSize", join(str(logDir), size));
    return true;
}
void SetConfig(const char* config) { record("SetConfig", str(config)); }
bool SetUser(const char* userId, const char* userName) {
    record("SetUser", join(str(userId), str(userName)));
    // The attempt is logged, but an empty user id is refused and the earlier user stays. LoginRoom
    // needs a user to be set.
    if (!userId || !*userId) return false;
    std::lock_guard<std::mutex> lock(st().mutex);
    st().user = userId;
    return true;
}
const char* GetSDKVersion() { return "yalo-zego-sim 1.0"; }
const char* GetSDKVersion2() { return "yalo-zego-sim engine 1.0"; }

// Generates a registration function: decltype takes the callback type from the State member, and
// #fn puts the function's own name in the log. Passing null clears the callback, after which its
// notifications are dropped when they run.
#define ZEGO_SET_CB(fn, member)                           \
    bool fn(decltype(State::member) callback) {           \
        record(#fn, callback ? "set" : "null");            \
        std::lock_guard<std::mutex> lock(st().mutex);      \
        st().member = callback;                            \
        return true;                                       \
    }
ZEGO_SET_CB(SetRoomCallback, room)
ZEGO_SET_CB(SetLivePublisherCallback, publisher)
ZEGO_SET_CB(SetLivePlayerCallback, player)

bool SetPlayQualityMonitorCycle(unsigned int ms) {
    record("SetPlayQualityMonitorCycle", join(ms));
    // A value outside 500 to 60000 ms is refused and leaves the current cycle unchanged.
    if (ms < 500 || ms > 60000) return false;
    std::lock_guard<std::mutex> lock(st().mutex);
    st().playCycle = ms;
    return true;
}
bool SetPublishQualityMonitorCycle(unsigned int ms) {
    record("SetPublishQualityMonitorCycle", join(ms));
    if (ms < 500 || ms > 60000) return false;
    std::lock_guard<std::mutex> lock(st().mutex);
    st().publishCycle = ms;
    return true;
}

bool InitSDK(unsigned int appId, unsigned char* appSign, int signLength) {
    record("InitSDK", join(appId, signLength));
    State& s = st();
    int error;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        // Refused calls return false and post nothing. A scripted initError is different: the call
        // returns true and the SDK counts as initialised, while the code reaches the room callback
        // through the notification below.
        if (s.failInit || !appSign || signLength != 32) return false;
        s.initialised = true;
        error = s.initError;
    }
    notifier().post([error] {
        LIVEROOM::IRoomCallback* cb;
        { std::lock_guard<std::mutex> lock(st().mutex); cb = st().room; }
        if (cb) cb->OnInitSDK(error);
    });
    return true;
}

bool UnInitSDK() {
    record("UnInitSDK", "");
    // Waiting notifications are delivered while the state they refer to is still there. This comes
    // before the state is locked, because the tasks lock it themselves.
    notifier().stop();
    {
        std::lock_guard<std::mutex> lock(st().mutex);
        State& s = st();
        s.initialised = s.loggedIn = s.publishing = s.previewing = false;
        s.playing.clear();
        s.renderEnabled.clear();
    }
    // With both flags now false this stops the capture device. It comes before stopRtmp(), so
    // pictures stop arriving before the publisher goes. Callbacks, settings and scripted remotes
    // are kept for a later InitSDK.
    syncCapture();
    stopRtmp();
    clearRoutes();
    return true;
}

bool LoginRoom(const char* roomId, int role, const char* roomName) {
    record("LoginRoom", join(str(roomId), role, str(roomName)));
    State& s = st();
    int code;
    std::string room = roomId ? roomId : "";
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        // Login needs InitSDK, a room id, a user and role 1 or 2. A refusal is reported by the
        // return value alone, with no callback.
        if (!s.initialised || room.empty() || s.user.empty() || (role != 1 && role != 2)) return false;
        code = s.loginError;
        s.roomId = room;
    }
    notifier().post([code, room] {
        LIVEROOM::IRoomCallback* cb;
        std::vector<COMMON::ZegoStreamInfo> streams;
        {
            std::lock_guard<std::mutex> lock(st().mutex);
            // Login takes effect on the notification thread, just before OnLoginRoom.
            // StartPublishing works from inside that callback, but called right after LoginRoom
            // returns it may still find loggedIn false. A code other than 0 leaves the user logged
            // out.
            st().loggedIn = code == 0;
            cb = st().room;
            // The list is built when the task runs, so remotes added while the login was waiting
            // are included.
            if (code == 0)
                for (const auto& r : st().remotes) streams.push_back(streamInfo(r.first, r.second));
        }
        if (cb) cb->OnLoginRoom(code, room.c_str(), streams.empty() ? nullptr : streams.data(),
                                unsigned(streams.size()));
    });
    return true;
}

bool LogoutRoom() {
    record("LogoutRoom", "");
    std::string room;
    {
        std::lock_guard<std::mutex> lock(st().mutex);
        if (!st().loggedIn) return false;
        // Logging out takes effect at once, with the callback to follow. Publishing and playing
        // are not touched and have to be stopped by their own calls.
        st().loggedIn = false;
        room = st().roomId;
    }
    notifier().post([room] {
        LIVEROOM::IRoomCallback* cb;
        { std::lock_guard<std::mutex> lock(st().mutex); cb = st().room; }
        if (cb) cb->OnLogoutRoom(0, room.c_str());
    });
    return true;
}

bool SetVideoCaptureResolution(int w, int h, int ch) { record("SetVideoCaptureResolution", join(w, h, ch)); return w > 0 && h > 0; }
bool SetVideoEncodeResolution(int w, int h, int ch) { record("SetVideoEncodeResolution", join(w, h, ch)); return w > 0 && h > 0; }
bool SetVideoFPS(int fps, int ch) {
    record("SetVideoFPS", join(fps, ch));
    if (fps <= 0) return false;
    std::lock_guard<std::mutex> lock(st().mutex);
    // Used by the next encoder that starts; one already running keeps its rate, while the quality
    // reports show the new value.
    st().fps = fps;
    return true;
}
bool SetVideoBitrate(int bitrate, int ch) {
    record("SetVideoBitrate", join(bitrate, ch));
    if (bitrate <= 0) return false;
    std::lock_guard<std::mutex> lock(st().mutex);
    st().videoBitrate = bitrate;
    return true;
}
bool SetAudioBitrate(int bitrate) {
    record("SetAudioBitrate", join(bitrate));
    if (bitrate <= 0) return false;
    std::lock_guard<std::mutex> lock(st().mutex);
    st().audioBitrate = bitrate;
    return true;
}
void SetLatencyMode(int mode) { record("SetLatencyMode", join(mode)); }

bool StartPublishing(const char* title, const char* streamId, int flag, const char* params) {
    record("StartPublishing", join(str(title), str(streamId), flag, str(params)));
    State& s = st();
    std::string id = streamId ? streamId : "";
    int code;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        // A refusal returns false with no notification. A scripted publishState, in contrast,
        // still sets publishing and is passed on as the code of OnPublishStateUpdate.
        if (s.failPublish || !s.loggedIn || id.empty()) return false;
        s.publishing = true;
        s.publishStream = id;
        code = s.publishState;
        // Pictures are encoded when something wants them: a URL, a running recorder or an
        // in-process play. Otherwise they are just captured, and StartRecord or StartPlayingStream
        // starts the encoder later if needed.
        if ((!s.publishUrl.empty() || s.recording || hasLoopPlayer(id)) && !s.rtmp) startEncoderLocked();
    }
    // Capture starts after the encoder is in place, so the first picture already reaches it.
    syncCapture();
    notifier().post([code, id] {
        LIVEROOM::ILivePublisherCallback* cb;
        { std::lock_guard<std::mutex> lock(st().mutex); cb = st().publisher; }
        COMMON::ZegoPublishingStreamInfo info;
        if (cb) cb->OnPublishStateUpdate(code, id.c_str(), info);
    });
    return true;
}

bool StopPublishing(int flag, const char* msg, int ch) {
    record("StopPublishing", join(flag, str(msg), ch));
    {
        std::lock_guard<std::mutex> lock(st().mutex);
        if (!st().publishing) return false;
        st().publishing = false;
        // Side info has to be turned on again with SetMediaSideFlags for the next publish.
        st().sideInfo = false;
    }
    // The device is stopped before the publisher, unless the preview still needs it.
    syncCapture();
    stopRtmp();
    return true;
}

bool StartPreview(int ch) {
    record("StartPreview", join(ch));
    {
        std::lock_guard<std::mutex> lock(st().mutex);
        if (st().failPreview) return false;
        st().previewing = true;
    }
    syncCapture();
    return true;
}
bool StopPreview(int ch) {
    record("StopPreview", join(ch));
    { std::lock_guard<std::mutex> lock(st().mutex); st().previewing = false; }
    syncCapture();
    return true;
}
bool SetPreviewView(void* view, int ch) { record("SetPreviewView", join(view ? "view" : "null", ch)); return true; }
bool EnableMic(bool enable) { record("EnableMic", join(enable)); return true; }

float GetCaptureSoundLevel() {
    std::lock_guard<std::mutex> lock(st().mutex);
    // Counted so that a test can see through levelQueries() whether the caller polls the levels.
    st().levelQueries++;
    return captureLevelLocked();
}
float GetSoundLevel(const char* streamId) {
    std::lock_guard<std::mutex> lock(st().mutex);
    st().levelQueries++;
    return streamId && st().playing.count(streamId) ? 50.f : 0.f;
}

bool StartPlayingStream(const char* streamId, void* view, const char* params) {
    record("StartPlayingStream", join(str(streamId), view ? "view" : "null", str(params)));
    std::string id = streamId ? streamId : "";
    int code;
    {
        std::lock_guard<std::mutex> lock(st().mutex);
        if (!st().loggedIn || id.empty()) return false;
        // Playing a stream again replaces its view and starts its picture count and first-picture
        // notice afresh, while an existing player is kept.
        st().playing[id] = view;
        st().firstFrameDone.erase(id);
        st().delivered[id] = 0;
        code = st().playState;
        auto remote = st().remotes.find(id);
        const bool loopBack = remote != st().remotes.end() && remote->second.media == zego_sim::RemoteMedia::LoopBack;
        {
            std::lock_guard<std::mutex> r(routes().mutex);
            // Marks this remote stream as a copy of the local publish, so the tap feeds its player
            // although the ids differ.
            if (loopBack) routes().loopAliases.insert(id);
            if (!routes().players.count(id)) {
                auto player = std::make_shared<zego_sim_detail::LoopPlayer>(
                    [id](std::vector<uint8_t> i420, int w, int h) { deliverPicture(id, std::move(i420), w, h); });
                routes().players[id] = player;
                // The URL is looked up when the player is created; setPlayUrl() has no effect on a
                // stream that already has one.
                auto url = routes().playUrls.find(id);
                if (url != routes().playUrls.end())
                    routes().pullers[id] = std::make_unique<zego_sim_detail::RtmpPuller>(url->second, player);
            }
        }
        State& s = st();
        // The routes mutex must be released by now: replayParameterSets() calls the tap on this
        // thread, and the tap locks it. A new encoder needs no replay, but one already running has
        // sent its parameter sets before this player existed.
        if (s.publishing && (s.publishStream == id || loopBack)) {
            if (!s.rtmp) startEncoderLocked();
            else s.rtmp->replayParameterSets();
        }
    }
    notifier().post([code, id] {
        LIVEROOM::ILivePlayerCallback* cb;
        { std::lock_guard<std::mutex> lock(st().mutex); cb = st().player; }
        if (cb) cb->OnPlayStateUpdate(code, id.c_str());
    });
    return true;
}

bool StopPlayingStream(const char* streamId) {
    record("StopPlayingStream", str(streamId));
    if (!streamId) return false;
    std::shared_ptr<zego_sim_detail::LoopPlayer> player;
    std::unique_ptr<zego_sim_detail::RtmpPuller> puller;
    {
        // The routes mutex is released again before the state mutex is taken further down, which
        // keeps to the order used elsewhere.
        std::lock_guard<std::mutex> r(routes().mutex);
        auto it = routes().players.find(streamId);
        if (it != routes().players.end()) player = std::move(it->second), routes().players.erase(it);
        auto p = routes().pullers.find(streamId);
        if (p != routes().pullers.end()) puller = std::move(p->second), routes().pullers.erase(p);
    }
    // The puller goes first, because its thread feeds the player. Both are destroyed with no lock
    // held.
    puller.reset();
    player.reset();
    std::lock_guard<std::mutex> lock(st().mutex);
    st().firstFrameDone.erase(streamId);
    // True when the stream was being played. Pictures still waiting in the queue find no entry and
    // are dropped.
    return st().playing.erase(streamId) > 0;
}
bool UpdatePlayView(void* view, const char* streamId) {
    record("UpdatePlayView", join(view ? "view" : "null", str(streamId)));
    std::lock_guard<std::mutex> lock(st().mutex);
    auto it = streamId ? st().playing.find(streamId) : st().playing.end();
    if (it == st().playing.end()) return false;
    // Takes effect with the next picture delivered; a null view sends the stream to the external
    // render instead.
    it->second = view;
    return true;
}
bool SetViewMode(int mode, const char* streamId) { record("SetViewMode", join(mode, str(streamId))); return true; }
bool EnableAGC(bool enable) { record("EnableAGC", join(enable)); return true; }
int ActivateAudioPlayStream(const char* streamId, bool active) {
    record("ActivateAudioPlayStream", join(str(streamId), active));
    std::lock_guard<std::mutex> lock(st().mutex);
    // Returns 0 for a played stream and -1 otherwise. The active flag is logged but not stored.
    return streamId && st().playing.count(streamId) ? 0 : -1;
}
int ActivateVideoPlayStream(const char* streamId, bool active, int layer) {
    record("ActivateVideoPlayStream", join(str(streamId), active, layer));
    std::lock_guard<std::mutex> lock(st().mutex);
    return streamId && st().playing.count(streamId) ? 0 : -1;
}

}  // namespace LIVEROOM

namespace VCAP {
void SetVideoCaptureFactory(AVE::VideoCaptureFactory* factory, int ch) {
    record("SetVideoCaptureFactory", join(factory ? "factory" : "null", ch));
    bool changed;
    {
        std::lock_guard<std::mutex> lock(st().mutex);
        // Registering the same factory again changes nothing, so a running device is not
        // restarted.
        changed = st().factory != factory;
    }
    if (changed) {
        // A device of the old factory is stopped through that factory first.
        bool publishing, previewing;
        {
            std::lock_guard<std::mutex> lock(st().mutex);
            publishing = st().publishing, previewing = st().previewing;
            // Both flags are cleared for a moment so that syncCapture() sees no demand and stops
            // the device while its own factory is still registered. The saved values are put back
            // together with the new factory, and the second syncCapture() starts a device from it,
            // or none if it is null.
            st().publishing = st().previewing = false;
        }
        syncCapture();
        {
            std::lock_guard<std::mutex> lock(st().mutex);
            st().factory = factory;
            st().publishing = publishing, st().previewing = previewing;
        }
        syncCapture();
    }
}
}  // namespace VCAP

namespace EXTERNAL_RENDER {
void SetVideoRenderType(VideoRenderType type) {
    record("SetVideoRenderType", join(int(type)));
    std::lock_guard<std::mutex> lock(st().mutex);
    st().renderType = type;
}
void SetVideoRenderCallback(IZegoVideoRenderCallback* callback) {
    record("SetVideoRenderCallback", callback ? "set" : "null");
    std::lock_guard<std::mutex> lock(st().mutex);
    st().render = callback;
}
bool EnableVideoRender(bool enable, const char* streamId) {
    record("EnableVideoRender", join(enable, str(streamId)));
    // Enabling is independent of playing, so it may come before StartPlayingStream. It matters for
    // streams played without a view.
    if (!streamId) return false;
    std::lock_guard<std::mutex> lock(st().mutex);
    if (enable) st().renderEnabled.insert(streamId);
    else st().renderEnabled.erase(streamId);
    return true;
}
bool EnableVideoPreview(bool enable, int ch) { record("EnableVideoPreview", join(enable, ch)); return true; }
}  // namespace EXTERNAL_RENDER

namespace MEDIASIDEINFO {
void SetMediaSideFlags(bool start, bool onlyAudioPublish, int mediaInfoType, int seiSendType, int ch) {
    record("SetMediaSideFlags", join(start, onlyAudioPublish, mediaInfoType, seiSendType, ch));
    std::lock_guard<std::mutex> lock(st().mutex);
    st().sideInfo = start;
}
void SendMediaSideInfo(const unsigned char* inData, int dataLen, bool packet, int ch) {
    record("SendMediaSideInfo", join(dataLen, packet, ch));
    if (!inData || dataLen <= 0) return;
    std::string stream;
    {
        std::lock_guard<std::mutex> lock(st().mutex);
        // Side info travels with a publish and must have been turned on; otherwise the bytes are
        // dropped without notice, as the function returns nothing.
        if (!st().publishing || !st().sideInfo) return;
        stream = st().publishStream;
    }
    // The room's players receive the bytes behind the big-endian type word 1001.
    std::vector<unsigned char> bytes = {0, 0, 0x03, 0xE9};
    // Two payload bytes 41 42 arrive as 00 00 03 E9 41 42, so the receiver sees four bytes more
    // than were sent.
    bytes.insert(bytes.end(), inData, inData + dataLen);
    notifier().post([stream, bytes] {
        IZegoMediaSideCallback* cb;
        {
            std::lock_guard<std::mutex> lock(st().mutex);
            // Just one receiver is simulated, this process itself: the bytes come back if the
            // published stream is being played when the task runs.
            cb = st().playing.count(stream) ? st().side : nullptr;
        }
        if (cb) cb->OnRecvMediaSideInfo(stream.c_str(), bytes.data(), int(bytes.size()));
    });
}
void SetMediaSideCallback(IZegoMediaSideCallback* callback) {
    record("SetMediaSideCallback", callback ? "set" : "null");
    std::lock_guard<std::mutex> lock(st().mutex);
    st().side = callback;
}
}  // namespace MEDIASIDEINFO

namespace SOUNDLEVEL {
bool SetSoundLevelCallback(IZegoSoundLevelCallback* callback) {
    record("SetSoundLevelCallback", callback ? "set" : "null");
    std::lock_guard<std::mutex> lock(st().mutex);
    st().sound = callback;
    return true;
}
bool SetSoundLevelMonitorCycle(unsigned int ms) {
    record("SetSoundLevelMonitorCycle", join(ms));
    if (ms < 100 || ms > 3000) return false;
    std::lock_guard<std::mutex> lock(st().mutex);
    st().soundCycle = ms;
    return true;
}
bool StartSoundLevelMonitor() {
    record("StartSoundLevelMonitor", "");
    std::lock_guard<std::mutex> lock(st().mutex);
    st().soundMonitor = true;
    // Without a chosen cycle the monitor runs every 200 ms. Stopping keeps the cycle, so a later
    // start uses the same one.
    if (!st().soundCycle) st().soundCycle = 200;
    return true;
}
bool StopSoundLevelMonitor() {
    record("StopSoundLevelMonitor", "");
    std::lock_guard<std::mutex> lock(st().mutex);
    st().soundMonitor = false;
    return true;
}
}  // namespace SOUNDLEVEL

namespace MEDIA_RECORDER {
void SetZegoMediaRecordCallback(IZegoMediaRecordCallback* callback) {
    record("SetZegoMediaRecordCallback", callback ? "set" : "null");
    std::lock_guard<std::mutex> lock(st().mutex);
    st().recorder = callback;
}
bool StartRecord(ZegoMediaRecordChannelIndex channelIndex, ZegoMediaRecordType recordType, const char* storagePath,
                 bool enableStatusUpdate, int interval, ZegoMediaRecordFormat recordFormat, bool isFragment) {
    record("StartRecord", join(int(channelIndex), int(recordType), str(storagePath), enableStatusUpdate, interval,
                               int(recordFormat), isFragment));
    // FLV with both sound and pictures is the one combination the recorder writes; others are
    // refused.
    if (!storagePath || !*storagePath || recordFormat != ZEGO_MEDIA_RECORD_FLV || recordType != ZEGO_MEDIA_RECORD_BOTH)
        return false;
    {
        std::lock_guard<std::mutex> lock(st().mutex);
        State& s = st();
        // One recording at a time, whatever the channel index.
        if (s.recording) return false;
        s.recording = std::make_shared<zego_sim_detail::FlvRecorder>(storagePath);
        s.recordingPath = storagePath;
        {
            std::lock_guard<std::mutex> r(routes().mutex);
            // The tap finds the recorder through routes, so it must be entered here before the
            // replay below, which delivers the parameter sets through the tap. The inner scope
            // ends first because the tap locks the same mutex.
            routes().recorder = s.recording;
        }
        // A publish without an encoder gets one now. One already running repeats its SPS and PPS,
        // which the recorder needs for the file header, and is asked for a key picture to begin
        // with. With no publish, StartPublishing does this later.
        if (s.publishing && !s.rtmp) startEncoderLocked();
        else if (s.rtmp) s.rtmp->replayParameterSets();
    }
    return true;
}
void StopRecord(ZegoMediaRecordChannelIndex channelIndex) {
    record("StopRecord", join(int(channelIndex)));
    std::shared_ptr<zego_sim_detail::FlvRecorder> rec;
    std::string path;
    {
        std::lock_guard<std::mutex> lock(st().mutex);
        // Taken out of the state first and out of the routes next, so new packets no longer find
        // the recorder. The encoder itself keeps running.
        rec = std::move(st().recording);
        path = st().recordingPath;
    }
    {
        std::lock_guard<std::mutex> r(routes().mutex);
        routes().recorder.reset();
    }
    if (!rec) return;
    // Read before the reset, since the recorder may be gone after it. The callback gets -1 for a
    // failed recording and 0 otherwise.
    const bool failed = rec->failed();
    rec.reset();  // finishes the file
    notifier().post([failed, path, channelIndex] {
        IZegoMediaRecordCallback* cb;
        { std::lock_guard<std::mutex> lock(st().mutex); cb = st().recorder; }
        if (cb) cb->OnMediaRecord(failed ? -1 : 0, channelIndex, path.c_str());
    });
}
}  // namespace MEDIA_RECORDER

}  // namespace ZEGO

// ======================= external audio device =======================
extern "C" {

void zego_external_audio_device_enable(bool enable) {
    record("zego_external_audio_device_enable", join(enable));
    std::lock_guard<std::mutex> lock(st().mutex);
    st().extAudio = enable;
}
bool zego_external_audio_device_set_audio_source(int channelIndex, int source) {
    record("zego_external_audio_device_set_audio_source", join(channelIndex, source));
    return true;
}
void zego_external_audio_device_start_capture(int channelIndex) {
    record("zego_external_audio_device_start_capture", join(channelIndex));
    std::lock_guard<std::mutex> lock(st().mutex);
    st().captureOn = true;
}
void zego_external_audio_device_stop_capture(int channelIndex) {
    record("zego_external_audio_device_stop_capture", join(channelIndex));
    std::lock_guard<std::mutex> lock(st().mutex);
    st().captureOn = false;
}
void zego_external_audio_device_start_render() {
    record("zego_external_audio_device_start_render", "");
    std::lock_guard<std::mutex> lock(st().mutex);
    st().renderOn = true;
}
void zego_external_audio_device_stop_render() {
    record("zego_external_audio_device_stop_render", "");
    std::lock_guard<std::mutex> lock(st().mutex);
    st().renderOn = false;
}

bool zego_external_audio_device_on_record_audio_frame(int channelIndex, zego_audio_frame* frame) {
    // One or two channels are accepted; the size of the copy below depends on these checks.
    if (!frame || !frame->data || frame->sampleCount <= 0 || frame->channels <= 0 || frame->channels > 2) return false;
    const int16_t* samples = reinterpret_cast<const int16_t*>(frame->data);
    std::shared_ptr<zego_sim_detail::RtmpPublisher> rtmp;
    {
        std::lock_guard<std::mutex> lock(st().mutex);
        // Sound is taken only with the external device enabled and capture started; otherwise the
        // caller gets false and nothing is counted.
        if (!st().extAudio || !st().captureOn) return false;
        rtmp = st().rtmp;
    }
    // Encoded outside the state mutex, as pictures are, with the copied pointer keeping the
    // publisher alive.
    if (rtmp) rtmp->pushAudio(samples, frame->sampleCount, frame->channels, frame->sampleRate);
    std::lock_guard<std::mutex> lock(st().mutex);
    State& s = st();
    s.audio.frames++;
    // Counts samples per channel: a stereo frame of 480 adds 480 here, while last receives all 960
    // values.
    s.audio.samples += frame->sampleCount;
    s.audio.channels = frame->channels;
    s.audio.sampleRate = frame->sampleRate;
    s.audio.frameType = frame->type;
    s.audio.channelIndex = channelIndex;
    s.audio.last.assign(samples, samples + size_t(frame->sampleCount) * frame->channels);
    return true;
}

bool zego_external_audio_device_on_playback_audio_frame(zego_audio_frame* frame) {
    if (!frame || !frame->data || frame->sampleCount <= 0 || frame->channels <= 0 || frame->sampleRate <= 0)
        return false;
    int16_t* out = reinterpret_cast<int16_t*>(frame->data);
    std::vector<std::shared_ptr<zego_sim_detail::LoopPlayer>> players;
    {
        std::lock_guard<std::mutex> r(routes().mutex);
        // The players are copied out and the routes mutex released before the state mutex is
        // taken, as the two may not be nested in this order.
        for (auto& p : routes().players) players.push_back(p.second);
    }
    std::lock_guard<std::mutex> lock(st().mutex);
    State& s = st();
    // A play of the local publish plays its decoded sound (48 kHz mono).
    if (s.renderOn && frame->sampleRate == 48000) {
        std::vector<int16_t> mono(size_t(frame->sampleCount));
        // Sounds are not mixed: the first player with enough samples fills the whole frame, its
        // mono signal copied to every channel. Players with too few are passed over, and with none
        // ready the tone below is used.
        for (auto& p : players)
            if (p->takeAudio(mono.data(), frame->sampleCount)) {
                for (int i = 0; i < frame->sampleCount; ++i)
                    for (int c = 0; c < frame->channels; ++c) out[i * frame->channels + c] = mono[size_t(i)];
                return true;
            }
    }
    // With nothing played or rendering off, the frame is filled with silence and the call still
    // returns true.
    const bool tone = s.renderOn && !s.playing.empty();
    for (int i = 0; i < frame->sampleCount; ++i) {
        int16_t v = 0;
        if (tone) {
            // The phase counts samples across calls, so the 440 Hz tone runs on without a click
            // between frames. It stands still during silence.
            v = int16_t(8000 * std::sin(2 * M_PI * 440.0 * double(s.playbackPhase) / frame->sampleRate));
            s.playbackPhase++;
        }
        for (int c = 0; c < frame->channels; ++c) out[i * frame->channels + c] = v;
    }
    return true;
}

zego_audio_frame* zego_audio_frame_create() { return new zego_audio_frame(); }
void zego_audio_frame_destroy(zego_audio_frame* frame) { delete frame; }
void zego_audio_frame_set_frame_type(zego_audio_frame* frame, int type) {
    if (frame) frame->type = type;
}
void zego_audio_frame_set_audio_config(zego_audio_frame* frame, int channels, int sampleRate) {
    if (frame) frame->channels = channels, frame->sampleRate = sampleRate;
}
void zego_audio_frame_set_audio_data(zego_audio_frame* frame, unsigned char* samples, int sampleCount) {
    if (frame) frame->data = samples, frame->sampleCount = sampleCount;
}

}  // extern "C"

// ======================= test controls =======================
namespace zego_sim {

void reset() {
    // Stopped before any state lock is taken, since waiting tasks need that mutex to finish. Call
    // this from outside the callbacks, because on the notification thread stop() returns without
    // ending anything.
    notifier().stop();
    notifier().setDelayMs(0);
    {
        std::lock_guard<std::mutex> lock(st().mutex);
        st().publishing = st().previewing = false;
    }
    // The factory is still registered here, and it has to be: the device is destroyed through the
    // factory that made it. The pointer is cleared further down.
    syncCapture();
    stopRtmp();
    clearRoutes();
    {
        std::lock_guard<std::mutex> r(routes().mutex);
        routes().playUrls.clear();
    }
    {
        std::lock_guard<std::mutex> lock(st().mutex);
        st().recording.reset();
        st().recordingPath.clear();
    }
    std::lock_guard<std::mutex> lock(st().mutex);
    State& s = st();
    s.calls.clear();
    s.publishUrl.clear();
    s.fps = 20, s.videoBitrate = 300000, s.audioBitrate = 32000;
    s.publishCycle = s.playCycle = s.soundCycle = 0;
    s.soundMonitor = s.manualClock = false;
    s.manualNowMs = s.lastPublishQuality = s.lastPlayQuality = s.lastSoundLevel = 0;
    s.failInit = s.failPublish = s.failPreview = false;
    s.initError = s.loginError = s.publishState = s.playState = 0;
    s.room = nullptr, s.publisher = nullptr, s.player = nullptr, s.render = nullptr;
    s.side = nullptr, s.sound = nullptr, s.recorder = nullptr, s.factory = nullptr;
    s.initialised = s.loggedIn = s.sideInfo = false;
    s.user.clear(), s.roomId.clear(), s.publishStream.clear();
    s.playing.clear(), s.renderEnabled.clear();
    s.renderType = 0, s.frameCounter = 0;
    s.extAudio = s.captureOn = s.renderOn = false;
    s.playbackPhase = 0;
    s.video = CapturedVideo();
    s.audio = RecordedAudio();
    s.remotes.clear();
    s.firstFrameDone.clear();
    s.delivered.clear();
    s.lastRemoteFrame = 0;
    s.levelQueries = 0;
    // Taken inside the state mutex, in the usual order of state first, routes second.
    std::lock_guard<std::mutex> r(routes().mutex);
    routes().loopAliases.clear();
}

std::vector<std::string> calls() {
    std::lock_guard<std::mutex> lock(st().mutex);
    return st().calls;
}

// Generates setters for scripted results. These calls are not logged, so calls() shows just what
// the code under test did.
#define ZEGO_SIM_SET(fn, type, member)             \
    void fn(type v) {                              \
        std::lock_guard<std::mutex> lock(st().mutex); \
        st().member = v;                           \
    }
// The two kinds behave differently: a fail switch makes the call itself return false with no
// notification, while an error or state code lets the call succeed and arrives in its callback.
ZEGO_SIM_SET(failInitSDK, bool, failInit)
ZEGO_SIM_SET(setInitError, int, initError)
ZEGO_SIM_SET(setLoginError, int, loginError)
ZEGO_SIM_SET(failStartPublishing, bool, failPublish)
ZEGO_SIM_SET(failStartPreview, bool, failPreview)
ZEGO_SIM_SET(setPublishState, int, publishState)
ZEGO_SIM_SET(setPlayState, int, playState)

void setNotificationDelayMs(int ms) { notifier().setDelayMs(ms); }

void raiseRoomEvent(RoomEvent event, int code) {
    std::string room;
    {
        std::lock_guard<std::mutex> lock(st().mutex);
        room = st().roomId;
        // The login state changes at once, before the callback runs, so calls made meanwhile
        // already see it. TempBroken leaves it as it is.
        if (event == RoomEvent::Disconnect || event == RoomEvent::KickOut) st().loggedIn = false;
        if (event == RoomEvent::Reconnect) st().loggedIn = true;
    }
    notifier().post([event, code, room] {
        ZEGO::LIVEROOM::IRoomCallback* cb;
        { std::lock_guard<std::mutex> lock(st().mutex); cb = st().room; }
        if (!cb) return;
        switch (event) {
            case RoomEvent::Disconnect: cb->OnDisconnect(code, room.c_str()); break;
            case RoomEvent::Reconnect: cb->OnReconnect(code, room.c_str()); break;
            case RoomEvent::TempBroken: cb->OnTempBroken(code, room.c_str()); break;
            case RoomEvent::KickOut: cb->OnKickOut(code, room.c_str()); break;
        }
    });
}

void flush() { notifier().flush(); }

void useManualClock(bool manual) {
    std::lock_guard<std::mutex> lock(st().mutex);
    st().manualClock = manual;
}

void advanceClock(int ms) {
    int64_t now;
    {
        std::lock_guard<std::mutex> lock(st().mutex);
        // Manual time starts at 0 and moves by ms. Timers run on the calling thread, and the flush
        // then waits for the notifications, so a test can check results right after the call. From
        // a callback the flush returns at once.
        st().manualNowMs += ms;
        now = st().manualNowMs;
    }
    runDueTimers(now);
    notifier().flush();
}

void setPlayUrl(const std::string& streamId, const std::string& url) {
    std::lock_guard<std::mutex> r(routes().mutex);
    // An empty URL removes the entry, so the next new play of the stream is fed in process again.
    if (url.empty()) routes().playUrls.erase(streamId);
    else routes().playUrls[streamId] = url;
}

void setPublishUrl(const std::string& url) {
    std::lock_guard<std::mutex> lock(st().mutex);
    // Read when an encoder starts, so it must be set before publishing begins.
    st().publishUrl = url;
}

int publishedPackets() {
    std::lock_guard<std::mutex> lock(st().mutex);
    // Counts belong to the current publisher and return to 0 when publishing stops.
    return st().rtmp ? st().rtmp->sentPackets() : 0;
}

int loopPictures(const std::string& streamId) {
    std::lock_guard<std::mutex> r(routes().mutex);
    auto it = routes().players.find(streamId);
    return it == routes().players.end() ? 0 : it->second->decodedPictures();
}

bool publishFailed() {
    std::lock_guard<std::mutex> lock(st().mutex);
    return st().rtmp && st().rtmp->failed();
}
bool onNotificationThread() { return notifier().onThread(); }

bool deliverRemoteFrame(const std::string& streamId, int width, int height,
                        ZEGO::EXTERNAL_RENDER::VideoPixelFormat format) {
    if (width <= 0 || height <= 0) return false;
    uint32_t n;
    {
        std::lock_guard<std::mutex> lock(st().mutex);
        // The frame is refused unless the stream is played without a view, its render is enabled
        // and a render callback is set, the same conditions under which deliverPicture would use
        // the render.
        auto it = st().playing.find(streamId);
        if (!st().render || it == st().playing.end() || it->second || !st().renderEnabled.count(streamId))
            return false;
        n = st().frameCounter++;
    }
    // The lambda copies its arguments, including the stream id. The pattern is drawn inside the
    // task, so the planes stay valid for the whole callback.
    notifier().post([=] {
        ZEGO::EXTERNAL_RENDER::IZegoVideoRenderCallback* cb;
        { std::lock_guard<std::mutex> lock(st().mutex); cb = st().render; }
        if (!cb) return;
        std::vector<uint8_t> buf;
        const unsigned char* planes[4];
        int lengths[4], strides[4];
        fillPattern(n, width, height, format, buf, planes, lengths, strides);
        cb->OnVideoDataCallback(planes, lengths, streamId.c_str(), width, height, strides, format);
    });
    // Waits for delivery, so the callback has returned before this does, except when called on the
    // notification thread itself.
    flush();
    return true;
}

void addRemoteUser(const std::string& userId, const std::string& streamId, RemoteMedia media,
                   const std::string& extraInfo, int width, int height) {
    if (streamId.empty() || width <= 0 || height <= 0) return;
    std::lock_guard<std::mutex> lock(st().mutex);
    // An id that already exists is overwritten and announced as added again. Before login nothing
    // is announced, and the stream appears in the list given to OnLoginRoom.
    State::Remote& r = st().remotes[streamId];
    r.userId = userId, r.extraInfo = extraInfo, r.media = media, r.width = width, r.height = height;
    postStreamNotice(streamId, r, 1);
}

void removeRemoteUser(const std::string& streamId) {
    std::lock_guard<std::mutex> lock(st().mutex);
    auto it = st().remotes.find(streamId);
    if (it == st().remotes.end()) return;
    // Copied because erasing destroys the entry, while the notice still needs the user id and
    // extra info.
    State::Remote r = it->second;
    st().remotes.erase(it);
    {
        std::lock_guard<std::mutex> routesLock(routes().mutex);
        // The tap no longer feeds this stream's player. The play itself stays until
        // StopPlayingStream, as with a real stream whose sender has left.
        routes().loopAliases.erase(streamId);
    }
    postStreamNotice(streamId, r, 2);
}

void setRemoteExtraInfo(const std::string& streamId, const std::string& extraInfo) {
    std::lock_guard<std::mutex> lock(st().mutex);
    auto it = st().remotes.find(streamId);
    if (it == st().remotes.end()) return;
    it->second.extraInfo = extraInfo;
    // Goes out as extra info (kind 0) with the new text, since the entry is changed first.
    postStreamNotice(streamId, it->second, 0);
}

void sendRemoteCustomCommand(const std::string& userId, const std::string& userName, const std::string& content) {
    std::string room;
    {
        std::lock_guard<std::mutex> lock(st().mutex);
        if (!st().loggedIn) return;
        room = st().roomId;
    }
    notifier().post([=] {
        ZEGO::LIVEROOM::IRoomCallback* cb;
        { std::lock_guard<std::mutex> lock(st().mutex); cb = st().room; }
        if (cb) cb->OnRecvCustomCommand(userId.c_str(), userName.c_str(), content.c_str(), room.c_str());
    });
}

bool sendRemoteSideInfo(const std::string& streamId, const std::vector<uint8_t>& bytes, bool raw) {
    {
        std::lock_guard<std::mutex> lock(st().mutex);
        // Unlike the caller's own side info, this needs a scripted remote that is being played.
        // Play state and callback are looked up again when the task runs, so true means queued,
        // not received.
        if (!st().remotes.count(streamId) || !st().playing.count(streamId) || !st().side) return false;
    }
    std::vector<unsigned char> packet;
    // The same four-byte type word that SendMediaSideInfo adds; raw leaves it out, so a test can
    // send its own header or a malformed one.
    if (!raw) packet = {0, 0, 0x03, 0xE9};
    packet.insert(packet.end(), bytes.begin(), bytes.end());
    notifier().post([streamId, packet] {
        ZEGO::MEDIASIDEINFO::IZegoMediaSideCallback* cb;
        {
            std::lock_guard<std::mutex> lock(st().mutex);
            cb = st().playing.count(streamId) ? st().side : nullptr;
        }
        if (cb) cb->OnRecvMediaSideInfo(streamId.c_str(), packet.data(), int(packet.size()));
    });
    return true;
}

int levelQueries() {
    std::lock_guard<std::mutex> lock(st().mutex);
    return st().levelQueries;
}

int deliveredPictures(const std::string& streamId) {
    std::lock_guard<std::mutex> lock(st().mutex);
    auto it = st().delivered.find(streamId);
    // Counts pictures handed to a window or the external render since the last StartPlayingStream.
    // Frames from deliverRemoteFrame are not included.
    return it == st().delivered.end() ? 0 : it->second;
}

CapturedVideo capturedVideo() {
    std::lock_guard<std::mutex> lock(st().mutex);
    // Returned as a copy made under the lock, so a test can inspect it while capture goes on.
    return st().video;
}
RecordedAudio recordedAudio() {
    std::lock_guard<std::mutex> lock(st().mutex);
    return st().audio;
}
bool externalAudioDeviceEnabled() {
    std::lock_guard<std::mutex> lock(st().mutex);
    return st().extAudio;
}
bool audioCaptureStarted() {
    std::lock_guard<std::mutex> lock(st().mutex);
    return st().captureOn;
}
bool audioRenderStarted() {
    std::lock_guard<std::mutex> lock(st().mutex);
    return st().renderOn;
}

}  // namespace zego_sim
