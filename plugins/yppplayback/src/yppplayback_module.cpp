// The playback plug-in's module entry, instance table and routing of the core's callbacks.
#include "yppplayback_module.h"

#include <unistd.h>

#include "yppplayback.h"
#include "ypphelper.h"

// Registering as host comes first: the player code gets the core's callback interfaces and the
// list of listeners from this object, so it has to be known before an instance can open a player.
YPPPlaybackModule::YPPPlaybackModule(const std::string& logPath) : logPath_(logPath) {
    YPPPlayer::SetHost(this);
    YPP_LOG_DEBUG("Current Process ID: " + std::to_string(getpid()), nullptr);
    YPP_LOG_DEBUG("YPPPlaybackModule Created", nullptr);
}

YPPPlaybackModule::~YPPPlaybackModule() {
    // Stops the core while this object is still the host, because callbacks may keep coming until
    // its threads have ended. Taking the host away first would leave them without a target.
    YPPPlayer::shutdownSdk();
    YPPPlayer::SetHost(nullptr);
    YPP_LOG_DEBUG("YPPPlaybackModule Destory", nullptr);
}

pp::Instance* YPPPlaybackModule::CreateInstance(PP_Instance instance) {
    YPP_LOG_DEBUG("CreateInstance <" + std::to_string(instance) + ">", nullptr);
    std::lock_guard<std::recursive_mutex> l(lock_);
    auto it = instances_.find(instance);
    // A repeated id gets the existing instance, so the table never holds two objects for one
    // element.
    if (it != instances_.end()) return it->second;
    auto* created = new YPPPlayback(logPath_, instance, this);
    instances_[instance] = created;
    return created;
}

void YPPPlaybackModule::RemoveInstance(PP_Instance instance) {
    std::lock_guard<std::recursive_mutex> l(lock_);
    instances_.erase(instance);
}

void YPPPlaybackModule::DestroyInstance(PP_Instance instance) {
    YPP_LOG_DEBUG("DestroyInstance <" + std::to_string(instance) + ">", nullptr);
    bool last;
    {
        std::lock_guard<std::recursive_mutex> l(lock_);
        // The destructor has already called RemoveInstance, so an empty table means this was the
        // last one; the second test covers an instance that is still listed. With 3 and 5 open,
        // destroying 5 leaves only 3: size 1, but 5 is not in it, so the core keeps running.
        last = instances_.empty() || (instances_.size() == 1 && instances_.count(instance));
    }
    // The core's shutdown waits for its threads, which may be waiting for the module lock.
    if (last) YPPPlayer::shutdownSdk();
}

std::vector<YPPPlayerListener*> YPPPlaybackModule::GetListeners() {
    std::lock_guard<std::recursive_mutex> l(lock_);
    std::vector<YPPPlayerListener*> out;
    for (const auto& kv : instances_) out.push_back(kv.second);
    return out;
}

template <typename Fn>
void YPPPlaybackModule::Route(int32_t playerId, Fn fn) {
    std::lock_guard<std::recursive_mutex> l(lock_);
    // Loops over a copy because the lock is recursive: a handler on this thread could change
    // instances_ and invalidate the iterator. The lock is held until all handlers are done, which
    // is what keeps the instances alive meanwhile. Several instances attached to one player id
    // each get the call.
    std::map<PP_Instance, YPPPlayback*> copy = instances_;
    for (const auto& kv : copy)
        if (kv.second && kv.second->GetPlayerId() == playerId) fn(kv.second);
}

void YPPPlaybackModule::onPrepared(int32_t id) {
    Route(id, [](YPPPlayback* i) { i->onPrepared(); });
}
void YPPPlaybackModule::onCompleted(int32_t id) {
    Route(id, [](YPPPlayback* i) { i->onCompleted(); });
}
void YPPPlaybackModule::onInterrupted(int32_t id) {
    Route(id, [](YPPPlayback* i) { i->onInterrupted(); });
}
void YPPPlaybackModule::onProgress(int32_t id, int32_t, int32_t) {
    Route(id, [](YPPPlayback* i) { i->onProgress(); });
}
void YPPPlaybackModule::onFirstVideo(int32_t id, int32_t cost) {
    Route(id, [cost](YPPPlayback* i) { i->onFirstVideo(cost); });
}
void YPPPlaybackModule::onFirstAudio(int32_t id, int32_t cost) {
    Route(id, [cost](YPPPlayback* i) { i->onFirstAudio(cost); });
}
void YPPPlaybackModule::onBufferStart(int32_t id) {
    Route(id, [](YPPPlayback* i) { i->onBufferStart(); });
}
void YPPPlaybackModule::onBufferEnd(int32_t id, int32_t cost) {
    Route(id, [cost](YPPPlayback* i) { i->onBufferEnd(cost); });
}
void YPPPlaybackModule::onError(int32_t id, int32_t code, const char* message) {
    // The message pointer is passed on uncopied. That works because Route runs the handler before
    // it returns, and the instance makes its own string from it.
    Route(id, [code, message](YPPPlayback* i) { i->onError(code, message); });
}
void YPPPlaybackModule::onMediaSignal(int32_t id, uint32_t packId, int32_t, int32_t, int32_t flag) {
    Route(id, [packId, flag](YPPPlayback* i) { i->OnMediaSignal(packId, flag); });
}
void YPPPlaybackModule::onSignalSeekCompleted(int32_t id, uint32_t packId, uint64_t ts) {
    Route(id, [packId, ts](YPPPlayback* i) { i->onSignalSeekCompleted(packId, ts); });
}
void YPPPlaybackModule::onVideoFrame(int32_t id, int32_t, int32_t width, int32_t height, int32_t, int32_t, int32_t,
                                     int32_t size, const uint8_t* data) {
    // Likewise the frame data is only borrowed for the call; OnVideoFrame copies what it keeps.
    Route(id, [=](YPPPlayback* i) { i->OnVideoFrame(data, size, width, height); });
}

namespace pp {
Module* CreateModule() {
    // The configuration is loaded first, as the log path is read from it below, and the log is
    // ready before the module's constructor writes to it.
    YPPHelper::LoadConfig("yppplayback");
    YPPHelper::SetupCrashReport();
    YPPHelper::InitLog();
    std::string logPath = YPPHelper::GetGlobalText("log-path");
    // No separator is added, so "root-path" has to end in one: "/data/" gives "/data/log/".
    if (logPath.empty()) logPath = YPPHelper::GetGlobalText("root-path") + "log/";
    return new YPPPlaybackModule(logPath);
}
}  // namespace pp
