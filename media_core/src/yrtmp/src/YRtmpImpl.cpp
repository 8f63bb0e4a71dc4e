/*
 * Implements the single entry object through which the program publishes and plays streams. init
 * stores the configuration that publishing needs; publish and publishMulti then create push
 * streams under pushLock_, and subscribeStream creates RTMP or HTTP-FLV pull streams under
 * pullLock_, kept in one map per kind. Pull streams are taken out of their map under the lock and
 * stopped after it is released. Listeners and subscribe callbacks live outside the object, in
 * stack and AppData.
 */
#include "YRtmpImpl.h"

#include <atomic>
#include <cctype>
#include <cstring>

#include "AppData.h"
#include "YaloAudioDevice.h"
#include "platform_os/text.h"
#include "rtc_base/logging.h"
#include "rtmp_globals.h"

namespace yrtmp {
namespace {
std::atomic<YRtmpImpl*> g_instance{nullptr};
std::mutex g_createMu;

bool startsWithNoCase(const std::string& s, const char* prefix) {
    size_t n = std::strlen(prefix);
    if (s.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
    return true;
}
}  // namespace

// Creates the object on first use. The acquire load pairs with the release store, so a thread that
// sees the pointer also sees the finished object. The second look under the mutex keeps two first
// callers from creating two.
IYRtmp* getYRtmpImpl() {
    YRtmpImpl* p = g_instance.load(std::memory_order_acquire);
    if (p) return p;
    std::lock_guard<std::mutex> l(g_createMu);
    p = g_instance.load(std::memory_order_relaxed);
    if (!p) {
        p = new YRtmpImpl();  // lives until the process ends
        g_instance.store(p, std::memory_order_release);
    }
    return p;
}

YRtmpImpl::YRtmpImpl() { AppData::start(); }

bool YRtmpImpl::isHttpFlvUrl(const std::string& url) {
    // the scheme decides, not an "http://" somewhere inside the URL
    return startsWithNoCase(url, "http://") || startsWithNoCase(url, "https://");
}

// Must come before publish or publishMulti, which do nothing without a configuration. The audio
// device is opened here only when audioPlayout is off. A null callback is allowed.
bool YRtmpImpl::init(std::shared_ptr<RoomConfig> config, ResultCallback callback, int32_t, int32_t) {
    stack::setConfig(config);
    config_ = config;
    if (config && !config->audioPlayout) getYaloAudioDevice()->init(config->micId.c_str(), config->spkId.c_str(), 1, 0);
    if (callback) callback(0, "success");
    return true;
}

// Ends the pull streams and, under the same audioPlayout condition as init or without a
// configuration, the audio device. Push streams are not touched; unPublish ends those.
void YRtmpImpl::release() {
    std::map<std::string, std::unique_ptr<RtmpPullStream>> rtmp;
    std::map<std::string, std::unique_ptr<HttpFlvPullStream>> flv;
    {
        // Swapping the maps out keeps the lock short: Stop then runs without pullLock_, and other
        // calls find empty maps meanwhile.
        std::lock_guard<std::mutex> l(pullLock_);
        rtmp.swap(rtmpPullStreams_);
        flv.swap(flvPullStreams_);
    }
    for (auto& e : rtmp)
        if (e.second) e.second->Stop();
    rtmp.clear();
    for (auto& e : flv)
        if (e.second) e.second->Stop();
    flv.clear();
    auto cfg = stack::config();
    if (!cfg || !cfg->audioPlayout) getYaloAudioDevice()->release();
}

void YRtmpImpl::publish(std::string streamName, std::string url) {
    std::lock_guard<std::recursive_mutex> l(pushLock_);
    // A second publish is ignored while the single stream exists, so a new URL takes effect only
    // after unPublish.
    if (pushStream_ || !config_) return;
    pushStream_ = std::make_unique<RtmpPushStream>(config_);
    pushStream_->publish(streamName, url);
}

// Ends the multi streams as well, but the result speaks for the single one: with three multi
// streams and no single stream all three end and false is returned.
bool YRtmpImpl::unPublish() {
    unPublishMulti();
    std::lock_guard<std::recursive_mutex> l(pushLock_);
    if (!pushStream_) return false;
    pushStream_->unPublish();
    pushStream_.reset();
    return true;
}

// The new list replaces the earlier set, so an empty list ends them all. The old streams go even
// when there is no configuration to start new ones.
void YRtmpImpl::publishMulti(std::list<PushStreamConfig> configs) {
    std::lock_guard<std::recursive_mutex> l(pushLock_);
    pushStreams_.clear();
    if (!config_) return;
    for (const auto& c : configs) {
        pushStreams_.push_back(std::make_unique<RtmpPushStream>(config_));
        pushStreams_.back()->publishWithConfig(c);
    }
}

void YRtmpImpl::unPublishMulti() {
    std::lock_guard<std::recursive_mutex> l(pushLock_);
    // Destroying the streams is what ends them here; there is no separate unPublish call, so the
    // destructor of RtmpPushStream has to do the work.
    pushStreams_.clear();
}

size_t YRtmpImpl::pushStreamCount() {
    std::lock_guard<std::recursive_mutex> l(pushLock_);
    return pushStreams_.size() + (pushStream_ ? 1 : 0);
}

// Looks in both maps, since one id can have an RTMP and an FLV stream at the same time. The
// setting reaches existing streams and is not kept for a later subscription.
void YRtmpImpl::muteRemoteVideo(std::string streamId, bool mute) {
    std::lock_guard<std::mutex> l(pullLock_);
    auto it = rtmpPullStreams_.find(streamId);
    if (it != rtmpPullStreams_.end() && it->second) it->second->muteVideo(mute);
    auto f = flvPullStreams_.find(streamId);
    if (f != flvPullStreams_.end() && f->second) f->second->muteVideo(mute);
}

void YRtmpImpl::muteRemoteAudio(std::string streamId, bool mute) {
    std::lock_guard<std::mutex> l(pullLock_);
    bool found = false;
    auto it = rtmpPullStreams_.find(streamId);
    if (it != rtmpPullStreams_.end() && it->second) {
        it->second->muteAudio(mute);
        found = true;
    }
    auto f = flvPullStreams_.find(streamId);
    if (f != flvPullStreams_.end() && f->second) {
        f->second->muteAudio(mute);
        found = true;
    }
    if (!found) RTC_LOG(LS_INFO) << "muteRemoteAudio,not find user:" << streamId;
}

void YRtmpImpl::muteAllRemoteVideo(bool mute) {
    std::lock_guard<std::mutex> l(pullLock_);
    for (auto& e : rtmpPullStreams_)
        if (e.second) e.second->muteVideo(mute);
    for (auto& e : flvPullStreams_)
        if (e.second) e.second->muteVideo(mute);
}

void YRtmpImpl::muteAllRemoteAudio(bool mute) {
    std::lock_guard<std::mutex> l(pullLock_);
    for (auto& e : rtmpPullStreams_)
        if (e.second) e.second->muteAudio(mute);
    for (auto& e : flvPullStreams_)
        if (e.second) e.second->muteAudio(mute);
}

// A running RTMP stream is kept, with its old URL and callback, and success is reported at once.
// An ended RTMP stream or an FLV stream in any state is replaced.
void YRtmpImpl::subscribeStream(std::string streamId, std::string url, StreamResultCallback callback) {
    RTC_LOG(LS_INFO) << "subscribeStream rtmp stream,streamId:" << streamId << ",url:" << platform_os::maskSecrets(url);
    std::unique_ptr<PullStreamCore> old;
    {
        std::lock_guard<std::mutex> l(pullLock_);
        if (!isHttpFlvUrl(url)) {
            auto it = rtmpPullStreams_.find(streamId);
            if (it != rtmpPullStreams_.end() && it->second) {
                if (!it->second->networkEnded()) {
                    RTC_LOG(LS_ERROR) << "stream is existed," << streamId;
                    // Runs with pullLock_ held, so this callback must not call methods that take
                    // that lock, such as muteRemoteVideo.
                    if (callback) callback(0, "success", streamId);
                    return;
                }
                // the earlier stream has ended: replace it by a fresh one
                old = std::move(it->second);
            }
        } else {
            auto it = flvPullStreams_.find(streamId);
            if (it != flvPullStreams_.end() && it->second) old = std::move(it->second);
        }
    }
    // The old stream is stopped and destroyed before the new callback is installed, and the
    // callback is in place before the new stream starts.
    if (old) old->Stop();
    old.reset();
    AppData::setSubscribeCallback(streamId, callback);
    std::lock_guard<std::mutex> l(pullLock_);
    if (!isHttpFlvUrl(url)) {
        auto s = std::make_unique<RtmpPullStream>(streamId, url);
        s->subscribeStream();
        rtmpPullStreams_[streamId] = std::move(s);
    } else {
        auto s = std::make_unique<HttpFlvPullStream>(streamId, url);
        // s is empty after the move into the map, so the stream is started through this pointer.
        auto* raw = s.get();
        flvPullStreams_[streamId] = std::move(s);
        raw->subscribeStream();
    }
}

// Takes the stream out under the lock, then stops it outside. If the id is in both maps, this call
// ends the RTMP stream and a second one ends the FLV stream.
void YRtmpImpl::unSubscribeStream(std::string streamId) {
    RTC_LOG(LS_INFO) << "unSubscribeStream rtmp stream:" << streamId;
    std::unique_ptr<PullStreamCore> s;
    {
        std::lock_guard<std::mutex> l(pullLock_);
        auto it = rtmpPullStreams_.find(streamId);
        if (it != rtmpPullStreams_.end() && it->second) {
            RTC_LOG(LS_ERROR) << "stream rtmp existed:" << streamId;
            s = std::move(it->second);
            rtmpPullStreams_.erase(it);
        } else {
            auto f = flvPullStreams_.find(streamId);
            if (f != flvPullStreams_.end() && f->second) {
                RTC_LOG(LS_ERROR) << "stream flv existed:" << streamId;
                s = std::move(f->second);
                flvPullStreams_.erase(f);
            }
        }
    }
    if (!s) {
        RTC_LOG(LS_ERROR) << "stream not existed:" << streamId;
        return;
    }
    s->Stop();
    s.reset();
    // Cleared last, so the callback stays registered while the stream is stopping.
    AppData::setSubscribeCallback(streamId, nullptr);
}

// The map keeps ownership: the pointer is valid until the stream is unsubscribed, replaced or
// released. RTMP wins when both kinds exist.
PullStreamCore* YRtmpImpl::pullStream(const std::string& streamId) {
    std::lock_guard<std::mutex> l(pullLock_);
    auto it = rtmpPullStreams_.find(streamId);
    if (it != rtmpPullStreams_.end()) return it->second.get();
    auto f = flvPullStreams_.find(streamId);
    return f != flvPullStreams_.end() ? f->second.get() : nullptr;
}

// Goes to the single and all multi streams. True is returned even with no stream, so it does not
// confirm delivery.
bool YRtmpImpl::sendMediaSideInfo(const unsigned char* data, int len, bool, bool) {
    std::lock_guard<std::recursive_mutex> l(pushLock_);
    if (pushStream_) pushStream_->sendMediaSideInfo(data, len);
    for (auto& s : pushStreams_) s->sendMediaSideInfo(data, len);
    return true;
}

// This and the next three setters keep nothing in the object; they pass the callback on to the
// shared stack settings.
void YRtmpImpl::setMediaSideInfoListener(SideInfoListener listener) { stack::setSideInfoListener(std::move(listener)); }
void YRtmpImpl::setStreamDisconnectListener(StreamResultCallback listener) {
    stack::setDisconnectListener(std::move(listener));
}
void YRtmpImpl::setPublishQualityCallback(QualityCallback callback, int intervalMs) {
    stack::setPublishQuality(std::move(callback), intervalMs);
}
void YRtmpImpl::setPlayQualityCallback(QualityCallback callback, int intervalMs) {
    stack::setPlayQuality(std::move(callback), intervalMs);
}

}  // namespace yrtmp
