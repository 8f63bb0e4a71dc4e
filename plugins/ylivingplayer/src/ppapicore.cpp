// The live player plug-in's module: the factory that preloads the media libraries and
// starts the foundation, the entry object's life, and the core's events routed to the
// living instances.
#include "ppapicore.h"

#include <dlfcn.h>

#include <memory>

#include "sysutil.h"
#include "vazozizoziza.h"
#include "yhttpdns.h"
#include "ynetworkcore.h"
#include "ypphelper.h"

namespace {

// Logs for code that has no player instance, hence the null third argument. The line number is
// this helper's own for every caller, so the function text is what tells one caller's entries from
// another's.
void LogAs(int level, const std::string& message, const std::string& function) {
    YPPHelper::WriteLog(level, message, nullptr, __FILE__, function, __LINE__);
}

// The URL check's answer, kept until the next check (the core reads it after the call).
std::string& CheckedUrl() {
    // Allocated once and never freed, so the text outlives static destruction at process exit.
    static auto* text = new std::string();
    return *text;
}

// The libraries the player needs, preloaded from the plug-in's own folder. FFmpeg and
// PortAudio are linked normally here, so their entries are skipped.
const char* const kPreload[] = {"libyrtc.so", "libyalo_player_core.so", "libyalo_player.so"};

// Loads in array order with RTLD_GLOBAL, so a library can resolve symbols from those listed before
// it; RTLD_NOW binds its symbols at load rather than at the first call.
void PreloadLibraries() {
    std::string folder = SysUtil::GetModuleDirectoryA();
    // An empty folder gets no slash: the bare name then goes to dlopen, which looks on the
    // loader's search path.
    if (!folder.empty() && folder.back() != '/' && folder.back() != '\\') folder += '/';
    for (const char* name : kPreload) {
        std::string path = folder + name;
        // A library that is not there is skipped; the handle stays open for the process.
        (void)dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
    }
}

}  // namespace

Module::Module() {
    LogAs(Yalo::Common::DEBUG, "module init", "Module::Module");
    m_lock = new std::recursive_mutex();
    m_sdk = yalo_player::YALOLiveStreamInterfaceCreate(&Module::PlayerSDKLog);
}

// Instances still alive are detached first. With their module pointer null, their own destructors
// later skip ReleaseSDK and so never reach into this deleted object. The lock is deleted last,
// after everything that uses it.
Module::~Module() {
    m_lock->lock();
    if (!m_players.empty()) {
        LogAs(Yalo::Common::WARN, "~Module() buf players is not null", "Module::~Module");
        for (YALOVazoziZoziza* player : m_players) player->DetachModule();
    }
    if (auto adapter = yhttpdns::GetCloudAdapter()) adapter->Stop();
    m_lock->unlock();
    ynetworkcore::Uninitialize();
    yalo_player::YALOLiveStreamInterfaceDestory(&m_sdk);
    delete m_lock;
    m_lock = nullptr;
}

// The set only records the pointer so that events can find the instance; RemoveInstance erases it
// again without deleting anything.
pp::Instance* Module::CreateInstance(PP_Instance instance) {
    auto* player = new YALOVazoziZoziza(instance, this);
    std::lock_guard<std::recursive_mutex> l(*m_lock);
    m_players.insert(player);
    return player;
}

yalo_player::IYALOLiveStreamSDKInterface* Module::GetSDK() {
    if (!m_sdk) m_sdk = yalo_player::YALOLiveStreamInterfaceCreate(&Module::PlayerSDKLog);
    return m_sdk;
}

// Called from the instance's destructor while that holds its m_cs, so the module lock in
// RemoveInstance is taken inside m_cs.
void Module::ReleaseSDK(YALOVazoziZoziza* instance) {
    LogAs(Yalo::Common::DEBUG, "release the entry object", "Module::ReleaseSDK");
    yalo_player::YALOLiveStreamInterfaceDestory(&m_sdk);
    RemoveInstance(instance);
}

void Module::RemoveInstance(YALOVazoziZoziza* instance) {
    std::lock_guard<std::recursive_mutex> l(*m_lock);
    m_players.erase(instance);
}

// The context is compared as a pointer and not dereferenced, so one whose instance has already
// been removed just gives null. While the lock is held, a dying instance waits in RemoveInstance,
// which keeps its members in place for the event being handled.
YALOVazoziZoziza* Module::LockInstance(void* context) {
    m_lock->lock();
    // This cast is valid only for a void* made from a YALOVazoziZoziza*. One made from a base
    // class pointer could hold another address and would not be found.
    auto* wanted = static_cast<YALOVazoziZoziza*>(context);
    return m_players.count(wanted) ? wanted : nullptr;
}

void Module::UnlockInstances() { m_lock->unlock(); }

// Levels 0 to 2 log as debug, 3 as warning and 4 as error. Another value logs as debug with its
// number in the text: level 7 gives "PlayerLog 7 content: ...". Null text counts as empty.
void Module::PlayerSDKLog(yalo_player::YALO_LOG_LEVEL level, const char* text) {
    const std::string body = std::string(" content: ") + (text ? text : "");
    const int value = static_cast<int>(level);
    if (value >= 0 && value <= 2) LogAs(Yalo::Common::DEBUG, "PlayerLog" + body, "Module::PlayerSDKLog");
    else if (value == 3) LogAs(Yalo::Common::WARN, "PlayerLog" + body, "Module::PlayerSDKLog");
    else if (value == 4) LogAs(Yalo::Common::ERROR, "PlayerLog" + body, "Module::PlayerSDKLog");
    else LogAs(Yalo::Common::DEBUG, "PlayerLog " + std::to_string(value) + body, "Module::PlayerSDKLog");
}

// Runs fn on the core's calling thread under the module lock, so a slow handler holds up the
// events of all instances. The lock is recursive, so a handler may enter the module again on the
// same thread. The event name serves the log only.
template <typename Fn>
void Module::Forward(void* context, const char* event, Fn fn) {
    const std::string function = std::string("Module::") + event;
    LogAs(Yalo::Common::DEBUG, "enter", function);
    YALOVazoziZoziza* player = LockInstance(context);
    if (player) fn(player);
    else LogAs(Yalo::Common::ERROR, "old version will crash!~_~", function);
    UnlockInstances();
    LogAs(Yalo::Common::DEBUG, "leave", function);
}

void Module::OnPlayerStart(void* c, unsigned int t) {
    Forward(c, "OnPlayerStart", [&](YALOVazoziZoziza* p) { p->OnPlayerStart(c, t); });
}
void Module::OnPlayerConnected(void* c, int v) {
    Forward(c, "OnPlayerConnected", [&](YALOVazoziZoziza* p) { p->OnPlayerConnected(c, v); });
}
void Module::OnPlayerConnectFailed(void* c, int a, int b) {
    Forward(c, "OnPlayerConnectFailed", [&](YALOVazoziZoziza* p) { p->OnPlayerConnectFailed(c, a, b); });
}
void Module::OnPlayerDisconnect(void* c, int v) {
    Forward(c, "OnPlayerDisconnect", [&](YALOVazoziZoziza* p) { p->OnPlayerDisconnect(c, v); });
}
void Module::OnPlayerMaxDulationTime(void* c, int v) {
    Forward(c, "OnPlayerMaxDulationTime", [&](YALOVazoziZoziza* p) { p->OnPlayerMaxDulationTime(c, v); });
}
void Module::OnPlayerDulation(void* c, int v) {
    Forward(c, "OnPlayerDulation", [&](YALOVazoziZoziza* p) { p->OnPlayerDulation(c, v); });
}
void Module::OnPlayerPause(void* c) {
    Forward(c, "OnPlayerPause", [&](YALOVazoziZoziza* p) { p->OnPlayerPause(c); });
}
void Module::OnPlayerResume(void* c) {
    Forward(c, "OnPlayerResume", [&](YALOVazoziZoziza* p) { p->OnPlayerResume(c); });
}
void Module::OnPlayerStop(void* c, int v) {
    Forward(c, "OnPlayerStop", [&](YALOVazoziZoziza* p) { p->OnPlayerStop(c, v); });
}
void Module::OnPlayerVolumn(void* c, int v) {
    Forward(c, "OnPlayerVolumn", [&](YALOVazoziZoziza* p) { p->OnPlayerVolumn(c, v); });
}
void Module::OnError(void* c, int v) {
    Forward(c, "OnError", [&](YALOVazoziZoziza* p) { p->OnError(c, v); });
}
void Module::OnWarning(void* c, int v) {
    Forward(c, "OnWarning", [&](YALOVazoziZoziza* p) { p->OnWarning(c, v); });
}
void Module::OnBuffering(void* c) {
    Forward(c, "OnBuffering", [&](YALOVazoziZoziza* p) { p->OnBuffering(c); });
}
void Module::OnCompleted(void* c, int v) {
    Forward(c, "OnCompleted", [&](YALOVazoziZoziza* p) { p->OnCompleted(c, v); });
}
// The text pointer is used before Forward returns, so it need only stay valid for the length of
// this call.
void Module::OnAudioUnfluency(void* c, const char* t) {
    Forward(c, "OnAudioUnfluency", [&](YALOVazoziZoziza* p) { p->OnAudioUnfluency(c, t); });
}
void Module::OnVideoUnfluency(void* c, const char* t) {
    Forward(c, "OnVideoUnfluency", [&](YALOVazoziZoziza* p) { p->OnVideoUnfluency(c, t); });
}
void Module::OnStreamUnixTime(void* c, unsigned int t) {
    Forward(c, "OnStreamUnixTime", [&](YALOVazoziZoziza* p) { p->OnStreamUnixTime(c, t); });
}
// Dropped without a lookup or a log entry.
void Module::OnReservedEvent(void*, int) {}
void Module::OnMicConnected(void* c, const char* r, const char* u, int f) {
    Forward(c, "OnMicConnected", [&](YALOVazoziZoziza* p) { p->OnMicConnected(c, r, u, f); });
}
void Module::OnMicDisConnected(void* c, const char* r, const char* u) {
    Forward(c, "OnMicDisConnected", [&](YALOVazoziZoziza* p) { p->OnMicDisConnected(c, r, u); });
}
void Module::OnMicFailed(void* c, int code, const char* m) {
    Forward(c, "OnMicFailed", [&](YALOVazoziZoziza* p) { p->OnMicFailed(c, code, m); });
}
void Module::OnMicTrace(void* c, int code, const char* m) {
    Forward(c, "OnMicTrace", [&](YALOVazoziZoziza* p) { p->OnMicTrace(c, code, m); });
}
void Module::OnUpdateSdpSuccess(void* c) {
    Forward(c, "OnUpdateSdpSuccess", [&](YALOVazoziZoziza* p) { p->OnUpdateSdpSuccess(c); });
}

// Uses its own mutex, not m_lock, so a check need not wait for an event handler in progress. Null
// counts as an empty address, and without an adapter the address comes back unchanged. Both
// addresses are logged without their query.
const char* Module::OnCheckUrl(const char* url) {
    std::lock_guard<std::mutex> l(m_urlMutex);
    const std::string in = url ? url : "";
    auto adapter = yhttpdns::GetCloudAdapter();
    CheckedUrl() = adapter ? adapter->CheckUrl(in) : in;
    LogAs(Yalo::Common::DEBUG, UrlForLog(in) + "==>" + UrlForLog(CheckedUrl()), "Module::OnCheckUrl");
    return CheckedUrl().c_str();
}

namespace pp {
// The order matters: the log is set up before the adapter's callback and the Module constructor,
// which both write to it.
Module* CreateModule() {
    PreloadLibraries();
    YPPHelper::LoadConfig("ylivingplayer");
    YPPHelper::SetupCrashReport();
    YPPHelper::InitLog();
    if (auto adapter = yhttpdns::GetCloudAdapter()) {
        adapter->SetLogCallback([](yhttpdns::LogLevel level, const std::string& text) {
            // A level other than these three maps to -1 and its text is dropped.
            int mapped = level == yhttpdns::kLogInfo ? Yalo::Common::INFO
                         : level == yhttpdns::kLogWarn ? Yalo::Common::WARN
                         : level == yhttpdns::kLogError ? Yalo::Common::ERROR
                                                        : -1;
            if (mapped >= 0) YPPHelper::WriteLog(mapped, text, nullptr, __FILE__, "Module::HttpDnsLog", __LINE__);
        });
        // Started after the callback is set, so messages from the start-up reach the log too.
        adapter->Start();
    }
    // The leading :: is needed, since inside this namespace Module means pp::Module.
    return new ::Module();
}
}  // namespace pp
