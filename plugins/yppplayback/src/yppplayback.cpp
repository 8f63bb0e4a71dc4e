// The playback instance: page methods, events to the page and frame hand-over.
#include "yppplayback.h"

#include <cstring>
#include <map>
#include <memory>

#include <Poco/Dynamic/Struct.h>

#include "ypp_dispatch.h"
#include "ypp_request_value.h"
#include "yppplayback_module.h"
#include "yppplayback_render.h"

namespace {

using YPPHelper::Value;

// Starts from an empty struct instead of an empty Value: answerWaiting takes an empty Value to
// mean "nothing waiting", so a stored record has to be a struct even before it has fields.
Value Object() { return Poco::DynamicStruct(); }

// Finds the instance again by its id when a posted task finally runs, since the element may have
// gone in between. The result is null without a module, for an unknown id, or for an instance of
// another type, and both tasks then do nothing.
YPPPlayback* LiveInstance(PP_Instance id) {
    pp::Module* module = pp::Module::Get();
    return module ? dynamic_cast<YPPPlayback*>(module->InstanceForPPInstance(id)) : nullptr;
}

// A decoded frame on its way from a core thread to the main thread.
struct FrameTask {
    // An id and not a pointer, because the task can outlive the instance it was made for.
    PP_Instance instance;
    std::unique_ptr<uint8_t[]> pixels;
    int width;
    int height;
};

void DeliverFrame(void* data, int32_t) {
    // Takes back the ownership that OnVideoFrame gave up with release(), so the task and its
    // pixels are freed even when the instance is gone and the frame is dropped.
    std::unique_ptr<FrameTask> task(static_cast<FrameTask*>(data));
    YPPPlayback* instance = LiveInstance(task->instance);
    if (instance && instance->renderer())
        instance->renderer()->SetFrame(std::move(task->pixels), task->width, task->height);
}

void ApplyRenderMode(void* data, int32_t) {
    std::unique_ptr<std::string> copy(static_cast<std::string*>(data));
    // The text is the page's request plus the "instance" field that setRenderMode added; that
    // field is the one link back to the element.
    Value request = YPPHelper::ParseJson(*copy);
    YPPPlayback* instance = LiveInstance(YPPRequest::Int(request, "instance"));
    if (instance) instance->applyRenderMode(request);
}

using Method = void (*)(YPPPlayback*, const std::string&);

// The member pointer is a template argument and not a captured value, so each instantiation is a
// plain function that fits Method. A lambda that captured M could not be converted to that
// function pointer type.
template <bool (YPPPlayer::*M)(const std::string&)>
void Forward(YPPPlayback* i, const std::string& r) {
    i->forward(M, r);
}

// Page method names and the calls behind them, built on first use and shared by all instances.
// Methods with work of their own on the instance go through it, plain player calls go through
// Forward, and "release" ignores the instance because it calls a static function of the player.
const std::map<std::string, Method>& MethodTable() {
    static const std::map<std::string, Method> table = {
        {"test", [](YPPPlayback* i, const std::string& r) { i->test(r); }},
        {"setRenderMode", [](YPPPlayback* i, const std::string& r) { i->setRenderMode(r); }},
        {"getVideoData", [](YPPPlayback* i, const std::string& r) { i->getVideoData(r); }},
        {"setVisible", [](YPPPlayback* i, const std::string& r) { i->setVisible(r); }},
        {"init", [](YPPPlayback* i, const std::string& r) { i->init(r); }},
        {"release", [](YPPPlayback*, const std::string& r) { YPPPlayer::release(r); }},
        {"open", [](YPPPlayback* i, const std::string& r) { i->open(r); }},
        {"close", [](YPPPlayback* i, const std::string& r) { i->close(r); }},
        {"play", [](YPPPlayback* i, const std::string& r) { i->play(r); }},
        {"pause", Forward<&YPPPlayer::pause>},
        {"seek", [](YPPPlayback* i, const std::string& r) { i->seek(r); }},
        {"mute", Forward<&YPPPlayer::mute>},
        {"speed", Forward<&YPPPlayer::speed>},
        {"getCurrentPos", Forward<&YPPPlayer::getCurrentPos>},
        {"status", Forward<&YPPPlayer::status>},
        {"volume", Forward<&YPPPlayer::volume>},
        {"audioEnergy", Forward<&YPPPlayer::audioEnergy>},
        {"getMediaInfo", Forward<&YPPPlayer::getMediaInfo>},
        {"getSignal", Forward<&YPPPlayer::getSignal>},
    };
    return table;
}

YPPDispatch::Handler FindMethod(const std::string& name) {
    static const YPPDispatch::MethodTable moduleTable;  // this plug-in has no module methods
    auto it = MethodTable().find(name);
    // A name missing from the table is handed to the dispatcher's own lookup with nothing
    // registered, so the treatment of unknown methods is decided there and not here.
    if (it == MethodTable().end()) return YPPDispatch::FindMethod(moduleTable, {}, name);
    Method method = it->second;
    return [method](pp::Instance* instance, const std::string& request) {
        // The downcast relies on HandleMessage, which passes its own object to the dispatcher
        // together with FindMethod. Using FindMethod for another instance type would break it.
        method(static_cast<YPPPlayback*>(instance), request);
    };
}

}  // namespace

// Runs inside CreateInstance with the module lock held. The renderer exists from here on, but
// player_ stays null until "open" attaches one; until then the methods that need a player answer
// "player is null."
YPPPlayback::YPPPlayback(const std::string& logPath, PP_Instance id, YPPPlaybackModule* module)
    : pp::Instance(id), pp::Graphics3DClient(this), logPath_(logPath), module_(module) {
    render_ = new YPPPlaybackRender(this);
    YPP_LOG_DEBUG("<" + std::to_string(id) + ">YPPPlayback Instance Created", nullptr);
}

// Teardown has a fixed order: leave the routing table and give up the player, detach from it, free
// the renderer, then let the module decide whether the core can stop. The module comes last
// because its shutdown must not start while this instance still holds on to a player.
YPPPlayback::~YPPPlayback() {
    YPPPlayer* player;
    {
        // From here on no core callback reaches this instance.
        std::lock_guard<std::recursive_mutex> l(module_->lock());
        // Route keeps this same lock for the whole of a callback, so getting the lock here also
        // means that no callback is halfway through using this instance.
        module_->RemoveInstance(pp_instance());
        player = player_;
        player_ = nullptr;
    }
    // Detaching may stop the core player and wait for its threads: not under the module lock.
    if (player) YPPPlayer::detach(player, this);
    {
        std::lock_guard<std::recursive_mutex> l(module_->lock());
        delete render_;
        render_ = nullptr;
        YPP_LOG_DEBUG("<" + std::to_string(pp_instance()) + ">YPPPlayback Instance Destroyed", nullptr);
    }
    module_->DestroyInstance(pp_instance());
}

bool YPPPlayback::Init(uint32_t, const char*[], const char*[]) {
    RequestInputEvents(PP_INPUTEVENT_CLASS_MOUSE | PP_INPUTEVENT_CLASS_KEYBOARD);
    return true;
}

void YPPPlayback::DidChangeView(const pp::View& view) { render_->DidChangeView(view); }

void YPPPlayback::Graphics3DContextLost() {
    // GL objects are lost together with their context, so they are set up again before the picture
    // is drawn.
    render_->InitGL();
    render_->Render();
}

void YPPPlayback::HandleMessage(const pp::Var& message) { YPPDispatch::HandleMessage(this, message, FindMethod); }

void YPPPlayback::onCallback(const std::string& result) { YPPDispatch::OnCallback(this, result); }

int32_t YPPPlayback::GetPlayerId() const { return player_ ? player_->GetPlayerId() : -1; }

YPPPlayer* YPPPlayback::player() const {
    // The lock covers reading the pointer, not the use of it. Callers run the player's methods
    // unlocked, so a call that waits for core threads does not hold them up at the module lock.
    std::lock_guard<std::recursive_mutex> l(module_->lock());
    return player_;
}

// Answers a request directly, without a waiting record. The request is parsed again just to hand
// its "userData" back, by which the page can match the answer to its call.
void YPPPlayback::answer(const std::string& text, int errNo, const std::string& errMsg) {
    Value r = Object();
    YPPHelper::SetValue(r, "errNo", errNo);
    YPPHelper::SetValue(r, "errMsg", errMsg);
    YPPHelper::SetValue(r, "userData", YPPRequest::Get(YPPHelper::ParseJson(text), "userData"));
    onCallback(YPPHelper::ToJson(r));
}

// ---- Waiting requests ------------------------------------------------------------------------

Value YPPPlayback::storeWaiting(const std::string& method, const Value& record) {
    std::lock_guard<std::recursive_mutex> l(module_->lock());
    // Stays empty when nothing was waiting, which restoreWaiting later reads as "erase the entry".
    // There is one slot per method name, so a newer request takes the place of an older one.
    Value previous;
    auto it = waiting_.find(method);
    if (it != waiting_.end()) previous = it->second;
    waiting_[method] = record;
    YPP_LOG_DEBUG("waiting:" + YPPHelper::ToJson(record), this);
    return previous;
}

void YPPPlayback::restoreWaiting(const std::string& method, const Value& previous) {
    std::lock_guard<std::recursive_mutex> l(module_->lock());
    // Undoes storeWaiting after the player refused a request. Say seek A is waiting and seek B is
    // refused: A's record returns to the slot, and the next onSignalSeekCompleted answers A.
    if (previous.isEmpty()) waiting_.erase(method);
    else waiting_[method] = previous;
}

Value YPPPlayback::takeWaiting(const std::string& method) {
    auto it = waiting_.find(method);
    if (it == waiting_.end()) return Value();
    Value record = it->second;
    waiting_.erase(it);
    return record;
}

// Completes a waiting request from a core event. The record already holds what was stored at the
// call, such as "userData" or "pos"; fill adds the outcome. Since the record leaves the table
// first, a repeated event finds nothing and sends no second answer. Needs the module lock, which
// Route holds.
void YPPPlayback::answerWaiting(const std::string& method, const std::function<void(Value&)>& fill) {
    Value record = takeWaiting(method);
    if (record.isEmpty()) return;
    YPP_LOG_DEBUG("trigger:" + YPPHelper::ToJson(record), this);
    fill(record);
    onCallback(YPPHelper::ToJson(record));
}

// ---- Page methods -------------------------------------------------------------------------------

void YPPPlayback::test(const std::string& request) { answer(request, 0, ""); }

void YPPPlayback::setRenderMode(const std::string& request) {
    Value copy = YPPHelper::ParseJson(request);
    // The id goes into a copy of the request, so the later task can look the instance up instead
    // of keeping a pointer to it.
    YPPHelper::SetValue(copy, "instance", int32_t(pp_instance()));
    // The heap string passes to ApplyRenderMode, which frees it.
    pp::Module::Get()->core()->CallOnMainThread(
        0, pp::CompletionCallback(&ApplyRenderMode, new std::string(YPPHelper::ToJson(copy))), 0);
}

// Changes just the settings that are present, so a request with only "fill" leaves type and colour
// alone. Unlisted words fall to the last choice: "opengl" other than "2d" selects 3D, and "fill"
// other than "fit" or "clip" selects stretch.
void YPPPlayback::applyRenderMode(const Value& request) {
    if (YPPRequest::Has(request, "opengl")) {
        std::string type = YPPRequest::Text(request, "opengl");
        render_->SetRenderType(type == "2d" ? RENDER_OPENGL_2D : RENDER_OPENGL_3D);
    }
    if (YPPRequest::Has(request, "fill")) {
        std::string fill = YPPRequest::Text(request, "fill");
        render_->SetFillMode(fill == "fit" ? FILL_FIT : fill == "clip" ? FILL_CLIP : FILL_STRETCH);
    }
    if (YPPRequest::Has(request, "color")) {
        Value color = YPPRequest::Get(request, "color");
        // A colour without "a" is opaque: {"r":0,"g":0,"b":0} is set as 0, 0, 0, 255.
        int a = YPPRequest::Has(color, "a") ? YPPRequest::Int(color, "a") : 255;
        render_->SetBackgroundColor(YPPRequest::Int(color, "r"), YPPRequest::Int(color, "g"),
                                    YPPRequest::Int(color, "b"), a);
    }
    answer(YPPHelper::ToJson(request), 0, "");
}

void YPPPlayback::getVideoData(const std::string& request) {
    // While hidden, OnVideoFrame drops the frames, so the renderer's picture would be out of date.
    // A hidden element therefore gets the same answer as one without a picture.
    std::string data = visible_ ? render_->Snapshot() : std::string();
    if (data.empty()) {
        answer(request, -1, "video data empty.");
        return;
    }
    Value r = Object();
    YPPHelper::SetValue(r, "errNo", 0);
    YPPHelper::SetValue(r, "errMsg", std::string());
    YPPHelper::SetValue(r, "videoData", data);
    YPPHelper::SetValue(r, "userData", YPPRequest::Get(YPPHelper::ParseJson(request), "userData"));
    onCallback(YPPHelper::ToJson(r));
}

void YPPPlayback::setVisible(const std::string& request) {
    Value r = YPPHelper::ParseJson(request);
    if (!YPPRequest::Has(r, "visible")) {
        answer(request, -1, "param error.");
        return;
    }
    // Atomic, because OnVideoFrame reads it on a core thread while this runs on the main thread.
    visible_ = YPPRequest::Bool(r, "visible");
    answer(request, 0, "");
}

void YPPPlayback::init(const std::string& request) {
    Value r = YPPHelper::ParseJson(request);
    // The page does not know the plug-in's log path, so it is added before the request goes to the
    // player.
    YPPHelper::SetValue(r, "logPath", logPath_);
    YPPPlayer::init(YPPHelper::ToJson(r));
}

void YPPPlayback::open(const std::string& text) {
    Value request = YPPHelper::ParseJson(text);
    Value userData = YPPRequest::Get(request, "userData");
    std::string file = YPPRequest::Text(request, "file");
    std::string video = YPPRequest::Text(request, "video");
    int32_t playerId = YPPRequest::Has(request, "playerId") ? YPPRequest::Int(request, "playerId") : -1;
    if (file.empty() && video.empty()) {
        answer(text, -3, "parameter error.");
        return;
    }
    // An instance keeps the player it has: on a second "open" the request's "playerId" is not used
    // for attaching.
    YPPPlayer* p = player();
    if (!p) {
        // Attaching runs without the module lock; only the assignment below takes it, because core
        // threads read player_ in GetPlayerId while routing. Until it is set, events for the new
        // player's id do not match this instance.
        p = YPPPlayer::attach(playerId, this);
        if (!p) {
            answer(text, -4, "create player failed.");
            return;
        }
        std::lock_guard<std::recursive_mutex> l(module_->lock());
        player_ = p;
    }
    Value record = Object();
    YPPHelper::SetValue(record, "userData", userData);
    // Stored before the player is asked to open, since onPrepared comes on a core thread and may
    // arrive before open returns. A record stored afterwards would miss it, and the page would get
    // no answer.
    Value previous = storeWaiting("open", record);
    if (!p->open(text)) restoreWaiting("open", previous);
}

void YPPPlayback::close(const std::string& text) {
    YPPPlayer* p = player();
    if (!p) {
        answer(text, -1, "player is null.");
        return;
    }
    // The player stays attached after closing, so a later "open" uses it again. The answer goes
    // out at once, without waiting for a core event.
    p->close(text);
    answer(text, 0, "");
}

void YPPPlayback::play(const std::string& text) {
    YPPPlayer* p = player();
    if (!p) {
        answer(text, -1, "player is null.");
        return;
    }
    Value record = Object();
    YPPHelper::SetValue(record, "userData", YPPRequest::Get(YPPHelper::ParseJson(text), "userData"));
    // Stays in the record, so it comes back to the page with the answer.
    YPPHelper::SetValue(record, "op", std::string("play"));
    Value previous = storeWaiting("play", record);
    if (!p->play(text)) restoreWaiting("play", previous);
}

void YPPPlayback::seek(const std::string& text) {
    Value request = YPPHelper::ParseJson(text);
    int32_t pos = YPPRequest::Int(request, "pos");
    YPPPlayer* p = player();
    if (!p) {
        answer(text, -1, "player is null.");
        return;
    }
    Value record = Object();
    YPPHelper::SetValue(record, "userData", YPPRequest::Get(request, "userData"));
    // The requested position is returned with the answer, next to the "packId" and "ts" that
    // onSignalSeekCompleted may add.
    YPPHelper::SetValue(record, "pos", pos);
    Value previous = storeWaiting("seek", record);
    if (!p->seek(text)) restoreWaiting("seek", previous);
}

void YPPPlayback::forward(bool (YPPPlayer::*method)(const std::string&), const std::string& text) {
    // Nothing is put in waiting_ for these methods and the player's return value is not used; the
    // one answer made here is for the case without a player.
    YPPPlayer* p = player();
    if (!p) {
        answer(text, -1, "player is null.");
        return;
    }
    (p->*method)(text);
}

// ---- Core events ----------------------------------------------------------------------------------

void YPPPlayback::postEvent(const std::string& name, Value parameters, int level) {
    // Events differ from answers in shape: they carry "callback" and "parameters" and no
    // "userData", for example {"callback":"onCompleted","parameters":{"errNo":0,"errMsg":""}}.
    Value message = Object();
    YPPHelper::SetValue(message, "callback", name);
    YPPHelper::SetValue(message, "parameters", parameters);
    std::string text = YPPHelper::ToJson(message);
    PostMessage(pp::Var(text));
    YPP_LOG(level, text, this);
}

namespace {
Value Event(int errNo, const std::string& errMsg) {
    Value p = Object();
    YPPHelper::SetValue(p, "errNo", errNo);
    YPPHelper::SetValue(p, "errMsg", errMsg);
    return p;
}
}  // namespace

void YPPPlayback::onPrepared() {
    // Marked before the answer goes out, so the state is in place when the page reacts to it.
    if (player_) player_->setOpened();
    int32_t id = GetPlayerId();
    answerWaiting("open", [id](Value& r) {
        YPPHelper::SetValue(r, "errNo", 0);
        YPPHelper::SetValue(r, "errMsg", std::string());
        YPPHelper::SetValue(r, "playerId", id);
    });
}

void YPPPlayback::onCompleted() { postEvent("onCompleted", Event(0, ""), Yalo::Common::DEBUG); }

void YPPPlayback::onInterrupted() { postEvent("onInterrupted", Event(-13, "interrupted"), Yalo::Common::ERROR); }

void YPPPlayback::onFirstVideo(int32_t cost) {
    // The first picture is what completes "play", not the return of the player's call. The answer
    // is posted ahead of the event; without a waiting "play" only the event is sent.
    answerWaiting("play", [](Value& r) {
        YPPHelper::SetValue(r, "errNo", 0);
        YPPHelper::SetValue(r, "errMsg", std::string());
    });
    Value p = Event(0, "");
    YPPHelper::SetValue(p, "cost", cost);
    postEvent("onFirstVideo", p, Yalo::Common::DEBUG);
}

void YPPPlayback::onFirstAudio(int32_t cost) {
    Value p = Event(0, "");
    YPPHelper::SetValue(p, "cost", cost);
    postEvent("onFirstAudio", p, Yalo::Common::DEBUG);
}

void YPPPlayback::onBufferStart() { postEvent("onBufferStart", Event(0, ""), Yalo::Common::DEBUG); }

void YPPPlayback::onBufferEnd(int32_t cost) {
    Value p = Event(0, "");
    YPPHelper::SetValue(p, "cost", cost);
    postEvent("onBufferEnd", p, Yalo::Common::DEBUG);
}

void YPPPlayback::onError(int32_t code, const char* message) {
    std::string text = message ? message : "";
    // With an "open" still waiting, code -1 is taken as the failure of that open: the page gets
    // its answer with errNo -7 and the core's text, and no event besides.
    if (code == -1 && waiting_.count("open")) {
        answerWaiting("open", [&text](Value& r) {
            YPPHelper::SetValue(r, "errNo", -7);
            YPPHelper::SetValue(r, "errMsg", text);
        });
        return;
    }
    postEvent("onBufferEnd", Event(code == 0 ? -8 : code, text), Yalo::Common::ERROR);
}

void YPPPlayback::OnMediaSignal(uint32_t packId, int32_t flag) {
    if (flag == 1 || !player_) return;
    // Widened through unsigned types, so a pack id above 2147483647 stays positive and can match
    // the key read from the index.
    std::string record = player_->getSignalForPackId(int64_t(uint64_t(packId)));
    if (record.empty()) return;
    Value r = YPPHelper::ParseJson(record);
    Value p = Event(0, "");
    YPPHelper::SetValue(p, "msg", YPPRequest::Text(r, "msg"));
    YPPHelper::SetValue(p, "packId", uint64_t(YPPRequest::Int64(r, "packId")));
    YPPHelper::SetValue(p, "pageId", YPPRequest::Text(r, "pageId"));
    YPPHelper::SetValue(p, "ts", uint64_t(YPPRequest::Int64(r, "ts")));
    postEvent("onMediaInfo", p, Yalo::Common::DEBUG);
}

void YPPPlayback::onSignalSeekCompleted(uint32_t packId, uint64_t ts) {
    answerWaiting("seek", [packId, ts](Value& r) {
        YPPHelper::SetValue(r, "errNo", 0);
        YPPHelper::SetValue(r, "errMsg", std::string());
        // Pack id 0 leaves both fields out, so the page sees a plain success.
        if (packId != 0) {
            YPPHelper::SetValue(r, "packId", packId);
            YPPHelper::SetValue(r, "ts", ts);
        }
    });
}

void YPPPlayback::OnVideoFrame(const uint8_t* pixels, int32_t size, int32_t width, int32_t height) {
    // Requires exactly four bytes per pixel, counted in 64 bits: a 640 x 360 frame must bring
    // 921600 bytes. The copy below and the renderer later rely on that size. Frames for a hidden
    // element are dropped before the cost of copying.
    if (!pixels || size <= 0 || int64_t(size) != int64_t(width) * height * 4 || !visible_) return;
    auto task = std::make_unique<FrameTask>();
    task->instance = pp_instance();
    task->pixels.reset(new uint8_t[size_t(size)]);
    // The main thread uses the pixels after this callback has returned, so the task needs its own
    // copy of the core's buffer.
    std::memcpy(task->pixels.get(), pixels, size_t(size));
    // Two negative sides multiply to a positive size and pass the check above (-2 x -2 x 4 is 16);
    // they become 0 here, before the renderer sees them.
    task->width = width < 0 ? 0 : width;
    task->height = height < 0 ? 0 : height;
    // From here the raw pointer owns the task until DeliverFrame wraps it again.
    pp::Module::Get()->core()->CallOnMainThread(0, pp::CompletionCallback(&DeliverFrame, task.release()), 0);
}
