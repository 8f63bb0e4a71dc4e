/*
 * Moves captured PCM and I420 through two bounded queues to two encode threads, and passes the
 * encoders' output to the RTMP transports and the FLV recorder. Encoded audio is parked until a
 * video NAL unit of the same or a later time arrives, so the video callback drives the sending of
 * both. Start and stop are posted to one work thread, which makes the encoders before the
 * transports and ends the encode threads before it deletes the encoders. Capture, recording and
 * the encode threads begin with the first connected event of a publish, not with startPublish.
 */
#include "RtmpPublisher.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <future>

#include "PingTest.h"
#include "capture_fanout.h"
#include "RtmpTransport.h"
#include "SideInfoSei.h"
#include "VideoFrameImpl.h"
#include "media_utils.h"
#include "platform_os/text.h"
#include "rtc_base/asyncinvoker.h"
#include "rtc_base/logging.h"
#include "rtc_base/thread.h"
#include "rtc_base/time_utils.h"

namespace {

// Monotonic, so measured durations and the default time-index interval are not disturbed when the
// wall clock is set.
int64_t steadyMs() { return rtc::TimeMillis(); }

int64_t wallMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string masked(const std::string& url) { return platform_os::maskStreamUrl(url); }

}  // namespace

// The layout is 9 fixed bytes, 4 of type, 4 of value and 2 fixed bytes, which makes the 19 of
// kSize. A value of 0x01020304 puts 01 02 03 04 at offsets 13 to 16.
void IndexFrame::build(int32_t type, int32_t value, uint8_t out[kSize]) {
    static const uint8_t head[9] = {0xFF, 0xF1, 0x54, 0x40, 0x02, 0x7F, 0xFC, 0xD5, 0xE0};
    std::memcpy(out, head, sizeof(head));
    // Shifting unsigned copies lets negative numbers go out as plain two's complement, for example
    // -1 as FF FF FF FF.
    const uint32_t t = static_cast<uint32_t>(type), v = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i) {
        out[9 + i] = static_cast<uint8_t>(t >> (24 - 8 * i));
        out[13 + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
    }
    out[17] = 0x01;
    out[18] = 0xC0;
}

RtmpPublisher* GetRtmpPublisher() {
    // Made once, whichever thread asks first; lives until the process ends.
    static RtmpPublisher* instance = new RtmpPublisher();
    return instance;
}

// Each hook left empty gets its default separately, so a test can replace one and keep the rest.
// The codec hook is called anew for each publish, not here.
RtmpPublisher::RtmpPublisher(RtmpPublisherHooks hooks) : hooks_(std::move(hooks)) {
    if (!hooks_.makeTransport)
        hooks_.makeTransport = [](const std::string& url, int w, int h, int fps, int vk, int sr, int ch, int ak) {
            return std::make_shared<RtmpTransport>(url, w, h, fps, vk, sr, ch, ak);
        };
    if (!hooks_.captureStart || !hooks_.captureStop) {
        // Shared with the MP4 recorder: each keeps receiving while the other starts and stops.
        yalo::SharedCaptureControl shared = yalo::sharedEngineCapture();
        if (!hooks_.captureStart) hooks_.captureStart = shared.start;
        if (!hooks_.captureStop) hooks_.captureStop = shared.stop;
    }
    if (!hooks_.codec) hooks_.codec = [] { return getYaloMediaCodec(); };
    workThread_ = rtc::Thread::Create();
    workThread_->SetName("RtmpPublisher_workingthread", nullptr);
    workThread_->Start();
    invoker_ = std::make_unique<rtc::AsyncInvoker>();
}

RtmpPublisher::~RtmpPublisher() {
    // A blocking call on the work thread, where startPublish_w and stopPublish_w also run, so the
    // teardown cannot overlap either of them.
    workThread_->Invoke<void>(RTC_FROM_HERE, [this] {
        destoryWorkThreads();
        stopEncoders();
        closeRtmpConnections();
        stopNetSpeedChecker();
    });
    // Goes while the thread object still exists, because calls posted through the invoker refer to
    // that thread.
    invoker_.reset();
    workThread_->Stop();
}

int64_t RtmpPublisher::monotonicMs() const { return hooks_.monotonicMs ? hooks_.monotonicMs() : steadyMs(); }
int64_t RtmpPublisher::unixMs() const { return hooks_.unixMs ? hooks_.unixMs() : wallMs(); }

// The shift to UTC+8 is added by hand and then read with gmtime_r, so the device's time zone has
// no effect. "live.mp4" with unixMs 0 gives "live_0101080000.flv". The stamp holds no year.
std::string RtmpPublisher::recordName(const std::string& recordFileName, int64_t unixMs) {
    std::string name = recordFileName;
    const size_t mp4 = name.find(".mp4");
    if (mp4 != std::string::npos) name.resize(mp4);
    const time_t t = static_cast<time_t>(unixMs / 1000 + 8 * 3600);  // UTC+8
    std::tm tm{};
    gmtime_r(&t, &tm);
    char stamp[32];
    std::snprintf(stamp, sizeof(stamp), "%02d%02d%02d%02d%02d", tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                  tm.tm_sec);
    return name + "_" + stamp + ".flv";
}

std::string RtmpPublisher::hostOfUrl(const std::string& url) {
    const size_t scheme = url.find("://");
    if (scheme == std::string::npos) return {};
    std::string s = url.substr(0, scheme);
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (s != "rtmp" && s != "rtmps") return {};
    const size_t begin = scheme + 3;
    size_t end = url.find_first_of("/?#", begin);
    std::string authority = url.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    // The last '@' ends the user part, so a password that contains '@' is cut off whole.
    // "u:p@h:1935" becomes "h:1935" here and "h" after the port is cut.
    const size_t at = authority.rfind('@');
    if (at != std::string::npos) authority.erase(0, at + 1);
    // Handled before the search for a port, since an IPv6 address has colons of its own. A missing
    // ']' yields an empty host.
    if (!authority.empty() && authority[0] == '[') {  // [IPv6]:port
        const size_t close = authority.find(']');
        return close == std::string::npos ? std::string() : authority.substr(1, close - 1);
    }
    const size_t colon = authority.find(':');
    if (colon != std::string::npos) authority.resize(colon);
    return authority;
}

// Mixes b into a in place. For two samples of the same sign the product term pulls the sum back
// into 16 bits without clipping: 16384 and 16384 give 32768 - 8192 = 24576, and 32767 twice gives
// 32767. A zero in b leaves the sample of a unchanged.
void RtmpPublisher::mixPcm(int16_t* a, const int16_t* b, int n) {
    for (int i = 0; i < n; ++i) {
        const int x = a[i], y = b[i];
        const int p = static_cast<int>(static_cast<double>(x) * y / 32767.0);
        const int r = (x < 0 && y < 0) ? x + y + p : x + y - p;
        a[i] = static_cast<int16_t>(r);
    }
}

// Must not be called on the work thread: it would wait for a call that only this same thread can
// run.
void RtmpPublisher::flushWork() {
    // Posted behind the work already posted (a synchronous send would run first).
    std::promise<void> done;
    invoker_->AsyncInvoke<void>(RTC_FROM_HERE, workThread_.get(), [&done] { done.set_value(); });
    done.get_future().wait();
}

std::string RtmpPublisher::recordFile() {
    std::lock_guard<std::mutex> lock(recordNameMu_);
    return recordFileName_;
}

// Runs on the caller's thread, stores the parameters and posts the real start. True means only
// that the request was accepted; encoder and connection failures reach the sink later. A null
// config returns false before the sink is replaced.
bool RtmpPublisher::startPublish(PubConfig* config, int width, int height, int channels, IRtmpSDKEvent* sink,
                                 bool useRoi) {
    useRoi_ = useRoi;
    RTC_LOG(LS_INFO) << "RtmpPublisher::startPublish..." << useRoi;
    if (!config) return false;
    sink_ = sink;
    const int total = static_cast<int>(config->urlTotal);
    {
        std::lock_guard<std::mutex> lock(transMu_);
        // Clears all six slots, so that no URL of an earlier publish survives when this one has
        // fewer.
        for (int i = 0; i < kMaxUrls; ++i) {
            urls_[i].clear();
            if (i < total && i < 2) {
                const char* u = config->rtmpUrls[i];
                // strnlen limits the read to the field, so a URL that fills it without a
                // terminator is still copied within bounds.
                urls_[i].assign(u, strnlen(u, sizeof(config->rtmpUrls[i])));
            }
        }
    }
    // The record holds two URLs: a count within range never reaches past them.
    urlCount_ = (total >= 0 && total <= kMaxUrls) ? std::min(total, 2) : total;
    width_ = width;
    height_ = height;
    fps_ = static_cast<int>(config->fps);
    channels_ = channels;
    // From bit/s to kbit/s: 1200000 becomes 1200.
    videoKbps_ = static_cast<int>(config->bitrate / 1000);
    sampleRate_ = 48000;
    audioKbps_ = 96;
    headerWritten_ = false;
    capturePending_ = true;
    const std::string base(config->recordFileName, strnlen(config->recordFileName, sizeof(config->recordFileName)));
    {
        std::lock_guard<std::mutex> lock(recordNameMu_);
        // The time stamp is that of this call, not of the moment when recording starts. An empty
        // name stays empty, which later turns recording off.
        recordFileName_ = base.empty() ? std::string() : recordName(base, unixMs());
    }
    // The record is copied: the caller's may be gone before the work thread runs.
    PubConfig copy = *config;
    invoker_->AsyncInvoke<void>(RTC_FROM_HERE, workThread_.get(), [this, copy] { startPublish_w(copy); });
    RTC_LOG(LS_INFO) << "RtmpPublisher::startPublish.";
    return true;
}

// Runs on the work thread. Encoders come first, and if they fail no transport is made, so no
// connected event can start the capture.
void RtmpPublisher::startPublish_w(PubConfig config) {
    RTC_LOG(LS_INFO) << "RtmpPublisher::startPublish_w...";
    {
        std::lock_guard<std::mutex> lock(audioPacketMu_);
        // Zero stands for "no time index yet", so the first sent audio packet with a non-zero
        // timestamp is due for one at once.
        lastTimeIndexMs_ = 0;
    }
    timeDiffMs_ = config.timeDiff;
    // Re-arms on_rtmp_success, which is reported once per publish however many transports connect.
    successReported_ = false;
    // A publish still running is ended first, so that nothing of it leaks.
    bool active = videoEncoder_ || audioEncoder_ || !transports().empty();
    if (active) {
        destoryWorkThreads();
        stopEncoders();
        closeRtmpConnections();
        // destoryWorkThreads has just cleared the flag that startPublish set. Without setting it
        // again the new publish would connect but never start its capture.
        capturePending_ = true;
    }
    checkHost(config);
    if (!createEncoders()) return;
    createRtmpTrans();
    RTC_LOG(LS_INFO) << "RtmpPublisher::startPublish_w.";
}

// Looks at the first URL only. Its outcome does not decide whether the publish goes on: an unknown
// host or a failed lookup is just logged.
void RtmpPublisher::checkHost(const PubConfig& config) {
    std::string url;
    {
        std::lock_guard<std::mutex> lock(transMu_);
        url = urls_[0];
    }
    const std::string host = hostOfUrl(url);
    // A test publish measures network delay in place of reporting the server's IP. A checker that
    // already exists is kept and not started again; stopNetSpeedChecker removes it.
    if (config.isTest) {
        std::lock_guard<std::mutex> lock(netCheckMu_);
        if (!netSpeedChecker_) {
            netSpeedChecker_ = std::make_unique<NetSpeedChecker>();
            netSpeedChecker_->startTest(host, true);
        }
        return;
    }
    if (host.empty()) {
        RTC_LOG(LS_INFO) << "server domain is null";
        return;
    }
    const std::string ip = resolveIpv4(host);
    if (sink() && !ip.empty())
        sink()->on_server_ip(ip.c_str());
    else
        RTC_LOG(LS_INFO) << "server ip is null";
}

bool RtmpPublisher::createEncoders() {
    yalo::IYaloMediaCodec* codec = hooks_.codec();
    RTC_LOG(LS_INFO) << "create video endcoder";
    // A null codec and a failed create end in the same branch below, so the audio part can use
    // codec without another check.
    videoEncoder_ = codec ? codec->createVideoEncoder(yalo::kCodecH264AnnexBNal) : nullptr;
    if (!videoEncoder_) {
        RTC_LOG(LS_INFO) << "create video endcoder fail";
        if (sink()) sink()->on_error(6, "");
        return false;
    }
    RTC_LOG(LS_INFO) << "init video encoder";
    videoEncoder_->enableROI(useRoi_.load());
    yalo::VideoEncoderParam vp;
    vp.flag = false;
    vp.bitrate = videoKbps_.load();
    // Counted in frames this is two seconds, 40 at the default 20 fps.
    vp.keyFrameInterval = 2 * fps_.load();
    vp.flag2 = false;
    vp.value = 10;
    const bool videoOk = videoEncoder_->init(this, vp);
    RTC_LOG(LS_INFO) << "init video encoder,result:" << videoOk;
    if (!videoOk) {
        // Without video no audio would ever leave (audio waits for video): the publish fails.
        if (sink()) sink()->on_error(6, "");
        stopEncoders();
        return false;
    }
    audioEncoder_ = codec->createAudioEncoder(yalo::kCodecAacEncoder);
    if (!audioEncoder_) {
        RTC_LOG(LS_INFO) << "create audio endcoder fail";
        if (sink()) sink()->on_error(5, "");
        // The video encoder exists by now and is released too. A leftover encoder would make the
        // next startPublish_w take this failed publish for a running one.
        stopEncoders();
        return false;
    }
    const bool audioOk = audioEncoder_->init(this, audioKbps_.load());
    if (!audioOk) {
        if (sink()) sink()->on_error(5, "");
        stopEncoders();
    }
    RTC_LOG(LS_INFO) << "init audio encoder result:" << audioOk;
    RTC_LOG(LS_INFO) << "start audio encoder thread";
    return audioOk;
}

void RtmpPublisher::createRtmpTrans() {
    const int count = urlCount_.load();
    RTC_LOG(LS_INFO) << "RtmpPublisher::createRtmpTrans...count:" << count;
    // startPublish leaves only an out-of-range total unclamped: 7 arrives here as 7 and opens
    // nothing, while 4 has already become 2.
    if (count < 0 || count > kMaxUrls) return;
    for (int i = 0; i < count; ++i) {
        std::string url;
        {
            std::lock_guard<std::mutex> lock(transMu_);
            url = urls_[i];
        }
        std::shared_ptr<RtmpTransport> t = hooks_.makeTransport(url, width_, height_, fps_, videoKbps_, sampleRate_,
                                                                channels_, audioKbps_);
        std::shared_ptr<RtmpTransport> old;
        {
            std::lock_guard<std::mutex> lock(transMu_);
            old = std::move(transports_[i]);
            // The slot is filled before connect, so transports() already includes this transport
            // when its connected event starts the capture.
            transports_[i] = t;
        }
        // Disconnecting and connecting happen outside transMu_, so a slow network call does not
        // hold up a thread that asks for transports().
        if (old) old->disconnect();
        if (t) t->connect(this);
    }
    RTC_LOG(LS_INFO) << "RtmpPublisher::createRtmpTrans.";
}

// Returns shared references, not slots. A sender that took its list before closeRtmpConnections
// emptied the slots can finish its writes on objects that still exist.
std::vector<std::shared_ptr<RtmpTransport>> RtmpPublisher::transports() {
    std::vector<std::shared_ptr<RtmpTransport>> out;
    std::lock_guard<std::mutex> lock(transMu_);
    for (auto& t : transports_)
        if (t) out.push_back(t);
    return out;
}

void RtmpPublisher::onRtmpConnected(int, std::string url) {
    // Takes effect for the first connection of a publish only. Later ones, whether other URLs or
    // reconnects, find capturePending_ already consumed.
    startCaptureAndRecord();
    // The exchange lets exactly one of several connecting transports report success.
    // on_rtmp_resume below follows for each connection, the first included.
    if (!successReported_.exchange(true) && sink()) {
        RTC_LOG(LS_INFO) << "RtmpPublisher::onRtmpConnected on_rtmp_success()";
        sink()->on_rtmp_success();
    }
    if (sink()) {
        RTC_LOG(LS_INFO) << "RtmpPublisher::onRtmpConnected on_rtmp_resume()!";
        sink()->on_rtmp_resume(url.c_str());
    }
}

// A failed attempt is reported like a lost connection with the code -1.
void RtmpPublisher::onRtmpConnectFail(int index, std::string url) { onRtmpDisConnected(index, -1, std::move(url)); }

void RtmpPublisher::onRtmpDisConnected(int, int code, std::string url) {
    publishing_ = false;
    RTC_LOG(LS_INFO) << "RtmpPublisher connection lost, url:" << masked(url) << ",code:" << code;
    // The pointer is read once, so both events go to the same sink even if startPublish replaces
    // it meanwhile.
    if (IRtmpSDKEvent* s = sink()) {
        RTC_LOG(LS_INFO) << "RtmpPublisher::onRtmpConnectFail on_rtmp_disconnected()!";
        s->on_rtmp_disconnected(url.c_str(), code, "on_rtmp_disconnected");
        RTC_LOG(LS_INFO) << "RtmpPublisher::onRtmpConnectFail on_rtmp_connect_failed()!";
        s->on_rtmp_connect_failed(url.c_str(), code, "on_rtmp_connect_failed");
    }
}

void RtmpPublisher::startCaptureAndRecord() {
    std::lock_guard<std::mutex> lock(startMu_);
    // One-shot flag, taken under startMu_, so two transports that connect together cannot both
    // create threads, and a start cannot interleave with destoryWorkThreads.
    if (!capturePending_.exchange(false)) return;
    // Zero means that no audio buffer has set the common time origin yet.
    timeBase_ = 0;
    publishing_ = true;
    recording_ = false;
    // Has to be true before the threads exist, since their loops test it first and would end at
    // once.
    running_ = true;
    audioThread_ = std::make_unique<std::thread>([this] { encodeAudioLoop(); });
    videoThread_ = std::make_unique<std::thread>([this] { encodeVideoLoop(); });
    const std::string name = recordFile();
    // Shorter than three characters counts as no name: the publish goes on without a recording.
    if (name.size() < 3) {
        RTC_LOG(LS_INFO) << "record file name is null, not record video!";
    } else if (recorder_.start_record(name.c_str(), channels_, sampleRate_, fps_, width_, height_)) {
        recording_ = true;
        RTC_LOG(LS_INFO) << "GetIYaloAVEngine()->AVCaptureStart() start_record sucessed!";
    } else {
        RTC_LOG(LS_INFO) << "GetIYaloAVEngine()->AVCaptureStart() start_record failed!";
    }
    // Capture comes last, when the encode threads are there to drain the queues and the recorder
    // has been opened.
    if (!hooks_.captureStart(this, this)) RTC_LOG(LS_INFO) << "GetIYaloAVEngine()->AVCaptureStart() failed!";
}

void RtmpPublisher::OnRecordAudioCallback(const uint8_t* pcm, int bytes, int64_t timeNs) {
    // Less than one 16-bit sample is ignored; further down an odd trailing byte is cut off by
    // bytes / 2.
    if (!pcm || bytes < 2) return;
    const int64_t t = timeNs / 1000000;
    int64_t expected = 0;
    // Succeeds for the first buffer only and makes its time the origin for audio and video. With a
    // first buffer at 5000 ms, that one gets ts 0 and a buffer at 5010 ms gets 10.
    timeBase_.compare_exchange_strong(expected, t);
    AudioEntry e;
    e.pcm.resize(size_t(bytes / 2));
    std::memcpy(e.pcm.data(), pcm, e.pcm.size() * 2);
    e.ts = t - timeBase_.load();
    {
        std::lock_guard<std::mutex> lock(audioMu_);
        if (audioFrames_.size() >= kMaxAudioFrames) {
            audioFrames_.pop_front();
            // The counter is shared by the frame and packet queues, and one drop in 100 is logged,
            // starting with the first.
            if (dropped_++ % 100 == 0) RTC_LOG(LS_WARNING) << "audio frame queue full, oldest dropped";
        }
        audioFrames_.push_back(std::move(e));
    }
    audioCv_.notify_all();
}

void RtmpPublisher::OnRecordVideoCallback(const uint8_t* const planes[3], const int strides[3], int64_t timeNs,
                                          int width, int height) {
    const int64_t t = timeNs / 1000000;
    const int64_t base = timeBase_.load();
    // Frames from before the origin are discarded, so video timestamps are not negative. With a
    // base of 5000 ms, a frame at 5040 ms is queued as 40.
    if (base == 0 || t < base) return;  // video waits for the first audio buffer
    if (!planes || !strides || width <= 0 || height <= 0) return;
    // The view only wraps the capture's planes and ends with this call; the queue keeps what
    // copyFrame returns. The const_casts are needed because create takes non-const pointers.
    std::unique_ptr<yalo::VideoFrameImpl> view(yalo::VideoFrameImpl::create(
        width, height, strides[0], strides[1], strides[2], const_cast<uint8_t*>(planes[0]),
        const_cast<uint8_t*>(planes[1]), const_cast<uint8_t*>(planes[2])));
    std::shared_ptr<yalo::VideoFrame> copy = yalo::VideoFrameImpl::copyFrame(view.get());
    if (!copy) return;
    {
        std::lock_guard<std::mutex> lock(videoMu_);
        if (videoFrames_.size() >= kMaxVideoFrames) {
            videoFrames_.pop_front();
            if (dropped_++ % 100 == 0) RTC_LOG(LS_WARNING) << "video frame queue full, oldest dropped";
        }
        videoFrames_.push_back({copy, t - base});
        // An early sign that encoding falls behind: it is logged from six waiting frames, while
        // dropping begins only when ten are already queued.
        if (videoFrames_.size() > 5) RTC_LOG(LS_ERROR) << "video frame too long queue size:" << videoFrames_.size();
    }
    videoCv_.notify_all();
}

void RtmpPublisher::encodeAudioLoop() {
    RTC_LOG(LS_INFO) << "rtmp audio encode thread has start";
    // At least 1, because the sample count is divided by it below to find whole frames.
    const int channels = std::max(1, channels_.load());
    const int rate = sampleRate_.load();
    std::vector<int16_t> mix;
    while (running_) {
        const int64_t start = steadyMs();
        AudioEntry e;
        int lianmai;
        std::function<void(int16_t*, int)> playout;
        {
            std::unique_lock<std::mutex> lock(audioMu_);
            // The test of running_ lets destoryWorkThreads wake a loop whose queue is empty.
            // Frames still queued at that point are not encoded.
            audioCv_.wait(lock, [this] { return !running_ || !audioFrames_.empty(); });
            if (!running_) break;
            e = std::move(audioFrames_.front());
            audioFrames_.pop_front();
            lianmai = lianmaiState_;
            // State and source are copied under audioMu_, but the source is called after the lock
            // is released, so it does not block the capture callback.
            if (lianmai != 0 && !linkMicMixing_) playout = hooks_.playoutAudio;
        }
        // Mix exactly what the capture buffer holds.
        const int n = static_cast<int>(e.pcm.size());
        // The pushed link-mic samples have priority; the playout source is used only while this
        // mode is off and the state is non-zero.
        if (linkMicMixing_) {
            std::lock_guard<std::mutex> lock(mixMu_);
            // All or nothing: with 500 samples waiting for a block of 960, the capture goes out
            // unmixed and the 500 stay for a later block.
            if (static_cast<int>(mixQueue_.size()) >= n) {
                mix.assign(mixQueue_.begin(), mixQueue_.begin() + n);
                mixQueue_.erase(mixQueue_.begin(), mixQueue_.begin() + n);
                mixPcm(e.pcm.data(), mix.data(), n);
            }
        } else if (lianmai != 0 && playout) {
            // Filled with zeros first, so whatever the source does not write counts as silence and
            // leaves the capture as it is.
            mix.assign(size_t(n), 0);
            playout(mix.data(), n);
            mixPcm(e.pcm.data(), mix.data(), n);
        }
        // Passes whole frames only: 961 samples in stereo are given as 960.
        std::unique_ptr<yalo::AudioFrameImpl> frame(
            yalo::AudioFrameImpl::create(channels, rate, n - n % channels, e.pcm.data()));
        if (audioEncoder_ && frame) audioEncoder_->encode(frame.get(), static_cast<int>(e.ts));
        const int64_t took = steadyMs() - start;
        if (took >= 11) RTC_LOG(LS_INFO) << "encode a audio frame ,time:" << took << ",now:" << steadyMs();
    }
    RTC_LOG(LS_INFO) << "rtmp audio encode thread has quit";
}

void RtmpPublisher::encodeVideoLoop() {
    RTC_LOG(LS_INFO) << "yrtmp encodeVideoLoop start";
    while (running_) {
        VideoEntry e;
        {
            std::unique_lock<std::mutex> lock(videoMu_);
            videoCv_.wait(lock, [this] { return !running_ || !videoFrames_.empty(); });
            if (!running_) break;
            e = std::move(videoFrames_.front());
            videoFrames_.pop_front();
        }
        // Taken after the wait, so the duration covers encoding alone. The limit of 50 ms below is
        // one frame period at 20 fps.
        const int64_t start = steadyMs();
        if (videoEncoder_) videoEncoder_->encode(e.frame.get(), static_cast<int>(e.ts));
        const int64_t took = steadyMs() - start;
        if (took > 50) RTC_LOG(LS_INFO) << "encode a video frame ,time:" << took << ",now:" << steadyMs();
    }
    RTC_LOG(LS_INFO) << "encodeVideoLoop finished";
}

// Sends nothing itself. The packet stays here until sendAudioPacketsUpTo is called for a video
// unit of its time or later; while no video comes, the queue keeps the newest 200.
void RtmpPublisher::onEncodedAudio(const uint8_t* data, int length, uint32_t timestamp) {
    if (!data || length <= 0) return;
    AudioPacket p;
    p.data.assign(data, data + length);
    p.length = length;
    p.timestamp = static_cast<int>(timestamp);
    std::lock_guard<std::mutex> lock(audioPacketMu_);
    if (audioPackets_.size() >= kMaxAudioPackets) {
        audioPackets_.pop_front();
        if (dropped_++ % 100 == 0) RTC_LOG(LS_WARNING) << "audio packet queue full (no video), oldest dropped";
    }
    audioPackets_.push_back(std::move(p));
}

void RtmpPublisher::onEncodedVideoPkt(const uint8_t* data, int length, uint32_t ts, int, int) {
    if (!data || length <= 0) return;
    // Comes before the start code is looked at and before any video write, so due audio precedes
    // this unit on every transport and in the recording.
    sendAudioPacketsUpTo(ts);
    // The start code is removed here, as recorder and transports are given the bare NAL unit. 00
    // 00 00 01 67 gives skip 4, and 0x67 & 0x1F is 7, an SPS; 0x65 would give 5, an IDR slice.
    int skip = 0;
    if (length >= 4 && data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 1)
        skip = 4;
    else if (length >= 3 && data[0] == 0 && data[1] == 0 && data[2] == 1)
        skip = 3;
    const uint8_t* payload = data + skip;
    const int len = length - skip;
    if (len <= 0) return;
    const int nal = payload[0] & 0x1F;
    const bool key = nal == 5;  // the tag that carries the IDR slice
    if (recording_ && !headerWritten_) {
        if (nal == 7 || nal == 8) {
            // sps_ and pps_ are fixed arrays of this size, so a longer set is refused and the
            // recording goes on waiting for one that fits.
            if (len > FlvRecorder::kMaxParameterSetSize) {
                RTC_LOG(LS_WARNING) << "parameter set of " << len << " bytes refused";
            } else if (nal == 7) {
                std::memcpy(sps_, payload, size_t(len));
                spsLen_ = len;
            } else {
                std::memcpy(pps_, payload, size_t(len));
                ppsLen_ = len;
            }
        }
        // Needs both sets. If the write fails, headerWritten_ stays false and the next NAL unit
        // tries again. Until it succeeds, neither audio nor video is recorded.
        if (spsLen_ > 0 && ppsLen_ > 0 && recorder_.writeSequenceHeaders(sps_, spsLen_, pps_, ppsLen_))
            headerWritten_ = true;
    }
    if (recording_ && headerWritten_)
        recorder_.writeVideo(reinterpret_cast<const char*>(payload), len, ts, key);
    logVideoBitrate(len);
    // Transports receive each non-empty unit, parameter sets included, and do not wait for the
    // recorder's header.
    for (auto& t : transports()) t->writeVideo(payload, len, 0, key, ts);
    // Waits for a slice (type 1 or 5), so side information carries that picture's timestamp and
    // does not land between the parameter sets and the IDR slice.
    if (nal == 1 || nal == 5) flushMediaSideInfo(ts);
}

void RtmpPublisher::logVideoBitrate(int length) {
    const int64_t now = steadyMs();
    if (bitrateSince_ == 0) bitrateSince_ = now;
    bitrateBytes_ += length;
    if (now - bitrateSince_ > 3000) {
        // Bits per millisecond equal kbit/s: 450000 bytes in the window give 3600000 / 3000 =
        // 1200.
        RTC_LOG(LS_INFO) << "voz x264 encode bitrate:" << bitrateBytes_ * 8 / 3000;
        bitrateBytes_ = 0;
        bitrateSince_ = now;
    }
}

// Sends in queue order up to and including videoTs. With packets at 0, 21 and 42 and video at 40,
// the first two go and 42 waits for a later unit.
void RtmpPublisher::sendAudioPacketsUpTo(uint32_t videoTs) {
    std::lock_guard<std::mutex> lock(audioPacketMu_);
    // Takes transMu_ while audioPacketMu_ is held. Code that holds transMu_ must therefore never
    // take audioPacketMu_, or the two could deadlock.
    auto targets = transports();
    while (!audioPackets_.empty() && static_cast<uint32_t>(audioPackets_.front().timestamp) <= videoTs) {
        AudioPacket p = std::move(audioPackets_.front());
        audioPackets_.pop_front();
        if (recording_ && headerWritten_)
            recorder_.writeAudio(reinterpret_cast<const char*>(p.data.data()), p.length, p.timestamp);
        for (auto& t : targets) t->writeAudio(p.data.data(), p.length, 1, static_cast<uint32_t>(p.timestamp));
        if (p.timestamp != 0) {
            const int64_t now = monotonicMs();
            // The first index is due at once, later ones when more than 10 seconds have passed on
            // the monotonic clock, which is independent of the packets' timestamps.
            if (lastTimeIndexMs_ == 0 || now - lastTimeIndexMs_ > kTimeIndexIntervalMs) {
                lastTimeIndexMs_ = now;
                if (publishing_) {
                    // Whole seconds, each part rounded towards zero separately: 1700000000500 ms
                    // with a difference of 2500 ms gives 1700000000 + 2.
                    const int32_t v = static_cast<int32_t>(unixMs() / 1000 + timeDiffMs_.load() / 1000);
                    indices_.emplace_back(0, v);
                }
            }
        }
        // Inside the loop, so waiting indices follow directly behind an audio packet and share its
        // timestamp.
        sendIndices(static_cast<uint32_t>(p.timestamp));
    }
}

// Index frames travel as ordinary audio, so a recording carries them as well. The queue is emptied
// even when there is no transport to send to.
void RtmpPublisher::sendIndices(uint32_t ts) {
    // audioPacketMu_ is held.
    auto targets = transports();
    while (!indices_.empty()) {
        uint8_t frame[IndexFrame::kSize];
        IndexFrame::build(indices_.front().first, indices_.front().second, frame);
        for (auto& t : targets) t->writeAudio(frame, IndexFrame::kSize, 1, ts);
        if (recording_ && headerWritten_) recorder_.writeAudio(reinterpret_cast<const char*>(frame), IndexFrame::kSize, ts);
        indices_.pop_front();
    }
}

// Only queues the pair; it leaves with the next audio packet that is sent. While publishing_ is
// false the call is dropped without any report.
void RtmpPublisher::addIndice(int type, int value) {
    if (!publishing_) return;
    std::lock_guard<std::mutex> lock(audioPacketMu_);
    indices_.emplace_back(type, value);
}

bool RtmpPublisher::sendMediaSideInfo(const uint8_t* data, int len) {
    if (!publishing_ || !data || len < 0) return false;
    std::lock_guard<std::mutex> lock(sideInfoMu_);
    // Here the new block is refused and the caller told so, whereas the media queues give up their
    // oldest entry. A length of 0 is accepted and queued as an empty block.
    if (sideInfo_.size() >= kMaxSideInfoBlocks) {
        RTC_LOG(LS_ERROR) << "send media info ,but queue >30";
        return false;
    }
    sideInfo_.push_back({std::vector<uint8_t>(data, data + len)});
    return true;
}

void RtmpPublisher::flushMediaSideInfo(uint32_t ts) {
    std::deque<SideInfoBlock> blocks;
    {
        std::lock_guard<std::mutex> lock(sideInfoMu_);
        // The swap empties the queue in one step, so sendMediaSideInfo is not blocked while the
        // units are built and written.
        blocks.swap(sideInfo_);
    }
    if (blocks.empty()) return;
    auto targets = transports();
    for (const SideInfoBlock& b : blocks) {
        // One whole unit: the data is not escaped, so it never goes through a start-code scan.
        const std::vector<uint8_t> unit = yrtmp::buildSideInfoSei(b.data.data(), b.data.size());
        RTC_LOG(LS_INFO) << "send media info,ts:" << ts << ",len:" << unit.size();
        for (auto& t : targets) t->writeVideo(unit.data(), static_cast<int>(unit.size()), 0, false, ts);
        if (recording_ && headerWritten_)
            recorder_.writeVideo(reinterpret_cast<const char*>(unit.data()), static_cast<int>(unit.size()), ts, false);
    }
}

// Without a running checker neither output is written, so callers should set both before the call.
void RtmpPublisher::getNetDelay(int* delay, int* avgDelay) {
    std::lock_guard<std::mutex> lock(netCheckMu_);
    RTC_LOG(LS_INFO) << "RtmpPublisher::getNetDelay";
    if (netSpeedChecker_) {
        netSpeedChecker_->getResult(delay, avgDelay);
        RTC_LOG(LS_INFO) << "RtmpPublisher::getNetDelay netSpeedChecker is not null,delay=" << (delay ? *delay : 0)
                         << ",avgDelay=" << (avgDelay ? *avgDelay : 0);
    } else {
        RTC_LOG(LS_INFO) << "RtmpPublisher::getNetDelay netSpeedChecker is null";
    }
}

// The samples are later mixed one to one with the capture, without conversion, so they need the
// same rate and channel order. count is in samples, not bytes or frames.
void RtmpPublisher::mixAudioFrameSpk(const int16_t* samples, int count) {
    if (!samples || count <= 0) return;
    std::lock_guard<std::mutex> lock(mixMu_);
    mixQueue_.insert(mixQueue_.end(), samples, samples + count);
    // At most 1 s of stereo 48 kHz waits; older samples go.
    constexpr size_t kMaxMix = 96000;
    // With 95000 waiting and 1920 added, the queue holds 96920 and the oldest 920 are removed.
    if (mixQueue_.size() > kMaxMix) mixQueue_.erase(mixQueue_.begin(), mixQueue_.end() - kMaxMix);
}

void RtmpPublisher::setLinkMicMixing(bool on) {
    {
        std::lock_guard<std::mutex> lock(mixMu_);
        // Cleared before the switch, so samples left from an earlier link-mic session are not
        // mixed into the new one.
        mixQueue_.clear();
    }
    linkMicMixing_ = on;
}

void RtmpPublisher::setLianmaiState(int state) {
    std::lock_guard<std::mutex> lock(audioMu_);
    lianmaiState_ = state;
}

// The audio loop works on a copy of the function, so the previous source may still be called once
// after this returns; what it uses has to outlive that call.
void RtmpPublisher::setPlayoutAudio(std::function<void(int16_t* out, int samples)> source) {
    std::lock_guard<std::mutex> lock(audioMu_);
    hooks_.playoutAudio = std::move(source);
}

// Returns at once. The end is reported by on_stop_success from the work thread, also when nothing
// was running any more.
void RtmpPublisher::stopPublish() {
    RTC_LOG(LS_INFO) << "RtmpPublisher::stopPublish...";
    invoker_->AsyncInvoke<void>(RTC_FROM_HERE, workThread_.get(), [this] { stopPublish_w(); });
    RTC_LOG(LS_INFO) << "RtmpPublisher::stopPublish.";
}

void RtmpPublisher::stopPublish_w() {
    std::lock_guard<std::mutex> lock(stopMu_);
    RTC_LOG(LS_INFO) << "RtmpPublisher::stopPublish_w...";
    stopNetSpeedChecker();
    // The order matters: the threads are joined before the encoders they call are deleted, and the
    // encoders stop before the transports their output goes to are closed. The queues are cleared
    // last, when the loops no longer use them.
    destoryWorkThreads();
    stopEncoders();
    closeRtmpConnections();
    clearVABuffer();
    if (IRtmpSDKEvent* s = sink()) {
        RTC_LOG(LS_INFO) << "RtmpPublisher::stopPublish_w on_stop_success()";
        s->on_stop_success();
    }
    RTC_LOG(LS_INFO) << "RtmpPublisher::stopPublish_w.";
}

void RtmpPublisher::destoryWorkThreads() {
    RTC_LOG(LS_INFO) << "RtmpPublisher::destoryWorkThreads...";
    // Called before startMu_ is taken, so shutting down the capture is not waited for with that
    // lock held.
    hooks_.captureStop();
    // Held through the joins: a connected event that arrives meanwhile waits here and then finds
    // capturePending_ false, so it starts nothing. The encode threads must not take this lock.
    std::lock_guard<std::mutex> lock(startMu_);
    running_ = false;
    for (auto* t : {&audioThread_, &videoThread_}) {
        if (*t && (*t)->joinable()) {
            {
                // Locking and releasing closes a gap: a loop may have seen running_ still true but
                // not yet be waiting. After this it either waits and gets the notification, or
                // tests again and sees false. The video lock below does the same.
                std::lock_guard<std::mutex> a(audioMu_);
            }
            {
                std::lock_guard<std::mutex> v(videoMu_);
            }
            audioCv_.notify_all();
            videoCv_.notify_all();
            (*t)->join();
        }
        t->reset();
    }
    capturePending_ = false;
    // Both encode threads have ended by now, so their loops no longer write to the file being
    // closed.
    if (recording_) recorder_.close_file();
    // The next recording has to collect its own SPS and PPS and cannot start with those of the
    // last encoder.
    spsLen_ = ppsLen_ = 0;
    // Also keeps output that the encoders may still deliver while they are stopped away from the
    // closed file.
    recording_ = false;
    RTC_LOG(LS_INFO) << "RtmpPublisher::destoryWorkThreads.";
}

// The encoders are owned through raw pointers. Setting them to null makes a second call harmless
// and tells startPublish_w that no publish is active.
void RtmpPublisher::stopEncoders() {
    RTC_LOG(LS_INFO) << "stop publish rtmp,stop audio encoder";
    if (audioEncoder_) {
        audioEncoder_->stop();
        delete audioEncoder_;
        audioEncoder_ = nullptr;
    }
    RTC_LOG(LS_INFO) << "stop publish rtmp,stop video encoder";
    if (videoEncoder_) {
        videoEncoder_->stop();
        delete videoEncoder_;
        videoEncoder_ = nullptr;
    }
}

void RtmpPublisher::stopNetSpeedChecker() {
    // Held until the checker is gone, so getNetDelay cannot read from it while it is being stopped
    // and destroyed.
    std::lock_guard<std::mutex> lock(netCheckMu_);
    if (netSpeedChecker_) {
        netSpeedChecker_->stopTest();
        RTC_LOG(LS_INFO) << "stop net speed checker";
        netSpeedChecker_.reset();
    }
}

void RtmpPublisher::closeRtmpConnections() {
    RTC_LOG(LS_INFO) << "stop publish rtmp, close rtmp connection";
    std::vector<std::shared_ptr<RtmpTransport>> closing;
    {
        std::lock_guard<std::mutex> lock(transMu_);
        // Moving leaves the slots null, so transports() is empty from here on, while the
        // disconnects run without the lock.
        for (auto& t : transports_)
            if (t) closing.push_back(std::move(t));
    }
    for (auto& t : closing) t->disconnect();
}

// The locks are taken one after another and never nested, so this adds no lock order that other
// methods would have to follow.
void RtmpPublisher::clearVABuffer() {
    RTC_LOG(LS_INFO) << "RtmpPublisher::clearVABuffer...";
    {
        std::lock_guard<std::mutex> lock(audioMu_);
        audioFrames_.clear();
    }
    RTC_LOG(LS_INFO) << "RtmpPublisher::clearVABuffer...m_audioFrameList";
    {
        std::lock_guard<std::mutex> lock(videoMu_);
        videoFrames_.clear();
    }
    RTC_LOG(LS_INFO) << "RtmpPublisher::clearVABuffer...mediaIndiceDataQueue";
    {
        std::lock_guard<std::mutex> lock(audioPacketMu_);
        indices_.clear();
    }
    RTC_LOG(LS_INFO) << "RtmpPublisher::clearVABuffer...mediaSideInfoQueue";
    {
        std::lock_guard<std::mutex> lock(sideInfoMu_);
        sideInfo_.clear();
    }
    RTC_LOG(LS_INFO) << "RtmpPublisher::clearVABuffer...clearZegoLianmaiAudioBuffer";
    {
        std::lock_guard<std::mutex> lock(mixMu_);
        mixQueue_.clear();
    }
    RTC_LOG(LS_INFO) << "RtmpPublisher::clearVABuffer...clearAudioPktBuffer";
    {
        std::lock_guard<std::mutex> lock(audioPacketMu_);
        audioPackets_.clear();
    }
    RTC_LOG(LS_INFO) << "RtmpPublisher::clearVABuffer.";
}

// A snapshot, as are the other counts below: the queue may change as soon as the lock is released.
size_t RtmpPublisher::queuedMixSamples() {
    std::lock_guard<std::mutex> lock(mixMu_);
    return mixQueue_.size();
}
size_t RtmpPublisher::queuedAudioFrames() {
    std::lock_guard<std::mutex> lock(audioMu_);
    return audioFrames_.size();
}
size_t RtmpPublisher::queuedVideoFrames() {
    std::lock_guard<std::mutex> lock(videoMu_);
    return videoFrames_.size();
}
size_t RtmpPublisher::queuedAudioPackets() {
    std::lock_guard<std::mutex> lock(audioPacketMu_);
    return audioPackets_.size();
}

size_t RtmpPublisher::queuedIndices() {
    std::lock_guard<std::mutex> lock(audioPacketMu_);
    return indices_.size();
}
