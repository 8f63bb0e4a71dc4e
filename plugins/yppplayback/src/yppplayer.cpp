// The player wrapper and the process-wide player state.
#include "yppplayer.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>

#include <Poco/Dynamic/Struct.h>

#include "sysutil.h"
#include "ycommon/yconfig.h"
#include "yffmpeg/tls.h"
#include "ypp_request_value.h"
#include "yppplayback_signal.h"
#include "ypphelper.h"

namespace {

using YPPHelper::Value;

// Default service addresses handed to the core; ppapi.json may name others
// ("playback-service-url", "playback-signal-url"), and the CA file the core
// checks TLS media servers against ("playback-ca-file", else the system's store).
constexpr const char* kDefaultServiceUrl = "https://lesson.yalo.local/";
constexpr const char* kDefaultSignalUrl = "http://rtc.yalo.local/";

// The players map owns its players: attach stores what it creates and detach deletes it. The
// listeners are borrowed pointers. Both maps are keyed by the core's player id, and attach and
// detach add and drop their entries together. The mutex guards setUp and both maps, while host is
// atomic so it can be read without the mutex.
struct PlayerState {
    std::mutex mutex;  // the player mutex
    bool setUp = false;
    std::map<int32_t, YPPPlayer*> players;
    std::map<int32_t, std::vector<YPPPlayerListener*>> listeners;
    std::atomic<YPPPlayerHost*> host{nullptr};
};

// The object is never deleted, so code still running during process exit finds a valid mutex and
// maps whatever the order of static destructors.
PlayerState& State() {
    static PlayerState* state = new PlayerState;  // no thread of its own; lives with the process
    return *state;
}

// The config is looked up on each call. An entry that is present but empty counts as unset and
// gives the default.
std::string Setting(const char* key, const char* def) {
    Yalo::Common::YVar config = Yalo::Common::YConfig::Get("global").get("ppapi-config");
    std::string value = config.value(key, Yalo::Common::YVar()).toString();
    return value.empty() ? def : value;
}

// The common part of an answer. The request's userData is echoed so the page can match the answer
// to its request, and callers add their own keys to the returned value.
Value Result(const Value& request, int errNo, const std::string& errMsg) {
    Value r = Poco::DynamicStruct();
    YPPHelper::SetValue(r, "errNo", errNo);
    YPPHelper::SetValue(r, "errMsg", errMsg);
    YPPHelper::SetValue(r, "userData", YPPRequest::Get(request, "userData"));
    return r;
}

// The requesting instance must be a live instance of the module.
bool CheckModuleAndInstance(const Value& request, std::vector<YPPPlayerListener*>* listeners) {
    // On false the callers, init and release, just return, so a request that fails here gets a log
    // line but no answer. The list is filled before the id is checked, because the answer goes to
    // every listener and not just to the one that asked.
    YPPPlayerHost* host = State().host.load();
    if (!host) {
        YPP_LOG_ERROR("Module Is Empty.", nullptr);
        return false;
    }
    *listeners = host->GetListeners();
    int32_t id = YPPRequest::Int(request, "instance");
    for (YPPPlayerListener* l : *listeners)
        if (l && l->GetListenerId() == id) return true;
    YPP_LOG_ERROR("Instance Is Empty.", nullptr);
    return false;
}

pp::Instance* LogOf(YPPPlayerListener* l) { return l ? l->GetLogInstance() : nullptr; }

bool StartsWithNoCase(const std::string& s, const char* prefix) {
    for (size_t i = 0; prefix[i]; ++i)
        if (i >= s.size() || std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
    return true;
}

// Whether the page may have the player open this media: an http(s) address,
// the core's synthetic "scripted:" media, or a local file inside the allowed
// folders (as a path or a file: URL). Any other protocol is refused.
bool MediaAllowed(const std::string& url) {
    if (StartsWithNoCase(url, "http://") || StartsWithNoCase(url, "https://") || StartsWithNoCase(url, "scripted:"))
        return true;
    if (StartsWithNoCase(url, "file://")) return YPPHelper::IsPathAllowed(url.substr(7));
    if (StartsWithNoCase(url, "file:")) return YPPHelper::IsPathAllowed(url.substr(5));
    const size_t colon = url.find(':');
    const size_t slash = url.find_first_of("/\\");
    if (colon != std::string::npos && (slash == std::string::npos || colon < slash) && colon > 1)
        return false;  // another protocol (a one-letter drive name is a path)
    return YPPHelper::IsPathAllowed(url);
}

}  // namespace

// The returned config holds raw pointers into *texts, so texts must outlive it and stay unchanged
// while it is in use. Keys missing from the request leave the defaults of PlayerSdkConfig in
// place, which is why each assignment is guarded by Has.
PlayerSdkConfig BuildPlayerSdkConfig(const std::string& text, YPPSdkConfigTexts* texts) {
    Value request = YPPHelper::ParseJson(text);
    PlayerSdkConfig config;
    texts->logPath = YPPRequest::Text(request, "logPath");
    if (YPPRequest::Has(request, "logPath")) config.logPath = texts->logPath.c_str();
    Value player = YPPRequest::Get(request, "playerConfig");
    if (YPPRequest::Has(player, "maxPlayers")) config.maxPlayers = YPPRequest::Int(player, "maxPlayers");
    texts->lessonId = YPPRequest::Text(player, "lessonId");
    if (YPPRequest::Has(player, "lessonId")) config.lessonId = texts->lessonId.c_str();
    texts->uId = YPPRequest::Text(player, "uId");
    if (YPPRequest::Has(player, "uId")) config.uId = texts->uId.c_str();
    texts->appName = YPPRequest::Text(request, "appName");
    // Only the value 1 switches this on; any other value is ignored and the default stays.
    if (YPPRequest::Has(request, "useWebrtcPlayerAudio") && YPPRequest::Int(request, "useWebrtcPlayerAudio") == 1)
        config.useWebrtcPlayerAudio = 1;
    texts->serviceUrl = Setting("playback-service-url", kDefaultServiceUrl);
    texts->signalUrl = Setting("playback-signal-url", kDefaultSignalUrl);
    config.serviceUrl = texts->serviceUrl.c_str();
    config.signalUrl = texts->signalUrl.c_str();
    // Like appName, this is not a field of the config: init passes both on separately.
    texts->caFile = Setting("playback-ca-file", "");
    return config;
}

// The settings sit under the request's "option" object. A key that is absent keeps the default of
// PrepareOption, so "not given" stays distinct from false or 0.
PrepareOption BuildPrepareOption(const std::string& text) {
    PrepareOption option;
    Value o = YPPRequest::Get(YPPHelper::ParseJson(text), "option");
    if (YPPRequest::Has(o, "bLive")) option.bLive = YPPRequest::Bool(o, "bLive") ? 1 : 0;
    if (YPPRequest::Has(o, "bHardware")) option.bHardware = YPPRequest::Bool(o, "bHardware") ? 1 : 0;
    if (YPPRequest::Has(o, "startPos")) option.startPos = YPPRequest::Int(o, "startPos");
    return option;
}

void YPPPlayer::SetHost(YPPPlayerHost* host) { State().host.store(host); }

bool YPPPlayer::IsSdkSetUp() {
    std::lock_guard<std::mutex> l(State().mutex);
    return State().setUp;
}

// The answer goes to all listeners of the module. It is sent after the mutex is released, so a
// listener may call a locking method from its callback.
void YPPPlayer::init(const std::string& text) {
    YPP_LOG_INFO("YPPPlayer::init << " + text, nullptr);
    Value request = YPPHelper::ParseJson(text);
    std::vector<YPPPlayerListener*> listeners;
    int errNo = 0;
    std::string errMsg;
    {
        std::lock_guard<std::mutex> l(State().mutex);
        if (!CheckModuleAndInstance(request, &listeners)) return;
        // A repeated init while the core is set up skips this block and is answered with errNo 0.
        // After a failed set-up the flag stays false, so the next init tries again.
        if (!State().setUp) {
            // Must stay in scope until SetupPlayerSdk has returned, since config points into these
            // strings.
            YPPSdkConfigTexts texts;
            PlayerSdkConfig config = BuildPlayerSdkConfig(text, &texts);
            YPPPlayerHost* host = State().host.load();
            // The core's media opens check TLS servers against this file
            // (taken at every set-up, so a changed setting applies).
            yffmpeg::setTlsCaFile(texts.caFile);
            if (!texts.caFile.empty()) YPP_LOG_INFO("TLS CA file: " + texts.caFile, nullptr);
            int r = SetupPlayerSdk(&config, texts.appName.c_str(), host->GetEventCallback());
            if (r == 0) {
                State().setUp = true;
            } else {
                errNo = r;
                errMsg = "Init Failed.";
            }
        }
    }
    std::string result = YPPHelper::ToJson(Result(request, errNo, errMsg));
    for (YPPPlayerListener* l : listeners) l->onCallback(result);
}

// Releasing when nothing is set up is still answered with errNo 0. Unlike init, the callbacks here
// run with the mutex held, so onCallback must not directly call a method that locks it.
void YPPPlayer::release(const std::string& text) {
    YPP_LOG_INFO("YPPPlayer::release " + text, nullptr);
    Value request = YPPHelper::ParseJson(text);
    std::vector<YPPPlayerListener*> listeners;
    std::lock_guard<std::mutex> l(State().mutex);
    if (!CheckModuleAndInstance(request, &listeners)) return;
    if (State().setUp) {
        State().setUp = false;
        CleanupPlayerSdk();
    }
    std::string result = YPPHelper::ToJson(Result(request, 0, ""));
    for (YPPPlayerListener* listener : listeners) listener->onCallback(result);
}

// The counterpart of release without a request or an answer. The flag check lets it follow a
// release without cleaning up the core twice.
void YPPPlayer::shutdownSdk() {
    std::lock_guard<std::mutex> l(State().mutex);
    if (!State().setUp) return;
    State().setUp = false;
    CleanupPlayerSdk();
}

// A failure to get an id shows only as id_ == -1, which attach tests right after construction.
YPPPlayer::YPPPlayer(YPPPlayerListener* owner) : owner_(owner) { createPlayerId(); }

// attach and detach delete players while holding the player mutex, so nothing here may lock it.
// The id is released last because YP_Stop still needs it, and a player that never got one skips
// the release.
YPPPlayer::~YPPPlayer() {
    if (opened_.exchange(false)) YP_Stop(id_);
    setSignal(nullptr);
    stopped_ = true;
    if (id_ != -1) {
        YP_Release(id_);
        id_ = -1;
    }
}

// Runs under the mutex taken by attach, so it reads the host through the atomic and takes no lock.
// On either failure id_ stays -1.
void YPPPlayer::createPlayerId() {
    if (id_ != -1) return;
    YPPPlayerHost* host = State().host.load();
    if (!host) {
        YPP_LOG_ERROR("Module Is Empty.", LogOf(owner_));
        return;
    }
    int32_t id = YP_DistributePlayer();
    if (id == -1) {
        YPP_LOG_ERROR("YP_DistributePlayer Failed.", LogOf(owner_));
        return;
    }
    id_ = id;
    YP_SetExtVideoObserver(id_, host->GetVideoRenderEvent(), 0);
}

// Instances that pass the id of a known player share that player. For an unknown id a new player
// is made and stored under the id the core hands out, not under playerId. Returns null if the core
// gives no id.
YPPPlayer* YPPPlayer::attach(int32_t playerId, YPPPlayerListener* instance) {
    std::lock_guard<std::mutex> l(State().mutex);
    YPPPlayer* player = nullptr;
    auto it = State().players.find(playerId);
    if (it != State().players.end()) {
        player = it->second;
    } else {
        player = new YPPPlayer(instance);
        if (player->id_ == -1) {
            delete player;  // nothing was registered; the core has no id to release
            return nullptr;
        }
        State().players[player->id_] = player;
    }
    // For a new player the index operator creates the empty list. An instance attaching twice is
    // listed once, so a single detach removes it.
    auto& list = State().listeners[player->id_];
    if (std::find(list.begin(), list.end(), instance) == list.end()) list.push_back(instance);
    return player;
}

// Removes one instance and deletes the player when the last one leaves, so the caller must not use
// the pointer afterwards.
void YPPPlayer::detach(YPPPlayer* player, YPPPlayerListener* instance) {
    if (!player) return;
    std::lock_guard<std::mutex> l(State().mutex);
    auto it = State().listeners.find(player->id_);
    if (it != State().listeners.end()) {
        auto pos = std::find(it->second.begin(), it->second.end(), instance);
        if (pos != it->second.end()) it->second.erase(pos);
        if (!it->second.empty()) {
            // The player outlives the instance that made it: its log lines go to one still here.
            if (player->owner_ == instance) player->owner_ = it->second.front();
            return;
        }
        // Both entries are erased before the delete, because id_ is their key and the destructor
        // resets it to -1.
        State().listeners.erase(it);
    }
    State().players.erase(player->id_);
    delete player;
}

// Sends to every instance sharing the player and drops the result if none is registered. It takes
// no lock because callers such as open and pause already hold the mutex, which is not recursive.
// For the same reason onCallback must not directly call a locking method. Iterating over a copy
// keeps the loop valid if the list changes.
void YPPPlayer::postResult(const std::string& result) {
    auto it = State().listeners.find(id_);
    if (it == State().listeners.end()) return;
    std::vector<YPPPlayerListener*> list = it->second;
    for (YPPPlayerListener* l : list) l->onCallback(result);
}

// Parses the request text again to recover userData, so callers can hand over the text they
// received.
void YPPPlayer::answer(const std::string& text, int errNo, const std::string& errMsg) {
    postResult(YPPHelper::ToJson(Result(YPPHelper::ParseJson(text), errNo, errMsg)));
}

// Loaded and stored atomically because getSignal reads it without the player mutex. The returned
// shared_ptr keeps the reader alive for the caller even if open or close replaces it meanwhile.
std::shared_ptr<YPPPlaybackSignal> YPPPlayer::signal() const { return std::atomic_load(&signal_); }
void YPPPlayer::setSignal(std::shared_ptr<YPPPlaybackSignal> signal) { std::atomic_store(&signal_, std::move(signal)); }

// Takes no lock, so an event that calls it can finish while close holds the mutex and waits in
// YP_Stop.
void YPPPlayer::setOpened() { opened_ = true; }

std::string YPPPlayer::getSignalForPackId(int64_t packId) {
    std::shared_ptr<YPPPlaybackSignal> reader = signal();
    return reader ? reader->GetSignalForPackId(packId) : std::string();
}

// False means an answer has already been posted, true that none has been posted here. play, seek,
// close and the other request methods that post their own answers follow the same convention.
bool YPPPlayer::open(const std::string& text) {
    std::lock_guard<std::mutex> l(State().mutex);
    Value request = YPPHelper::ParseJson(text);
    std::string file = YPPRequest::Text(request, "file");
    std::string video = YPPRequest::Text(request, "video");
    // Tested before anything is replaced, so a second open leaves the current signal reader and
    // media untouched. It is answered with errNo 0, not as an error.
    if (opened_) {
        answer(text, 0, "Already Opened.");
        return false;
    }
    std::string signalFile, mediaUrl;
    if (!file.empty()) {
        if (!YPPHelper::IsPathAllowed(file)) {
            YPP_LOG_ERROR("path not allowed: " + file, LogOf(owner_));
            answer(text, -4, "path not allowed.");
            return false;
        }
        std::string content;
        if (!SysUtil::ReadFileAll(SysUtil::Utf8ToWide(file), content)) {
            answer(text, -4, "Read Config File Failed.");
            return false;
        }
        Value config = YPPHelper::ParseJson(content);
        // The old reader goes first, so queries arriving during the load find no data instead of
        // the previous lesson's. The new one is kept even if init fails, leaving whatever tables
        // it loaded available to getSignal.
        setSignal(nullptr);
        auto reader = std::make_shared<YPPPlaybackSignal>(config, this, owner_);
        bool loaded = reader->init();
        setSignal(reader);
        if (!loaded) {
            answer(text, -2, "Signal Data Error.");
            return false;
        }
        Value media = YPPRequest::Get(config, "media");
        signalFile = YPPRequest::Text(media, "signalFile");
        mediaUrl = YPPRequest::Text(media, "mediaUrl");
    }
    // An explicit "video" wins over the mediaUrl of the config file. The check below comes after
    // this choice so that it covers both sources; an empty address skips it and is passed to the
    // core as it is.
    if (!video.empty()) mediaUrl = video;
    if (!mediaUrl.empty() && !MediaAllowed(mediaUrl)) {
        YPP_LOG_ERROR("media not allowed: " + mediaUrl, LogOf(owner_));
        answer(text, -4, "path not allowed.");
        return false;
    }
    PrepareOption option = BuildPrepareOption(text);
    // A result of 0 does not make the player opened: opened_ is set only through setOpened.
    int r = YP_Prepare(id_, 0, mediaUrl.c_str(), signalFile.c_str(), &option);
    if (r != 0) {
        answer(text, r, "open failed.");
        return false;
    }
    return true;
}

// The first play after a close starts the media and is not answered here. Later calls resume it
// and are answered at once with op "resume".
bool YPPPlayer::play(const std::string& text) {
    std::lock_guard<std::mutex> l(State().mutex);
    if (stopped_) {
        stopped_ = false;
        YP_Play(id_);
        return true;
    }
    YP_Resume(id_);
    Value r = Result(YPPHelper::ParseJson(text), 0, "");
    YPPHelper::SetValue(r, "op", std::string("resume"));
    postResult(YPPHelper::ToJson(r));
    return false;
}

// Leaves stopped_ alone, so the next play resumes instead of starting over.
bool YPPPlayer::pause(const std::string& text) {
    std::lock_guard<std::mutex> l(State().mutex);
    YP_Pause(id_);
    answer(text, 0, "");
    return false;
}

bool YPPPlayer::seek(const std::string& text) {
    std::lock_guard<std::mutex> l(State().mutex);
    Value request = YPPHelper::ParseJson(text);
    // msPos takes precedence when both keys are given. With neither key nothing is sent to the
    // core, yet the method still returns true.
    if (YPPRequest::Has(request, "msPos")) YP_SeekToEx(id_, YPPRequest::Int64(request, "msPos"), 1);
    else if (YPPRequest::Has(request, "pos")) YP_SeekTo(id_, YPPRequest::Int(request, "pos"));
    return true;
}

bool YPPPlayer::mute(const std::string& text) {
    Value request = YPPHelper::ParseJson(text);
    bool mute = YPPRequest::Bool(request, "bMute");
    YP_Mute(id_, mute);
    Value r = Result(request, 0, "");
    YPPHelper::SetValue(r, "bMute", mute);
    postResult(YPPHelper::ToJson(r));
    return false;
}

// Sets the speed if the request names one, otherwise reads the current one. Both cases answer
// under the same key.
bool YPPPlayer::speed(const std::string& text) {
    std::lock_guard<std::mutex> l(State().mutex);
    Value request = YPPHelper::ParseJson(text);
    double speed;
    if (YPPRequest::Has(request, "speed")) {
        // Narrowed to float first, so the answer carries the value the core was given: a request
        // for 1.1 is answered with about 1.10000002.
        speed = static_cast<float>(YPPRequest::Float(request, "speed"));
        YP_SetPlaySpeed(id_, static_cast<float>(speed));
    } else {
        speed = YP_GetPlaySpeed(id_);
    }
    Value r = Result(request, 0, "");
    YPPHelper::SetValue(r, "speed", speed);
    postResult(YPPHelper::ToJson(r));
    return false;
}

namespace {
// One integer read from the core, answered under the given key.
bool AnswerInt(YPPPlayer* player, const std::string& text, const char* key, int value) {
    Value r = Result(YPPHelper::ParseJson(text), 0, "");
    YPPHelper::SetValue(r, key, value);
    player->postResult(YPPHelper::ToJson(r));
    // Returned so that callers can pass it straight on as "already answered". They must hold the
    // player mutex, since postResult does not take it.
    return false;
}
}  // namespace

bool YPPPlayer::getCurrentPos(const std::string& text) {
    std::lock_guard<std::mutex> l(State().mutex);
    return AnswerInt(this, text, "pos", YP_GetCurrentPosition(id_));
}

bool YPPPlayer::status(const std::string& text) {
    std::lock_guard<std::mutex> l(State().mutex);
    return AnswerInt(this, text, "status", YP_GetStatus(id_));
}

// The three values are read under one lock, so no open or close can fall between them and mix two
// media.
bool YPPPlayer::getMediaInfo(const std::string& text) {
    std::lock_guard<std::mutex> l(State().mutex);
    int duration = YP_GetDuration(id_);
    int width = YP_GetVideoWidth(id_);
    int height = YP_GetVideoHeight(id_);
    Value r = Result(YPPHelper::ParseJson(text), 0, "");
    YPPHelper::SetValue(r, "duration", duration);
    YPPHelper::SetValue(r, "width", width);
    YPPHelper::SetValue(r, "height", height);
    postResult(YPPHelper::ToJson(r));
    return false;
}

bool YPPPlayer::volume(const std::string& text) {
    std::lock_guard<std::mutex> l(State().mutex);
    Value request = YPPHelper::ParseJson(text);
    // Unlike speed, a missing key is an error here and not a way to read the current value. The
    // answer repeats the requested value; it is not read back from the core.
    if (!YPPRequest::Has(request, "value")) {
        answer(text, -1, "param error.");
        return false;
    }
    int value = YPPRequest::Int(request, "value");
    YP_SetVol(id_, value);
    return AnswerInt(this, text, "value", value);
}

bool YPPPlayer::audioEnergy(const std::string& text) {
    std::lock_guard<std::mutex> l(State().mutex);
    Value request = YPPHelper::ParseJson(text);
    if (!YPPRequest::Has(request, "energy")) {
        answer(text, -1, "param energy not exist.");
        return false;
    }
    // The same float goes to the core and, widened again, into the answer, so both hold an
    // identical value.
    float energy = static_cast<float>(YPPRequest::Float(request, "energy"));
    YP_SetAudioEnergy(id_, energy);
    Value r = Result(request, 0, "");
    YPPHelper::SetValue(r, "energy", static_cast<double>(energy));
    postResult(YPPHelper::ToJson(r));
    return false;
}

bool YPPPlayer::close(const std::string&) {
    std::lock_guard<std::mutex> l(State().mutex);
    // Stopped also while the core is still preparing: its prepared event could otherwise
    // mark the closed player opened. Once YP_Stop returns no event of the player is running.
    YP_Stop(id_);
    // Cleared only after YP_Stop, since an event finishing before that could still set it. With
    // stopped_ set below, the next play calls YP_Play instead of YP_Resume.
    opened_ = false;
    setSignal(nullptr);
    stopped_ = true;
    return true;
}

// Works on its own reference to the reader, so a close during a query does not free it. A single
// record is answered here; the other modes let the reader post its chunks through the player, and
// only failures are answered here.
bool YPPPlayer::getSignal(const std::string& text) {
    Value request = YPPHelper::ParseJson(text);
    // Turned back into JSON text because the reader's queries take it as a string, while Result
    // picks it from the request itself.
    std::string userData = YPPHelper::ToJson(YPPRequest::Get(request, "userData"));
    std::string mode = YPPRequest::Text(request, "mode");
    std::shared_ptr<YPPPlaybackSignal> reader = signal();
    if (!reader) {
        answer(text, -1, "has not signal data.");
        return false;
    }
    if (mode == "pack-id") {
        int64_t packId = YPPRequest::Int(request, "packId");
        std::string record = reader->GetSignalForPackId(packId);
        if (record.empty()) {
            answer(text, -2, "get signal failed.");
            return false;
        }
        Value r = Result(request, 0, "");
        // The single record is wrapped in a list and marked done, as one complete answer.
        YPPHelper::SetValue(r, "signals", std::vector<Value>{YPPHelper::ParseJson(record)});
        YPPHelper::SetValue(r, "done", true);
        postResult(YPPHelper::ToJson(r));
    } else if (mode == "in-page-before-pack-id") {
        int64_t packId = YPPRequest::Int64(request, "packId");
        // The page is derived from the pack id, so the request need not name it. An unknown pack
        // gives an empty page, which skips the query and is answered as a failure.
        std::string page = reader->GetPageIdForPackId(packId);
        if (page.empty() ||
            !reader->GetSignalForPackIdInPage(page, packId, YPPRequest::Int64(request, "maxCount"), userData))
            answer(text, -2, "get signal failed.");
    } else if (mode == "signal-no-section") {
        if (!reader->GetSignalForSigNo(YPPRequest::Int64(request, "beginSigNo"), YPPRequest::Int64(request, "endSigNo"),
                                       YPPRequest::Int64(request, "maxCount"), userData))
            answer(text, -2, "get signal failed.");
    } else if (mode == "signal-no-array") {
        // The array is handed over as JSON text, the form this overload accepts.
        std::string list = YPPHelper::ToJson(YPPRequest::Get(request, "sigNoList"));
        if (!reader->GetSignalForSigNo(list, YPPRequest::Int64(request, "maxCount"), userData))
            answer(text, -2, "get signal failed.");
    } else {
        // Also reached when the request has no mode at all.
        answer(text, -1, "unknow mode.");
    }
    return false;
}
