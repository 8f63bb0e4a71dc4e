// The live-room page instance: message dispatch, replies and events to the page, the
// instance's own methods and the fields that the module and the timer read.
#include "yppzego.h"

#include <Poco/Dynamic/Struct.h>
#include <Poco/ThreadPool.h>

#include "ypp_dispatch.h"
#include "ypp_request_value.h"
#include "yppzego_module.h"
#include "ytime.h"
#include "frame_copy.h"
#include "yaienginelib.h"
#include "yppzego_render.h"

#include <cstdio>

namespace {

using YPPHelper::Value;

Value Object() { return Poco::DynamicStruct(); }
Value Event(int errNo, const std::string& errMsg);

// The sound-level throttle: one pair per kind, shared by every instance of the process.
struct LevelThrottle {
    std::mutex lock;
    bool first = true;
    int64_t lastPostUs = 0;
};
LevelThrottle g_micThrottle;
LevelThrottle g_spkThrottle;

constexpr int64_t kLevelIntervalUs = 50 * 1000;
constexpr int64_t kLevelLogIntervalUs = 5 * 1000 * 1000;

}  // namespace

YPPZego::YPPZego(PP_Instance id, YPPZegoModule* owner) : pp::Instance(id), pp::Graphics3DClient(this), module(owner) {
    YPP_LOG_DEBUG("YPPZego Instance Created", this);
    const int64_t now = YTime::NowUs();
    videoWatch.lastFrameTime = now;
    videoWatch.frameCountStart = now;
    mediaInfoQueue.lastMediaInfoTime = now;
    renderer_.reset(new YPPZegoRender(this));
    try {
        videoTimer.start(timerCallback, Poco::Thread::PRIO_NORMAL, Poco::ThreadPool::defaultPool());
        timerStarted = true;
    } catch (const std::exception&) {
        YPP_LOG_ERROR("timer start failed.", this);
    }
}

YPPZego::~YPPZego() {
    module->DestroyInstance(pp_instance());
    if (timerStarted) videoTimer.stop();
    stopAiWorker();
    setCurrentStreamId(std::string());
    YPP_LOG_DEBUG("YPPZego Instance Destroyed", this);
    module->releaseSDKIfNoInstance();
    callbackFactory.CancelAll();
    renderer_.reset();
}

void YPPZego::startAiWorker() {
    std::lock_guard<std::mutex> lock(aiLock);
    if (aiWorker) return;
    aiWorker.reset(new YPPThread<YPPZego>(this));
    aiWorker->start();
}

void YPPZego::stopAiWorker() {
    std::unique_ptr<YPPThread<YPPZego>> worker;
    {
        std::lock_guard<std::mutex> lock(aiLock);
        worker = std::move(aiWorker);
    }
    // The worker's destructor wakes it, waits for its thread and drops what is queued
    // without calling the engine (only a frame it is already handing over still goes).
    worker.reset();
}

bool YPPZego::isAiWorkerRunning() {
    std::lock_guard<std::mutex> lock(aiLock);
    return aiWorker != nullptr;
}

bool YPPZego::Init(uint32_t, const char*[], const char*[]) {
    RequestInputEvents(3);
    return true;
}

void YPPZego::DidChangeView(const pp::View& view) {
    if (renderer_) renderer_->DidChangeView(view);
}

void YPPZego::Graphics3DContextLost() {
    if (renderer_) renderer_->InitAndRender();
}

void YPPZego::HandleMessage(const pp::Var& message) {
    YPPDispatch::HandleMessage(this, message, &YPPZegoModule::lookupMethod, YPPDispatch::Dialect::kLiveRoom);
}

// ---- Fields ------------------------------------------------------------------------------------

std::string YPPZego::currentStreamId() const {
    std::lock_guard<std::mutex> lock(streamIdLock);
    return streamId_;
}

void YPPZego::setCurrentStreamId(const std::string& streamId) {
    std::lock_guard<std::mutex> lock(streamIdLock);
    streamId_ = streamId;
}

bool YPPZego::isWatching() {
    std::lock_guard<std::mutex> lock(videoWatch.lock);
    return videoWatch.watching;
}

bool YPPZego::isVideoLost() {
    std::lock_guard<std::mutex> lock(videoWatch.lock);
    return videoWatch.videoLost;
}

bool YPPZego::isMediaInfoEnabled() {
    std::lock_guard<std::mutex> lock(mediaInfoQueue.lock);
    return mediaInfoQueue.mediaInfoEnabled;
}

int YPPZego::getMediaInfoInterval() {
    std::lock_guard<std::mutex> lock(mediaInfoQueue.lock);
    return mediaInfoQueue.mediaInfoInterval;
}

void YPPZego::markDrawnWhileLost() {
    bool lost;
    {
        std::lock_guard<std::mutex> lock(videoWatch.lock);
        lost = videoWatch.videoLost;
    }
    if (lost) {
        std::lock_guard<std::mutex> lock(videoWatch.lock);
        videoWatch.drawnWhileLost = true;
    }
}

void YPPZego::pushMediaInfo(const std::string& text) {
    std::lock_guard<std::mutex> lock(mediaInfoQueue.lock);
    auto& q = mediaInfoQueue;
    if (text.size() > kMediaInfoQueueBytes) {
        ++q.dropped;
        ++q.droppedTotal;
        return;
    }
    while (!q.pendingMediaInfo.empty() &&
           (q.pendingMediaInfo.size() >= kMediaInfoQueueCap || q.pendingBytes + text.size() > kMediaInfoQueueBytes)) {
        q.pendingBytes -= q.pendingMediaInfo.front().size();
        q.pendingMediaInfo.pop_front();
        ++q.dropped;
        ++q.droppedTotal;
    }
    q.pendingMediaInfo.push_back(text);
    q.pendingBytes += text.size();
}

uint64_t YPPZego::droppedMediaInfoCount() {
    std::lock_guard<std::mutex> lock(mediaInfoQueue.lock);
    return mediaInfoQueue.droppedTotal;
}

std::string YPPZego::popMediaInfo() {
    std::lock_guard<std::mutex> lock(mediaInfoQueue.lock);
    if (mediaInfoQueue.pendingMediaInfo.empty()) return std::string();
    std::string text = std::move(mediaInfoQueue.pendingMediaInfo.front());
    mediaInfoQueue.pendingMediaInfo.pop_front();
    mediaInfoQueue.pendingBytes -= text.size();
    return text;
}

size_t YPPZego::pendingMediaInfoCount() {
    std::lock_guard<std::mutex> lock(mediaInfoQueue.lock);
    return mediaInfoQueue.pendingMediaInfo.size();
}

namespace {
// Whole milliseconds between two clock readings, truncated toward zero.
int64_t Ms(int64_t fromUs, int64_t toUs) { return (toUs - fromUs) / 1000; }
}  // namespace

void YPPZego::onTimeout(Poco::Timer&) {
    // Side information, no faster than one text per mediaInfoInterval.
    std::string text;
    size_t waiting = 0;
    uint64_t dropped = 0;
    bool warn = false;
    {
        std::lock_guard<std::mutex> lock(mediaInfoQueue.lock);
        auto& q = mediaInfoQueue;
        if (q.mediaInfoEnabled && !q.pendingMediaInfo.empty()) {
            const int64_t now = YTime::NowUs();
            if (Ms(q.lastMediaInfoTime, now) >= q.mediaInfoInterval) {
                text = std::move(q.pendingMediaInfo.front());
                q.pendingMediaInfo.pop_front();
                q.pendingBytes -= text.size();
                if (!text.empty()) q.lastMediaInfoTime = now;
            }
            waiting = q.pendingMediaInfo.size();
            // The long-queue and drop lines at most once a second.
            if ((waiting > 200 || q.dropped > 0) &&
                (q.lastWarnTime == INT64_MIN || Ms(q.lastWarnTime, now) >= 1000)) {
                warn = true;
                q.lastWarnTime = now;
                dropped = q.dropped;
                q.dropped = 0;
            }
        }
    }
    if (!text.empty()) onCallback(text);
    if (warn && waiting > 200) YPP_LOG_WARN("media info buffer length:" + std::to_string(waiting), this);
    if (warn && dropped > 0) YPP_LOG_WARN("media info dropped:" + std::to_string(dropped), this);

    // The video watch.
    if (!visible) return;
    const int64_t now = YTime::NowUs();
    bool update = false, lost = false, rateDue = false;
    int frames = 0;
    {
        std::lock_guard<std::mutex> lock(videoWatch.lock);
        auto& w = videoWatch;
        if (!w.watching) return;
        const int64_t elapsed = Ms(w.lastFrameTime, now);
        if (w.videoLost) {
            if (w.drawnWhileLost && elapsed < 100) {
                w.videoLost = false;
                w.frameCount = 0;
                w.frameCountStart = now;
                update = true;
            }
        } else {
            if (elapsed > 2000) {
                w.videoLost = true;
                w.drawnWhileLost = false;
                lost = true;
            }
            if (Ms(w.frameCountStart, now) >= 5000) {
                frames = w.frameCount;
                w.frameCount = 0;
                w.frameCountStart = now;
                rateDue = true;
            }
        }
    }
    if (update) postEvent("onVideoDataUpdate", Event(0, "video data update."), Yalo::Common::DEBUG);
    if (lost) postEvent("onVideoDataLost", Event(-1, "video data lost."), Yalo::Common::WARN);
    if (rateDue) {
        const double rate = frames / 5.0;
        char line[64];
        std::snprintf(line, sizeof(line), "frame rate: %f", rate);
        if (rate < 15.0 || rate > 25.0) YPP_LOG_WARN(line, this);
        else YPP_LOG_DEBUG(line, this);
    }
}

void YPPZego::onVideoData(FrameCopy* received) {
    std::unique_ptr<FrameCopy> frame(received);
    if (!frame) return;
    {
        // The AI engine's copy, on this element's one AI worker.
        std::lock_guard<std::mutex> lock(aiLock);
        if (aiWorker && YAiEngineLib::Instance().engine().isRunning()) {
            const std::string tag = currentStreamId() + "_for_Ai";
            std::unique_ptr<FrameCopy> copy(new FrameCopy(frame->data, frame->width, frame->height, tag));
            if (!copy->isEmpty())
                aiWorker->post(aiWorker->factory.NewCallback(&YPPZego::feedAiFrame, std::move(copy)));
            else
                YPP_LOG_DEBUG(tag + " buffer is overflow!!!", this);
        }
    }
    if (visible && renderer_) {
        {
            std::lock_guard<std::mutex> lock(videoWatch.lock);
            videoWatch.lastFrameTime = YTime::NowUs();
            ++videoWatch.frameCount;
        }
        pp::Module::Get()->core()->CallOnMainThread(0,
                                                    callbackFactory.NewCallback(&YPPZego::renderFrame, std::move(frame)));
    }
}

void YPPZego::renderFrame(int32_t, std::unique_ptr<FrameCopy>& frame) {
    if (renderer_) renderer_->OnFrame(frame.release());
}

void YPPZego::feedAiFrame(int32_t result, std::unique_ptr<FrameCopy>& frame) {
    if (result != 0 || !frame || frame->isEmpty()) {
        frame.reset();
        return;
    }
    const std::string json = "{\"instance\":" + std::to_string(static_cast<int32_t>(pp_instance())) + "}";
    NS_YaloEngine::AiFrame record{frame->data, frame->width, frame->height};
    YAiEngineLib::Instance().engine().pushFrame(&record, json.c_str());
    frame.reset();
}

// ---- Replies --------------------------------------------------------------------------------------

void YPPZego::updateSwitches(const std::string& method, const Value& result) {
    auto arm = [this] {
        {
            std::lock_guard<std::mutex> lock(videoWatch.lock);
            videoWatch.videoLost = true;
        }
        {
            std::lock_guard<std::mutex> lock(videoWatch.lock);
            videoWatch.lastFrameTime = YTime::NowUs();
        }
        std::lock_guard<std::mutex> lock(videoWatch.lock);
        videoWatch.watching = true;
    };
    auto stop = [this] {
        std::lock_guard<std::mutex> lock(videoWatch.lock);
        videoWatch.watching = false;
    };
    if (method == "openCamera") {
        arm();
    } else if (method == "closeCamera" || method == "unSubscribeStream") {
        stop();
    } else if (method == "subscribeStream") {
        arm();
        std::lock_guard<std::mutex> lock(mediaInfoQueue.lock);
        mediaInfoQueue.mediaInfoEnabled = true;
    } else if (method == "subscribeVideo") {
        if (YPPRequest::Bool(result, "bEnable")) arm();
        else stop();
    }
}

void YPPZego::onCallback(const std::string& result) {
    Value value = YPPHelper::ParseJson(result);
    if (YPPRequest::Int(value, "errNo") == 0) {
        try {
            updateSwitches(YPPRequest::Text(YPPRequest::Get(value, "userData"), "method"), value);
        } catch (const std::exception&) {
            YPP_LOG_WARN("video timer error.", this);
        }
    }
    YPPDispatch::OnCallback(this, result, YPPDispatch::Dialect::kLiveRoom);
}

// ---- Events -----------------------------------------------------------------------------------------

void YPPZego::postEvent(const std::string& name, Value parameters, int level) {
    Value message = Object();
    YPPHelper::SetValue(message, "callback", name);
    YPPHelper::SetValue(message, "parameters", parameters);
    std::string text = YPPHelper::ToJson(message);
    PostMessage(pp::Var(text));
    if (level >= 0) YPP_LOG(level, text, this);
}

namespace {
Value Event(int errNo, const std::string& errMsg) {
    Value p = Object();
    YPPHelper::SetValue(p, "errNo", errNo);
    YPPHelper::SetValue(p, "errMsg", errMsg);
    return p;
}
int StateLevel(int state) {
    return state == 0 ? Yalo::Common::WARN : state == 2 ? Yalo::Common::ERROR : Yalo::Common::DEBUG;
}
}  // namespace

void YPPZego::onError(int code, const std::string& message) {
    postEvent("onError", Event(code, message), Yalo::Common::DEBUG);
}

void YPPZego::onWarning(int code, const std::string& message) {
    postEvent("onWarning", Event(code, message), Yalo::Common::DEBUG);
}

void YPPZego::onKickOut(int reason, const char* roomId) {
    std::string room;
    if (roomId) room = roomId;
    else YPP_LOG_ERROR("kick out room id is null.", this);
    Value p = Event(reason, "");
    YPPHelper::SetValue(p, "roomId", room);
    postEvent("onKickOut", p, Yalo::Common::ERROR);
}

void YPPZego::onRoomStateChange(int state) {
    Value p = Event(0, "");
    YPPHelper::SetValue(p, "state", state);
    postEvent("onRoomStateChange", p, StateLevel(state));
}

void YPPZego::onPlayStateChange(const std::string& streamId, int state) {
    Value p = Event(0, "");
    YPPHelper::SetValue(p, "streamId", streamId);
    YPPHelper::SetValue(p, "state", state);
    postEvent("onPlayStateChange", p, StateLevel(state));
}

void YPPZego::onSoundError(int code, const std::string& message) {
    postEvent("onSoundError", Event(code, message), code != 0 ? Yalo::Common::ERROR : Yalo::Common::DEBUG);
}

void YPPZego::onAudioPlayEnd() { postEvent("onAudioPlayEnd", Event(0, "audio paly end."), Yalo::Common::DEBUG); }

void YPPZego::postSoundLevel(const std::string& name, float level, bool mic) {
    Value p = Event(0, "");
    YPPHelper::SetValue(p, "level", static_cast<double>(level));
    LevelThrottle& throttle = mic ? g_micThrottle : g_spkThrottle;
    bool log;
    {
        std::lock_guard<std::mutex> lock(throttle.lock);
        const int64_t now = YTime::NowUs();
        const int64_t d = now - throttle.lastPostUs;
        if (!throttle.first && d < kLevelIntervalUs) return;
        log = throttle.first || d >= kLevelLogIntervalUs;
        throttle.first = false;
        throttle.lastPostUs = now;
    }
    postEvent(name, p, log ? Yalo::Common::DEBUG : -1);
}

void YPPZego::onMicSoundLevel(float level) { postSoundLevel("onMicSoundLevel", level, true); }
void YPPZego::onSpkSoundLevel(float level) { postSoundLevel("onSpkSoundLevel", level, false); }

void YPPZego::onMediaInfo(int packId, const std::string& message) {
    Value p = Event(0, "");
    YPPHelper::SetValue(p, "streamId", currentStreamId());
    YPPHelper::SetValue(p, "msg", message);
    YPPHelper::SetValue(p, "packId", packId);
    Value userData = Object();
    YPPHelper::SetValue(userData, "callback", std::string("onMediaInfo"));
    YPPHelper::SetValue(p, "userData", userData);
    YPP_LOG_DEBUG("packId:" + YPPHelper::IntToString(packId), this);
    pushMediaInfo(YPPHelper::ToJson(p));
}

// ---- Instance methods ----------------------------------------------------------------------------

namespace {
void Answer(YPPZego* instance, Value reply, const Value& params, int errNo, const std::string& errMsg) {
    YPPHelper::SetValue(reply, "errNo", errNo);
    YPPHelper::SetValue(reply, "errMsg", errMsg);
    YPPHelper::SetValue(reply, "userData", YPPRequest::Get(params, "userData"));
    instance->onCallback(YPPHelper::ToJson(reply));
}
}  // namespace

void YPPZego::test(const std::string& parameters) {
    Answer(this, Object(), YPPHelper::ParseJson(parameters), 0, "");
}

void YPPZego::setRenderMode(const std::string& parameters) {
    Value params = YPPHelper::ParseJson(parameters);
    YPPHelper::SetValue(params, "instance", static_cast<int32_t>(pp_instance()));
    pp::Module::Get()->core()->CallOnMainThread(0, callbackFactory.NewCallback(&YPPZego::applyRenderMode, params));
}

void YPPZego::applyRenderMode(int32_t, const Value& parameters) {
    pp::Module* base = pp::Module::Get();
    auto* owner = dynamic_cast<YPPZegoModule*>(base);
    if (!owner) return;
    YPPZego* instance = owner->findInstance(YPPRequest::Int(parameters, "instance"));
    if (!instance) return;
    if (YPPZegoRender* render = instance->renderer()) {
        if (YPPRequest::Has(parameters, "opengl"))
            render->SetRenderType(YPPRequest::Text(parameters, "opengl") == "2d" ? RENDER_OPENGL_2D : RENDER_OPENGL_3D);
        if (YPPRequest::Has(parameters, "fill")) {
            const std::string fill = YPPRequest::Text(parameters, "fill");
            render->SetFillMode(fill == "fit" ? FILL_FIT : fill == "clip" ? FILL_CLIP : FILL_STRETCH);
        }
        if (YPPRequest::Has(parameters, "color")) {
            const Value color = YPPRequest::Get(parameters, "color");
            const int alpha = YPPRequest::Has(color, "a") ? YPPRequest::Int(color, "a") : 255;
            render->SetBackgroundColor(YPPRequest::Int(color, "r"), YPPRequest::Int(color, "g"),
                                       YPPRequest::Int(color, "b"), alpha);
        }
    }
    Answer(instance, Object(), parameters, 0, "");
}

void YPPZego::setMediaInfoInterval(const std::string& parameters) {
    Value params = YPPHelper::ParseJson(parameters);
    int interval = YPPRequest::Int(params, "interval");
    if (interval > 0) {
        std::lock_guard<std::mutex> lock(mediaInfoQueue.lock);
        mediaInfoQueue.mediaInfoInterval = interval;
    }
    Value reply = Object();
    YPPHelper::SetValue(reply, "interval", getMediaInfoInterval());
    Answer(this, reply, params, 0, "");
}

void YPPZego::subscribeStream(const std::string& parameters) {
    Value params = YPPHelper::ParseJson(parameters);
    if (YPPRequest::Has(params, "streamId")) setCurrentStreamId(YPPRequest::Text(params, "streamId"));
    module->subscribeStream(parameters);
}

void YPPZego::getVideoData(const std::string& parameters) {
    Value params = YPPHelper::ParseJson(parameters);
    std::string data;
    if (visible && renderer_ && !isVideoLost())
        data = renderer_->Snapshot(YPPRequest::Int(params, "width"), YPPRequest::Int(params, "height"));
    if (data.empty()) {
        Answer(this, Object(), params, -1, "video data empty.");
        return;
    }
    Value reply = Object();
    YPPHelper::SetValue(reply, "videoData", data);
    Answer(this, reply, params, 0, "");
}

void YPPZego::setVisible(const std::string& parameters) {
    Value params = YPPHelper::ParseJson(parameters);
    if (!YPPRequest::Has(params, "visible")) {
        Answer(this, Object(), params, -1, "param error.");
        return;
    }
    visible = YPPRequest::Bool(params, "visible");
    {
        std::lock_guard<std::mutex> lock(videoWatch.lock);
        videoWatch.frameCount = 0;
        videoWatch.frameCountStart = YTime::NowUs();
    }
    Answer(this, Object(), params, 0, "");
}
