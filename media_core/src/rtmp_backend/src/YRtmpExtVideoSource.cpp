#include "YRtmpExtVideoSource.h"

#include <algorithm>
#include <cstring>
#include <sstream>

#include "PingTest.h"
#include "capture_fanout.h"
#include "engine_app_data.h"
#include "engine_room_config.h"
#include "media_utils.h"
#include "rtc_base/logging.h"
#include "room_config_copy.h"

namespace yalo {
namespace {

// Push domains of the three CDN providers, in the order they are looked for;
// the deployment's config.ini may name others (comma-separated).
constexpr char kKnownPushHosts[] = "push.cdn-a.yalo.example,push.cdn-b.yalo.example,push.cdn-c.yalo.example";
constexpr char kPublicPingHost[] = "www.yalo.example";

std::vector<std::string> splitList(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) {
        item.erase(0, item.find_first_not_of(" \t"));
        item.erase(item.find_last_not_of(" \t") + 1);
        if (!item.empty()) out.push_back(item);
    }
    return out;
}

RtmpCaptureControl engineCapture() {
    // Shared with the MP4 recorder: each keeps receiving while the other starts and stops.
    yalo::SharedCaptureControl shared = yalo::sharedEngineCapture();
    RtmpCaptureControl c;
    c.start = shared.start;
    c.stop = shared.stop;
    return c;
}

void copyText(char (&dst)[512], const char* src) {
    std::strncpy(dst, src, sizeof(dst) - 1);
    dst[sizeof(dst) - 1] = '\0';
}

}  // namespace

RtmpFrame::~RtmpFrame() {
    for (uint8_t* p : data) delete[] p;
}

YRtmpExtVideoSource::YRtmpExtVideoSource() : YRtmpExtVideoSource(engineCapture()) {}

YRtmpExtVideoSource::YRtmpExtVideoSource(RtmpCaptureControl capture)
    : life_(std::make_shared<Life>()),
      capture_(std::move(capture)),
      pushHostPing_(new PingTest()),
      publicPing_(new PingTest()) {
    life_->owner = this;
}

YRtmpExtVideoSource::~YRtmpExtVideoSource() {
    {
        std::lock_guard<std::mutex> lock(life_->mu);
        life_->owner = nullptr;
    }
    // Never leave the AV engine calling a freed adapter.
    StopAVCapture();
    pushHostPing_->stop();
    publicPing_->stop();
}

std::string YRtmpExtVideoSource::pushHostOf(const std::string& url) {
    for (const std::string& host : splitList(serviceSetting("knownPushHosts", kKnownPushHosts)))
        if (url.find(host) != std::string::npos) return host;
    return {};
}

std::string YRtmpExtVideoSource::publicPingHost() { return serviceSetting("publicPingHost", kPublicPingHost); }

void YRtmpExtVideoSource::init(RoomConfig config) {
    RTC_LOG(LS_INFO) << "roomMode is RTMP";
    std::shared_ptr<yrtmp::RoomConfig> c = makeRtmpRoomConfig(config);
    c->extVideoSource = this;
    c->extAudioSource = this;
    c->eventSink = this;
    c->videoFrameCallback = [life = life_](const unsigned char** planes, int* strides, std::string userId,
                                           int width, int height, int* extra, yrtmp::VideoPixelFormat format) {
        std::lock_guard<std::mutex> lock(life->mu);
        if (life->owner) life->owner->onRemoteVideoFrame(planes, strides, std::move(userId), width, height, extra, format);
    };
    yrtmp::IYRtmp* rtmp = yrtmp::getYRtmpImpl();
    rtmp->setPublishQualityCallback(&YRtmpExtVideoSource::OnPublishQualityUpdate, kQualityIntervalMs);
    rtmp->setPlayQualityCallback(&YRtmpExtVideoSource::OnPlayQualityUpdate, kQualityIntervalMs);
    if (!rtmp->init(c, nullptr, 1, 1)) RTC_LOG(LS_ERROR) << "rtmp module init fail";
}

void YRtmpExtVideoSource::Publish(std::string streamName, std::string url) {
    RTC_LOG(LS_INFO) << "YRtmpExtVideoSource Publish url:" << Utils::maskForLog(url);
    {
        std::lock_guard<std::mutex> lock(targetMu_);
        pushHost_ = pushHostOf(url);
    }
    RtmpPushTarget t;
    t.width = 0;
    t.height = 0;
    copyText(t.url, url.c_str());
    copyText(t.streamName, streamName.c_str());
    PublishRtmps({t});
    RTC_LOG(LS_INFO) << "YRtmpExtVideoSource Publish finished";
}

void YRtmpExtVideoSource::PublishRtmps(std::list<RtmpPushTarget> targets) {
    RTC_LOG(LS_INFO) << "YRtmpExtVideoSource PublishRtmps";
    // Detach from the AV engine before the flags are cleared: with the
    // capturing flag clear a later stop would not detach.
    StopAVCapture();
    connectFailReported_ = false;
    disconnectReported_ = false;
    successReported_ = false;
    baseTime_ = 0;
    const int n = static_cast<int>(targets.size());
    {
        std::lock_guard<std::mutex> lock(videoMu_);
        videoQueues_.clear();
        for (int i = 0; i < n; ++i) videoQueues_[i];
    }
    {
        std::lock_guard<std::mutex> lock(audioMu_);
        audioQueues_.clear();
        for (int i = 0; i < n; ++i) audioQueues_[i];
    }
    std::list<yrtmp::PushStreamConfig> configs;
    {
        std::lock_guard<std::mutex> lock(targetMu_);
        targets_ = std::move(targets);
        int index = 0;
        for (RtmpPushTarget& t : targets_) {
            t.index = index++;
            t.connected = false;
            pushHost_ = pushHostOf(t.url);
            yrtmp::PushStreamConfig c;
            c.width = t.width;
            c.height = t.height;
            std::memcpy(c.url, t.url, sizeof(c.url));
            std::memcpy(c.streamName, t.streamName, sizeof(c.streamName));
            c.url[sizeof(c.url) - 1] = c.streamName[sizeof(c.streamName) - 1] = '\0';
            c.sourceIndex = t.index;
            c.unused = false;
            c.frameRate = t.encoderSetting;
            configs.push_back(c);
        }
    }
    RTC_LOG(LS_INFO) << "YRtmpExtVideoSource PublishRtmps unpublish_rtmps";
    yrtmp::getYRtmpImpl()->unPublishMulti();
    RTC_LOG(LS_INFO) << "YRtmpExtVideoSource PublishRtmps publish_rtmps";
    yrtmp::getYRtmpImpl()->publishMulti(configs);
    RTC_LOG(LS_INFO) << "YRtmpExtVideoSource PublishRtmps finished";
}

bool YRtmpExtVideoSource::unPublishNow() {
    StopAVCapture();
    bool had;
    {
        std::lock_guard<std::mutex> lock(targetMu_);
        had = !targets_.empty();
        targets_.clear();
    }
    yrtmp::getYRtmpImpl()->unPublishMulti();
    return had;
}

bool YRtmpExtVideoSource::unPublish() {
    RTC_LOG(LS_INFO) << "YRtmpExtVideoSource unPublish";
    const bool had = unPublishNow();
    RTC_LOG(LS_INFO) << "YRtmpExtVideoSource unPublish finished";
    const bool single = yrtmp::getYRtmpImpl()->unPublish();
    return had || single;
}

void YRtmpExtVideoSource::SubscribeStream(std::string streamId, std::string url,
                                          std::function<void(int, std::string, std::string)> callback) {
    RTC_LOG(LS_INFO) << "YRtmpExtVideoSource SubscribeStream streamId:" << streamId
                     << "|url:" << Utils::maskForLog(url);
    {
        std::lock_guard<std::mutex> lock(targetMu_);
        pushHost_ = pushHostOf(url);
    }
    yrtmp::getYRtmpImpl()->subscribeStream(
        streamId, url, [life = life_, callback](int code, std::string msg, std::string id) {
            {
                std::lock_guard<std::mutex> lock(life->mu);
                if (life->owner) life->owner->onSubscribeResult(code, msg, id, nullptr);
            }
            // The caller's function is called outside the adapter's lock.
            if (callback) callback(code, std::move(msg), std::move(id));
        });
    RTC_LOG(LS_INFO) << "YRtmpExtVideoSource SubscribeStream finished!";
}

void YRtmpExtVideoSource::onSubscribeResult(int code, std::string msg, std::string streamId,
                                            const std::function<void(int, std::string, std::string)>& callback) {
    if (code != 0) startPings();
    if (callback) callback(code, std::move(msg), std::move(streamId));
}

void YRtmpExtVideoSource::UnScribeStream(std::string streamId) {
    RTC_LOG(LS_INFO) << "YRtmpExtVideoSource UnScribeStream streamId:" << streamId;
    yrtmp::getYRtmpImpl()->unSubscribeStream(streamId);
    {
        std::lock_guard<std::mutex> lock(sizeMu_);
        remoteSizes_.erase(streamId);
    }
    RTC_LOG(LS_INFO) << "YRtmpExtVideoSource unSubscribeStream finished!";
}

void YRtmpExtVideoSource::Uninit() {
    RTC_LOG(LS_INFO) << "YRtmpExtVideoSource Uninit";
    unPublish();
    RTC_LOG(LS_INFO) << "YRtmpExtVideoSource yrtmp release";
    yrtmp::getYRtmpImpl()->release();
    {
        std::lock_guard<std::mutex> lock(videoMu_);
        videoQueues_.clear();
    }
    {
        std::lock_guard<std::mutex> lock(audioMu_);
        audioQueues_.clear();
    }
    RTC_LOG(LS_INFO) << "YRtmpExtVideoSource Uninit finished";
}

void YRtmpExtVideoSource::sendMediaSideInfo(const unsigned char* data, int length) {
    yrtmp::getYRtmpImpl()->sendMediaSideInfo(data, length, true, true);
}

void YRtmpExtVideoSource::setMediaSideInfoListener(
    std::function<void(std::string, const unsigned char*, int)> listener) {
    RTC_LOG(LS_INFO) << "setMediaSideInfoListener";
    yrtmp::getYRtmpImpl()->setMediaSideInfoListener(listener);
    RTC_LOG(LS_INFO) << "setMediaSideInfoListener finished";
}

void YRtmpExtVideoSource::setStreamDisconnectListener(std::function<void(int, std::string, std::string)> listener) {
    RTC_LOG(LS_INFO) << "setStreamDisconnectListener";
    yrtmp::getYRtmpImpl()->setStreamDisconnectListener(listener);
    RTC_LOG(LS_INFO) << "setStreamDisconnectListener finished";
}

void YRtmpExtVideoSource::setStateListener(std::function<void(int, std::string, std::string)> listener) {
    std::lock_guard<std::mutex> lock(targetMu_);
    stateListener_ = std::move(listener);
}

bool YRtmpExtVideoSource::StartAVCapture() {
    if (capturing_.exchange(true)) return false;
    RTC_LOG(LS_INFO) << "YRtmpExtVideoSource StartAVCapture";
    if (capture_.start) capture_.start(this, this);
    RTC_LOG(LS_INFO) << "YRtmpExtVideoSource StartAVCapture finished";
    return true;
}

bool YRtmpExtVideoSource::StopAVCapture() {
    if (!capturing_.load()) return false;
    RTC_LOG(LS_INFO) << "YRtmpExtVideoSource StopAVCapture";
    if (capture_.stop) capture_.stop();
    RTC_LOG(LS_INFO) << "YRtmpExtVideoSource StopAVCapture clear audio frame";
    {
        std::lock_guard<std::mutex> lock(audioMu_);
        audioQueues_.clear();
    }
    RTC_LOG(LS_INFO) << "YRtmpExtVideoSource StopAVCapture clear video frame";
    {
        std::lock_guard<std::mutex> lock(videoMu_);
        videoQueues_.clear();
    }
    RTC_LOG(LS_INFO) << "YRtmpExtVideoSource StopAVCapture finished";
    return capturing_.exchange(false);
}

void YRtmpExtVideoSource::getVideoFrame(int* width, int* height, uint8_t* y, int* strideY, uint8_t* u, int* strideU,
                                        uint8_t* v, int* strideV, bool* hasFrame, int64_t* timestampNs, int index) {
    *hasFrame = false;
    std::shared_ptr<RtmpFrame> f;
    {
        std::lock_guard<std::mutex> lock(videoMu_);
        auto it = videoQueues_.find(index);
        if (it == videoQueues_.end() || it->second.empty()) return;
        f = std::move(it->second.front());
        it->second.pop_front();
    }
    // The stack's plane buffers hold this much; a larger frame is dropped.
    constexpr int64_t kPlane = 2073600;
    const int64_t ySize = int64_t(f->sizes[0]) * f->height;
    const int64_t cSize = int64_t(std::max(f->sizes[1], f->sizes[2])) * (f->height / 2);
    if (ySize > kPlane || cSize > kPlane) {
        RTC_LOG(LS_WARNING) << "YRtmpExtVideoSource drops a frame too large for the stack: " << f->width << "x"
                            << f->height;
        return;
    }
    *width = f->width;
    *height = f->height;
    std::memcpy(y, f->data[0], size_t(ySize));
    std::memcpy(u, f->data[1], size_t(f->sizes[1]) * (f->height / 2));
    std::memcpy(v, f->data[2], size_t(f->sizes[2]) * (f->height / 2));
    *strideY = f->sizes[0];
    *strideU = f->sizes[1];
    *strideV = f->sizes[2];
    *timestampNs = f->time;
    *hasFrame = true;
}

int YRtmpExtVideoSource::getAudioData(int16_t* buffer, int capacityBytes, int64_t* timestampNs, int index) {
    std::shared_ptr<RtmpFrame> f;
    {
        std::lock_guard<std::mutex> lock(audioMu_);
        auto it = audioQueues_.find(index);
        if (it == audioQueues_.end() || it->second.empty()) return 0;
        f = std::move(it->second.front());
        it->second.pop_front();
    }
    // A block larger than the caller's buffer is cut to whole samples.
    const int bytes = std::min(f->sizes[0], std::max(0, capacityBytes)) & ~1;
    std::memcpy(buffer, f->data[0], size_t(bytes));
    *timestampNs = f->time;
    return bytes / 2;
}

void YRtmpExtVideoSource::onRtmpConnected(int index, std::string url) {
    int connected = 0;
    size_t total;
    {
        std::lock_guard<std::mutex> lock(targetMu_);
        for (RtmpPushTarget& t : targets_) {
            if (t.index == index) t.connected = true;
            if (t.connected) ++connected;
        }
        total = targets_.size();
    }
    if (total == 0 || size_t(connected) < total) return;
    RTC_LOG(LS_INFO) << "onRtmpConnected";
    StartAVCapture();
    RTC_LOG(LS_INFO) << "onRtmpConnected finished!";
    // A reconnection of an already connected publish is not a new success.
    if (!successReported_.exchange(true)) AppData::getInstance()->onPublishResult(0, "successed");
    (void)url;
}

void YRtmpExtVideoSource::onRtmpConnectFail(int index, std::string url) {
    if (connectFailReported_.exchange(true)) return;
    RTC_LOG(LS_INFO) << "onRtmpConnectFail";
    StopAVCapture();
    RTC_LOG(LS_INFO) << "onRtmpConnectFail finished!";
    AppData::getInstance()->onPublishResult(-1, "onRtmpConnectFail");
    startPings();
    (void)index, (void)url;
}

void YRtmpExtVideoSource::onRtmpDisConnected(int index, int code, std::string url) {
    if (disconnectReported_.exchange(true)) return;
    std::function<void(int, std::string, std::string)> listener;
    {
        std::lock_guard<std::mutex> lock(targetMu_);
        listener = stateListener_;
    }
    if (listener) listener(code, "RtmpDisconnected", url);
    RTC_LOG(LS_INFO) << "onRtmpDisConnected";
    StopAVCapture();
    RTC_LOG(LS_INFO) << "onRtmpDisConnected finished!";
    if (RoomEventHandler* h = engineRoomConfig().eventHandler) h->onRoomStateChange(2);
    startPings();
    (void)index;
}

void YRtmpExtVideoSource::startPings() {
    std::string host;
    {
        std::lock_guard<std::mutex> lock(targetMu_);
        host = pushHost_;
    }
    pushHostPing_->start(host, false, true);
    publicPing_->start(publicPingHost(), false, true);
}

void YRtmpExtVideoSource::OnRecordAudioCallback(const uint8_t* data, int bytes, int64_t timestampNs) {
    if (!data || bytes <= 0) return;
    int64_t expected = 0;
    baseTime_.compare_exchange_strong(expected, timestampNs);
    auto f = std::make_shared<RtmpFrame>();
    f->data[0] = new uint8_t[size_t(bytes)];
    std::memcpy(f->data[0], data, size_t(bytes));
    f->sizes[0] = bytes;
    f->time = timestampNs - baseTime_.load();
    std::lock_guard<std::mutex> lock(audioMu_);
    for (auto& q : audioQueues_)
        if (q.second.size() < kMaxQueuedFrames) q.second.push_back(f);
}

void YRtmpExtVideoSource::OnRecordVideoCallback(const uint8_t* const planes[3], const int strides[3],
                                                int64_t timestampNs, int width, int height) {
    const int64_t base = baseTime_.load();
    // Video waits for the first PCM block of the publish.
    if (base == 0 || timestampNs < base) return;
    if (!planes || !strides || width <= 0 || height <= 0) return;
    auto f = std::make_shared<RtmpFrame>();
    const int rows[3] = {height, height / 2, height / 2};
    for (int i = 0; i < 3; ++i) {
        if (!planes[i] || strides[i] <= 0) return;
        const size_t n = size_t(strides[i]) * size_t(rows[i]);
        f->data[i] = new uint8_t[n];
        std::memcpy(f->data[i], planes[i], n);
        f->sizes[i] = strides[i];
    }
    f->width = width;
    f->height = height;
    f->time = timestampNs - base;
    std::lock_guard<std::mutex> lock(videoMu_);
    for (auto& q : videoQueues_)
        if (q.second.size() < kMaxQueuedFrames) q.second.push_back(f);
}

void YRtmpExtVideoSource::onRemoteVideoFrame(const unsigned char** planes, int* strides, std::string userId,
                                             int width, int height, int* extra, yrtmp::VideoPixelFormat format) {
    bool changed = false;
    {
        std::lock_guard<std::mutex> lock(sizeMu_);
        auto& last = remoteSizes_[userId];
        if (last.first != width || last.second != height) {
            last = {width, height};
            changed = true;
        }
    }
    if (changed) {
        RTC_LOG(LS_INFO) << "player VideoSizeChanged, uId:" << userId << "width:" << width << ",height:" << height;
        AppData::getInstance()->playerCallbackResult(userId, width, height);
    }
    if (ExtVideoRender* render = engineRoomConfig().extVideoRender)
        render->OnVideoData(reinterpret_cast<const char**>(planes), strides, userId.c_str(), width, height, extra,
                            static_cast<VideoPixelFormat>(format));
}

std::string YRtmpExtVideoSource::userOfStream(const std::string& streamId) {
    const size_t us = streamId.find('_');
    return us == std::string::npos ? streamId : streamId.substr(us + 1);
}

namespace {

// The values both directions take alike; the second and third rates are the
// caller's (encode and capture, or decode and render).
StreamStatistics commonStatistics(const yrtmp::StreamStatistics& s) {
    StreamStatistics r;
    r.fps = s.fps;
    r.videoBitrate = s.videoBitRate;
    r.audioBitrate = s.audioBitRate;
    r.videoBreakRate = s.videoBreakRate;
    r.quality = s.quality;
    r.audioVol = s.audioLevel;
    r.reportEnabled = true;
    r.pktLost = -1;
    r.rtt = -1;
    return r;
}

}  // namespace

StreamStatistics YRtmpExtVideoSource::publishStatistics(const yrtmp::StreamStatistics& s) {
    StreamStatistics r = commonStatistics(s);
    r.sendVideoMediaFps = s.decfps;
    r.sendVideoViewFps = s.rndfps;
    r.rtmpStreamIndex = s.streamIndex;
    r.rtmpStreamUrl = s.streamUrl;
    r.audioPktLost = -1;
    r.sendAudioViewFps = r.sendAudioMediaFps = -1;
    r.audioJitter = r.videoJitter = -1;
    r.audioBreakRate = -1.0;
    return r;
}

StreamStatistics YRtmpExtVideoSource::playStatistics(const yrtmp::StreamStatistics& s) {
    StreamStatistics r = commonStatistics(s);
    r.recvVideoMediaFps = s.decfps;
    r.recvVideoViewFps = s.rndfps;
    return r;
}

void YRtmpExtVideoSource::OnPublishQualityUpdate(std::string streamId, yrtmp::StreamStatistics s) {
    RTC_LOG(LS_INFO) << "YRtmpPublisherCallback::OnPublishQualityUpdate ,streamId:" << streamId << ",fps:" << s.fps
                     << ",quality:" << s.quality << ",videoBitRate:" << s.videoBitRate
                     << ",audioBitRate:" << s.audioBitRate << ",audioLevel:" << s.audioLevel;
    AppData::getInstance()->setLocalStatistics(publishStatistics(s));
}

void YRtmpExtVideoSource::OnPlayQualityUpdate(std::string streamId, yrtmp::StreamStatistics s) {
    RTC_LOG(LS_INFO) << "YRtmpPublisherCallback::OnPlayQualityUpdate ,streamId:" << streamId << ",fps:" << s.fps
                     << ",decfps:" << s.decfps << ",rndfps:" << s.rndfps << ",quality:" << s.quality
                     << ",videoBitRate:" << s.videoBitRate << ",audioBitRate:" << s.audioBitRate
                     << ",audioLevel:" << s.audioLevel << ",videoBreakRate:" << s.videoBreakRate;
    StreamStatistics r = playStatistics(s);
    AppData::getInstance()->updateStreamState(userOfStream(streamId), &r, 3);
}

size_t YRtmpExtVideoSource::queuedVideo(int index) {
    std::lock_guard<std::mutex> lock(videoMu_);
    auto it = videoQueues_.find(index);
    return it == videoQueues_.end() ? 0 : it->second.size();
}

size_t YRtmpExtVideoSource::queuedAudio(int index) {
    std::lock_guard<std::mutex> lock(audioMu_);
    auto it = audioQueues_.find(index);
    return it == audioQueues_.end() ? 0 : it->second.size();
}

std::string YRtmpExtVideoSource::rememberedPushHost() {
    std::lock_guard<std::mutex> lock(targetMu_);
    return pushHost_;
}

}  // namespace yalo
