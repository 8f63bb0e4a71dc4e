// The live player instance: construction and destruction, the page request dispatch and
// reply, the page commands and the player core's events as page messages.
#include "vazozizoziza.h"

#include <exception>
#include <type_traits>

#include <Poco/Exception.h>
#include <Poco/URI.h>
#include <nlohmann/json.hpp>

#include "platform_os/text.h"
#include "player_settings.h"
#include "ppapicore.h"
#include "sysutil.h"
#include "ximage.h"
#include "yalo_player_interface.h"
#include "ypepper/gles2.h"
#include "yipc_channel.h"
#include "ypphelper.h"

using nlohmann::json;
using yalo_player_interface::IYALOPlayerInterface;

namespace {

// Answered by start_mic and leave_room when one of their required ids is empty.
constexpr int kCodeLinkMicId = -63514;
constexpr int kCodeNoMethod = -63515;
// Answered by set_mode when this instance has no entry in the role map.
constexpr int kCodeBadPointer = -63516;
// Shared by an empty stream address, one that cannot be parsed and an empty snapshot path; the
// message text tells them apart.
constexpr int kCodeEmptyText = -63520;
// Covers every snapshot failure except the empty path; the log entry names the step that failed.
constexpr int kCodeSnapshot = -63530;
// The player core could not be reached. SetTargetDelay also answers it when the core turns the
// values down.
constexpr int kCodeNoModule = -65533;
// Counted in UTF-16 units, not bytes: a path of 100 Chinese characters is 300 bytes in UTF-8 but
// 100 units, so it passes.
constexpr size_t kMaxPathUnits = 259;

// The failure texts are UTF-16 and become UTF-8 in MessageReturn, just before they go into the
// JSON reply.
const char16_t kStartFailed[] = u"直播播放失败";
const char16_t kStopFailed[] = u"停止播放失败,具体请见code含义";
const char16_t kVolumeFailed[] = u"设置音量失败,具体请见code含义";
const char16_t kDelayFailed[] = u"设置目标延时时间失败，具体见code含义";
const char16_t kStartMicFailed[] = u"开始连麦失败，具体见code含义";
const char16_t kLeaveFailed[] = u"离开连麦房间失败，具体见code含义";
const char16_t kMuteFailed[] = u"连麦静音失败,具体请见code含义";
const char16_t kCloseFailed[] = u"关闭连麦失败,具体请见code含义";

// UTF-16 units of a UTF-8 text (a four-byte sequence takes two).
size_t Utf16Units(const std::string& utf8) {
    size_t units = 0;
    for (unsigned char c : utf8) {
        // Continuation bytes (10xxxxxx) are skipped, so only the lead byte of each character
        // counts. "a" is 1 unit, a Chinese character with lead byte 0xE7 is 1, and an emoji with
        // lead byte 0xF0 is 2: together 4 units from 8 bytes.
        if ((c & 0xC0) == 0x80) continue;
        units += (c >= 0xF0) ? 2 : 1;
    }
    return units;
}

// Indents by two and keeps non-ASCII text as UTF-8. Bytes that are not valid UTF-8, as a core
// message might hold, become the replacement character; the default handler would throw instead.
std::string Dump(const json& j) { return j.dump(2, ' ', false, json::error_handler_t::replace); }

// Building a std::string from a null pointer is undefined, so the core's optional texts pass
// through here first.
const char* Text(const char* t) { return t ? t : ""; }

}  // namespace

// ---- Parameters -------------------------------------------------------------------------------
// A request's "parameters": each key read only when it has the wanted type.
struct YALOVazoziZoziza::Params {
    // Anything but a dictionary counts as an empty one, so every read leaves its target as it was
    // and the commands run on their defaults.
    explicit Params(const pp::Var& var) : dict(var.is_dictionary() ? pp::VarDictionary(var) : pp::VarDictionary()) {}
    // The target changes only on a match, so its value before the call is the default. The same
    // goes for the two readers below.
    void text(const char* key, std::string& target) const {
        pp::Var v = dict.Get(pp::Var(key));
        if (v.is_string()) target = v.AsString();
    }
    // A number that arrives as a double, such as 0.5, is not an int and leaves the default in
    // place.
    void integer(const char* key, int32_t& target) const {
        pp::Var v = dict.Get(pp::Var(key));
        if (v.is_int()) target = v.AsInt();
    }
    void boolean(const char* key, bool& target) const {
        pp::Var v = dict.Get(pp::Var(key));
        if (v.is_bool()) target = v.AsBool();
    }
    pp::VarDictionary dict;
};

// ---- Role map ----------------------------------------------------------------------------------
std::recursive_mutex& PlayerRoleMap::lock() {
    // Made on first use and never deleted, so instances destroyed late in process exit can still
    // lock it. It is recursive because a holder may call code that takes it again.
    static auto* m = new std::recursive_mutex();
    return *m;
}
// One map for all instances in the process; hold lock() for as long as the reference or an
// iterator from it is in use.
std::map<YALOVazoziZoziza*, ViewRole>& PlayerRoleMap::map() {
    static auto* m = new std::map<YALOVazoziZoziza*, ViewRole>();
    return *m;
}

// ---- Life ----------------------------------------------------------------------------------------
YALOVazoziZoziza::YALOVazoziZoziza(PP_Instance instance, ILivingModule* module)
    : pp::Instance(instance), pp::Graphics3DClient(this), m_module(module), m_callbackFactory(this) {
    PlayerSettings::instance();
    // Assumes GL works; either check below sets it back to 0. The instance is built in both cases.
    m_glMode = 1;
    pp::Module* ppModule = pp::Module::Get();
    if (!ppModule || !glInitializePPAPI(ppModule->get_browser_interface())) {
        LogToConsole(PP_LOGLEVEL_ERROR, pp::Var("Unable to initialize GL PPAPI!"));
        m_glMode = 0;
    } else {
        // Name and value pairs closed by the NONE entry: 8 bits for each colour, no alpha, depth
        // or stencil, 960 by 720.
        const int32_t attributes[] = {PP_GRAPHICS3DATTRIB_ALPHA_SIZE, 0, PP_GRAPHICS3DATTRIB_BLUE_SIZE, 8,
                                      PP_GRAPHICS3DATTRIB_GREEN_SIZE, 8, PP_GRAPHICS3DATTRIB_RED_SIZE, 8,
                                      PP_GRAPHICS3DATTRIB_DEPTH_SIZE, 0, PP_GRAPHICS3DATTRIB_STENCIL_SIZE, 0,
                                      PP_GRAPHICS3DATTRIB_SAMPLES, 0, PP_GRAPHICS3DATTRIB_SAMPLE_BUFFERS, 0,
                                      PP_GRAPHICS3DATTRIB_WIDTH, 960, PP_GRAPHICS3DATTRIB_HEIGHT, 720,
                                      PP_GRAPHICS3DATTRIB_NONE};
        // A trial context that lives only to the end of this block; it shows whether one can be
        // made with these attributes.
        pp::Graphics3D probe(this, attributes);
        if (probe.is_null()) m_glMode = 0;
    }
    // Must exist before the instance enters the role map: from then on a restart can find the
    // instance there and lock m_cs.
    m_cs = new std::recursive_mutex();
    YPP_LOG_DEBUG("renderId: " + std::to_string(m_glMode), this);
    std::lock_guard<std::recursive_mutex> l(PlayerRoleMap::lock());
    PlayerRoleMap::map()[this] = kRoleUnassigned;
    // Set last, since OnError takes m_cs only when this is true.
    m_alive = true;
}

// Goes from the outside in: the player stops, the module lets go, the head channel closes, the
// role entry goes, and only then is m_cs deleted. A restart that still finds the entry can
// therefore rely on m_cs.
YALOVazoziZoziza::~YALOVazoziZoziza() {
    YPP_LOG_DEBUG("enter", this);
    m_cs->lock();
    m_alive = false;
    if (m_module) {
        // Stopped before ReleaseSDK, because the player belongs to the entry object which that
        // call destroys.
        if (IYALOPlayerInterface* p = player()) p->Stop();
        m_module->ReleaseSDK(this);
    } else {
        YPP_LOG_WARN("m_module is null", this);
    }
    m_cs->unlock();
    // The channel's reader thread no longer calls this instance after this.
    HeadChannel::Stop(HeadChannelName(), 5000);
    HeadChannel::Close(HeadChannelName());
    {
        std::lock_guard<std::recursive_mutex> l(PlayerRoleMap::lock());
        auto it = PlayerRoleMap::map().find(this);
        if (it != PlayerRoleMap::map().end()) PlayerRoleMap::map().erase(it);
        else YPP_LOG_WARN("player not found", this);
        m_alive = false;
    }
    delete m_cs;
    m_cs = nullptr;
    {
        std::lock_guard<std::mutex> l(m_frameMutex);
        // Swapping with an empty vector gives the memory back; clear() would keep the capacity.
        std::vector<uint8_t>().swap(m_frameBuf);
        std::vector<uint8_t>().swap(m_headBuf);
    }
    YPP_LOG_DEBUG("leave", this);
}

// Called by the module's destructor. It waits on m_cs for a command in progress; from then on
// player() gives null and the commands that need the core answer -65533.
void YALOVazoziZoziza::DetachModule() {
    std::lock_guard<std::recursive_mutex> l(*m_cs);
    m_module = nullptr;
}

bool YALOVazoziZoziza::Init(uint32_t, const char*[], const char*[]) {
    RequestInputEvents(3);
    return true;
}

// Call with m_cs held, as WithCore, reStartplay and the destructor do: DetachModule can clear
// m_module from outside. GetSDK may make a new entry object on the way.
IYALOPlayerInterface* YALOVazoziZoziza::player() {
    if (!m_module) return nullptr;
    yalo_player::IYALOLiveStreamSDKInterface* sdk = m_module->GetSDK();
    return sdk ? sdk->getPlayer() : nullptr;
}

// Runs call on the player core with m_cs held throughout, so neither DetachModule nor the
// destructor can get in between. A call that returns nothing counts as success and gives 0;
// otherwise its own result is the code. A missing module, entry object or player gives -65533 and
// call is not run.
template <class Call>
int YALOVazoziZoziza::WithCore(Call&& call) {
    std::lock_guard<std::recursive_mutex> l(*m_cs);
    IYALOPlayerInterface* core = player();
    if (!core) {
        YPP_LOG_WARN("module is null", this);
        return kCodeNoModule;
    }
    if constexpr (std::is_void_v<decltype(call(core))>) {
        call(core);
        return 0;
    } else {
        return call(core);
    }
}

// Replies to the current request: code 0 goes out with an empty message, any other code with the
// given failure text and an error in the log.
void YALOVazoziZoziza::AnswerCode(int code, const char16_t* failed) {
    if (code != 0) YPP_LOG_ERROR("failed:" + std::to_string(code), this);
    MessageReturn(code, code ? failed : u"");
}

// ---- Requests and replies ---------------------------------------------------------------------
void YALOVazoziZoziza::HandleMessage(const pp::Var& message) {
    YPP_LOG_DEBUG("enter", this);
    std::string module, method;
    pp::Var parameters;
    // Cleared first, so that a request without a callback is not answered under the name of the
    // one before it.
    m_callback.clear();
    if (message.is_dictionary()) {
        pp::VarDictionary dict(message);
        // The module name is only logged; the method name alone picks the handler.
        module = dict.Get(pp::Var("module")).AsString();
        method = dict.Get(pp::Var("method")).AsString();
        parameters = dict.Get(pp::Var("parameters"));
        pp::Var callback = dict.Get(pp::Var("callback"));
        if (callback.is_string()) m_callback = callback.AsString();
    }
    YPP_LOG_DEBUG("module:" + module + " method:" + method, this);
    // Names match exactly, including case. mute_mic and setMute are different commands: the first
    // calls the core's MuteMic with the key "mute", the second SetMute with the key "setMute".
    static const std::pair<const char*, Handler> kTable[] = {
        {"start_player", &YALOVazoziZoziza::StartPlayer},
        {"stop_player", &YALOVazoziZoziza::StopPlayer},
        {"set_volumn", &YALOVazoziZoziza::SetVolumn},
        {"get_volumn", &YALOVazoziZoziza::GetVolumn},
        {"set_mode", &YALOVazoziZoziza::SetMode},
        {"snipping", &YALOVazoziZoziza::Snipping},
        {"get_player_utcTime", &YALOVazoziZoziza::GetPlayerUtcTime},
        {"start_mic", &YALOVazoziZoziza::StartMic},
        {"leave_room", &YALOVazoziZoziza::LeaveRoom},
        {"mute_mic", &YALOVazoziZoziza::MuteMic},
        {"close", &YALOVazoziZoziza::CloseMic},
        {"updateSdp", &YALOVazoziZoziza::UpdateSdp},
        {"SetTargetDelay", &YALOVazoziZoziza::SetTargetDelay},
        {"setMute", &YALOVazoziZoziza::setMute},
    };
    Handler handler = nullptr;
    for (const auto& entry : kTable)
        if (method == entry.first) {
            handler = entry.second;
            break;
        }
    if (handler) {
        (this->*handler)(parameters);
    } else {
        // Also the answer to a message that is no dictionary, since its method name stays empty.
        MessageReturn(kCodeNoMethod, u"method is not support");
        YPP_LOG_ERROR("method not found:" + method, this);
    }
    YPP_LOG_DEBUG("leave", this);
}

// Answers under m_callback, the name the latest request gave. Handlers reply within HandleMessage;
// a restart, which runs later, replies under whatever name is stored by then.
void YALOVazoziZoziza::MessageReturn(int code, const std::u16string& msg) {
    YPP_LOG_DEBUG("enter", this);
    json reply = {{"callback", m_callback}, {"parameters", {{"code", code}, {"msg", Utf16ToUtf8(msg)}}}};
    std::string text = Dump(reply);
    YPP_LOG_DEBUG(text, this);
    PostText(text);
    YPP_LOG_DEBUG("leave", this);
}

void YALOVazoziZoziza::PostText(const std::string& text) { PostMessage(pp::Var(text)); }

// Sends a message with the fixed callback "event", by which the page tells events from replies.
// The type and the extra fields go under "parameters". The log entries carry the event's function
// name instead of this method's.
void YALOVazoziZoziza::PostEvent(const std::string& type, bool liveevent, const std::string& function,
                                 const std::vector<std::pair<std::string, std::string>>& textFields,
                                 const std::vector<std::pair<std::string, int64_t>>& numberFields,
                                 bool logEnterLeave) {
    auto log = [&](const std::string& line) {
        YPPHelper::WriteLog(Yalo::Common::DEBUG, line, this, __FILE__, "YALOVazoziZoziza::" + function, __LINE__);
    };
    if (logEnterLeave) log("enter");
    json parameters = {{"type", type}};
    for (const auto& f : textFields) parameters[f.first] = f.second;
    // Written after the text fields, so a number replaces a text of the same name.
    for (const auto& f : numberFields) parameters[f.first] = f.second;
    json message = {{"callback", "event"}, {"parameters", parameters}};
    // The flag is the text "true", not a JSON boolean, and is left out altogether for other
    // events.
    if (liveevent) message["liveevent"] = "true";
    std::string text = Dump(message);
    log(text);
    PostText(text);
    if (logEnterLeave) log("leave");
}

// ---- Report helpers ---------------------------------------------------------------------------
void YALOVazoziZoziza::dotPoint(int action, int cost, const std::string& extra) {
    std::string pullIp;
    {
        // Held for the copy only, so the system queries below do not keep getHostIP waiting.
        std::lock_guard<std::mutex> l(m_pullIpMutex);
        pullIp = m_pullIp;
    }
    json data = {{"action", action}, {"network", SysUtil::GetNetworkType()}, {"pullIp", pullIp},
                 {"device", SysUtil::GetOsProductName()}};
    // -1 stands for "no cost", and the key is then left out.
    if (cost != -1) data["cost"] = cost;
    // extData is text in every case. Text that mentions createTime goes in as it is; other text is
    // wrapped, so "buffering time :120" becomes a JSON object with that text under "msg", written
    // out as a string.
    if (extra.empty()) data["extData"] = "";
    else if (extra.find("createTime") != std::string::npos) data["extData"] = extra;
    else data["extData"] = Dump(json{{"msg", extra}});
    json message = {{"callback", "event"}, {"parameters", {{"type", "dotData"}, {"data", data}}}};
    std::string text = Dump(message);
    YPP_LOG_DEBUG(text, this);
    PostText(text);
}

// Resolves the stream host for later reports. A failed lookup leaves the previous address in
// m_pullIp.
void YALOVazoziZoziza::getHostIP(const std::string& host) {
    std::string address = SysUtil::ResolveHostIPv4(host);
    if (address.empty()) {
        YPP_LOG_ERROR("failed", this);
        return;
    }
    {
        std::lock_guard<std::mutex> l(m_pullIpMutex);
        m_pullIp = address;
    }
    YPP_LOG_DEBUG("hostname:" + host + "=>" + address, this);
}

std::string YALOVazoziZoziza::CoreLogFolder() const {
    std::string base = SysUtil::GetSpecialFolderPathA();
    // Adds a separator only where one is missing, so a base folder with or without a trailing
    // slash gives the same path.
    if (!base.empty() && base.back() != '/' && base.back() != '\\') base += '/';
    return base + "Brisa/Learner" + "/" + "log";
}

void YALOVazoziZoziza::OnRestartPlay() {
    PostEvent("OnRestartPlay", false, "OnRestartPlay", {}, {}, false);
}

// Starts the stored address again after a read failure, with the spacings, speaker and ids from
// the last StartPlayer. Unlike StartPlayer, it passes the address through the module's URL check
// and hands the core the original host name with it. Runs on the main thread under the role map
// lock, from RestartOnMainThread.
void YALOVazoziZoziza::reStartplay() {
    OnRestartPlay();
    YPP_LOG_DEBUG("reStartplay begin", this);
    std::string logFolder = CoreLogFolder();
    // Makes the next OnPlayerStart report count as a first frame, as after a fresh start.
    m_bufferingPending = true;
    std::string host;
    std::string url = m_url;
    size_t slashes = m_url.find("//");
    if (slashes != std::string::npos) {
        size_t end = m_url.find('/', slashes + 2);
        // With "//" at position 5 and the next slash at 15, this takes 8 characters from position
        // 7. Without a further slash it takes the rest. A port stays part of the result.
        host = m_url.substr(slashes + 2, end == std::string::npos ? std::string::npos : end - (slashes + 2));
        if (auto* events = m_module ? static_cast<yalo_player_interface::IYALOPlayerEvent*>(m_module) : nullptr) {
            const char* checked = events->OnCheckUrl(m_url.c_str());
            // Copied at once, because the module's buffer is overwritten by the next check. A null
            // or empty answer keeps the original address.
            if (checked && *checked) url = checked;
        }
    }
    OnBuffering(this);
    int code = 0;
    std::u16string msg;
    {
        std::lock_guard<std::recursive_mutex> l(*m_cs);
        // Checked again under m_cs: the module may have detached since the URL check above, which
        // ran without the lock.
        if (!m_module) {
            YPP_LOG_WARN("module is null", this);
            code = kCodeNoModule;
        } else if (IYALOPlayerInterface* p = player()) {
            YPP_LOG_DEBUG("restart url:" + UrlForLog(url) + " host:" + host, this);
            code = p->Start(url.c_str(), 0, &OnPlayerFrame, this, m_timeSpacing, m_volumeSpacing, m_speakerIndex,
                            m_module, this, logFolder.c_str(), host.c_str(), m_uid.c_str(), m_lessonId.c_str());
        } else {
            code = kCodeNoModule;
        }
    }
    if (code != 0) {
        YPP_LOG_ERROR("restart play failed:" + std::to_string(code), this);
        msg = kStartFailed;
    }
    MessageReturn(code, msg);
}

// Runs later than the OnError that queued it, so the instance may be gone by now. The pointer is
// only looked up in the role map until it is found there. The destructor erases its entry under
// the same lock, so a found instance stays whole until reStartplay returns.
void RestartOnMainThread(void* instance, int32_t result) {
    if (!instance && result == 0) return;
    std::lock_guard<std::recursive_mutex> l(PlayerRoleMap::lock());
    auto* player = static_cast<YALOVazoziZoziza*>(instance);
    if (PlayerRoleMap::map().count(player)) player->reStartplay();
}

// ---- Commands ------------------------------------------------------------------------------------
void YALOVazoziZoziza::StartPlayer(const pp::Var& parameters) {
    YPP_LOG_DEBUG("enter", this);
    // Each start command allows one automatic restart again.
    m_restartTried = false;
    Params p(parameters);
    std::string url;
    int32_t timeSpacing = -1, volumeSpacing = -1, speakerIndex = -1;
    p.text("url", url);
    p.integer("time_callback_spacing", timeSpacing);
    p.integer("volumn_callback_spacing", volumeSpacing);
    p.integer("speaker_index", speakerIndex);
    // Read straight into the members, so a request without these keys keeps the ids of the
    // previous start.
    p.text("uId", m_uid);
    p.text("lessonId", m_lessonId);
    // By default the two pictures sit side by side: the stream covers x 0 to 959 and the head
    // picture begins at 960 with a width of 320, 1280 in all, both 540 high.
    int32_t sx = 0, sy = 0, sw = 960, sh = 540, hx = 960, hy = 0, hw = 320, hh = 540;
    p.integer("stream_x", sx);
    p.integer("stream_y", sy);
    p.integer("stream_w", sw);
    p.integer("stream_h", sh);
    p.integer("head_x", hx);
    p.integer("head_y", hy);
    p.integer("head_w", hw);
    p.integer("head_h", hh);
    {
        // One start command lays out every instance in the process that has a role, not only the
        // one that received it. The stream view gets both rectangles, the head view its own, and
        // instances without a role are passed over. This comes before the address is checked, so a
        // refused start still moves the views.
        std::lock_guard<std::recursive_mutex> l(PlayerRoleMap::lock());
        for (auto& entry : PlayerRoleMap::map()) {
            if (entry.second == kRoleStream) {
                entry.first->SetShowRect(sx, sy, sw, sh);
                entry.first->SetHeadRect(hx, hy, hw, hh);
            } else if (entry.second == kRoleHead) {
                entry.first->SetShowRect(hx, hy, hw, hh);
            }
        }
    }
    auto n = [](int32_t v) { return std::to_string(v); };
    YPP_LOG_DEBUG(" url:" + UrlForLog(url) + " uid:" + m_uid + " lessonId:" + m_lessonId + " time_callback_spacing:" +
                      n(timeSpacing) + " volumn_callback_spacing:" + n(volumeSpacing) + " speaker_index:" +
                      n(speakerIndex) + " stream_x:" + n(sx) + " stream_y:" + n(sy) + " stream_w:" + n(sw) +
                      " stream_h:" + n(sh) + " head_x:" + n(hx) + " head_y:" + n(hy) + " head_w:" + n(hw) +
                      " head_h:" + n(hh),
                  this);
    m_timeSpacing = timeSpacing;
    m_volumeSpacing = volumeSpacing;
    m_speakerIndex = speakerIndex;
    if (url.empty()) {
        MessageReturn(kCodeEmptyText, u"输入的URL为空");
        YPP_LOG_ERROR("url is null", this);
        return;
    }
    std::string host;
    try {
        // Parsed only to get the host for the lookup and to refuse a malformed address, for which
        // Poco throws.
        Poco::URI uri(url);
        host = uri.getHost();
    } catch (const Poco::Exception&) {
        MessageReturn(kCodeEmptyText, u"输入的URL无效");
        YPP_LOG_ERROR("url is invalid", this);
        return;
    }
    // Stored only once it has parsed; a refused address leaves the previous one for reStartplay.
    m_url = url;
    // Comes before the report below, so that the report can carry the new address.
    getHostIP(host);
    dotPoint(10001, -1, "");
    std::string logFolder = CoreLogFolder();
    // Must be set before the core starts, since OnPlayerStart reads it to choose its report.
    m_bufferingPending = true;
    OnBuffering(this);
    // Without a module there is no player object either.
    const int code = WithCore([&](IYALOPlayerInterface* core) {
        // The module receives the core's events, and the instance pointer passed with it is the
        // context by which Module::LockInstance finds its way back here. It has to be the pointer
        // kept in the module's set.
        return core->Start(m_url.c_str(), 0, &OnPlayerFrame, this, m_timeSpacing, m_volumeSpacing, m_speakerIndex,
                           m_module, this, logFolder.c_str(), nullptr, m_uid.c_str(), m_lessonId.c_str());
    });
    AnswerCode(code, kStartFailed);
    YPP_LOG_DEBUG("leave", this);
}


void YALOVazoziZoziza::StopPlayer(const pp::Var&) {
    YPP_LOG_DEBUG("enter", this);
    const int code = WithCore([](IYALOPlayerInterface* core) { return core->Stop(); });
    AnswerCode(code, kStopFailed);
    YPP_LOG_DEBUG("leave", this);
}

void YALOVazoziZoziza::SetVolumn(const pp::Var& parameters) {
    YPP_LOG_DEBUG("enter", this);
    int32_t volume = -1;
    Params(parameters).integer("volumn", volume);
    YPP_LOG_DEBUG("volumn:" + std::to_string(volume), this);
    const int code =
        WithCore([volume](IYALOPlayerInterface* core) { return core->SetVolumn(static_cast<float>(volume / 100.0)); });
    AnswerCode(code, kVolumeFailed);
    YPP_LOG_DEBUG("leave", this);
}

void YALOVazoziZoziza::GetVolumn(const pp::Var&) {
    YPP_LOG_DEBUG("enter", this);
    // Stays in place when there is no core, so the page then reads 100 with code 0.
    float volume = 1.0f;
    WithCore([&volume](IYALOPlayerInterface* core) { volume = core->GetVolumn(); });
    json reply = {{"callback", m_callback},
                  {"parameters", {{"code", 0}, {"msg", ""}, {"volumn", static_cast<int>(volume * 100)}}}};
    std::string text = Dump(reply);
    YPP_LOG_DEBUG(text, this);
    PostText(text);
    YPP_LOG_DEBUG("leave", this);
}

void YALOVazoziZoziza::GetPlayerUtcTime(const pp::Var&) {
    YPP_LOG_DEBUG("enter", this);
    // The reply is always code 0; without a core the time in it is 0.
    int value = 0;
    WithCore([&value](IYALOPlayerInterface* core) { value = core->GetPlayerUtcTime(); });
    json reply = {{"callback", m_callback}, {"parameters", {{"code", 0}, {"msg", ""}, {"nUtcTime", value}}}};
    std::string text = Dump(reply);
    YPP_LOG_DEBUG(text, this);
    PostText(text);
    YPP_LOG_DEBUG("leave", this);
}

void YALOVazoziZoziza::SetTargetDelay(const pp::Var& parameters) {
    YPP_LOG_DEBUG("enter", this);
    int32_t target = -1, diff = -1;
    Params p(parameters);
    p.integer("targetDelay", target);
    p.integer("serverTimeDiff", diff);
    YPP_LOG_DEBUG("targetDelay[" + std::to_string(target) + "s] serverTimeDiff[" + std::to_string(diff) + "s]", this);
    // The core answers yes or no here, not with a code, and a no is turned into -65533. The reply
    // skips AnswerCode, so a refusal appears in the log as a warning only.
    const int code = WithCore([&](IYALOPlayerInterface* core) {
        if (core->SetTargetDelay(target, diff)) return 0;
        YPP_LOG_WARN("can not SetTargetDelay", this);
        return kCodeNoModule;
    });
    MessageReturn(code, code ? kDelayFailed : u"");
    YPP_LOG_DEBUG("leave", this);
}

void YALOVazoziZoziza::StartMic(const pp::Var& parameters) {
    YPP_LOG_DEBUG("enter", this);
    std::string uid, roomid, teacherid, courseId, extraData;
    Params p(parameters);
    p.text("uid", uid);
    p.text("roomid", roomid);
    p.text("teacherid", teacherid);
    p.text("courseId", courseId);
    p.text("extraData", extraData);
    YPP_LOG_DEBUG(" uid:" + uid + " roomid:" + roomid + " teacherid:" + teacherid + " courseId:" + courseId +
                      " extraData:" + extraData,
                  this);
    // Only extraData may be empty. One missing id refuses the request before the core is touched.
    if (uid.empty() || roomid.empty() || teacherid.empty() || courseId.empty()) {
        MessageReturn(kCodeLinkMicId, u"连麦uid为空");
        YPP_LOG_ERROR("uid is null", this);
        return;
    }
    const int code = WithCore([&](IYALOPlayerInterface* core) {
        // Read anew for each link-mic, so a changed setting counts from the next one.
        std::string host = PlayerSettings::instance()->appHost();
        if (host.size() > 1) {
            while (!host.empty() && host.back() == ' ') host.pop_back();
            // Runs after the trailing spaces are gone, so a slash in front of them is found too:
            // "host/  " becomes "host". One slash at most is removed.
            if (!host.empty() && (host.back() == '/' || host.back() == '\\')) host.pop_back();
        }
        // With no address set, SetAppHost is not called.
        if (!host.empty()) {
            YPP_LOG_ERROR("sAppHost:" + host, this);
            core->SetAppHost(host.c_str());
        }
        // Gives no result, so code 0 tells the page only that the request reached the core.
        // OnMicConnected and OnMicFailed carry news from the core separately.
        core->StartMic(uid.c_str(), roomid.c_str(), teacherid.c_str(), courseId.c_str(), extraData.c_str());
    });
    AnswerCode(code, kStartMicFailed);
    YPP_LOG_DEBUG("leave", this);
}

void YALOVazoziZoziza::LeaveRoom(const pp::Var& parameters) {
    YPP_LOG_DEBUG("enter", this);
    std::string uid, roomid, streamname;
    Params p(parameters);
    p.text("uid", uid);
    p.text("roomid", roomid);
    p.text("streamname", streamname);
    YPP_LOG_DEBUG("uid:" + uid + " roomid:" + roomid + " streamname:" + streamname, this);
    // Unlike StartMic, this needs the stream name as well as the two ids.
    if (uid.empty() || roomid.empty() || streamname.empty()) {
        MessageReturn(kCodeLinkMicId, u"退出连麦的id为空");
        YPP_LOG_ERROR("uid is null", this);
        return;
    }
    const int code = WithCore([&](IYALOPlayerInterface* core) {
        core->LeaveRoom(uid.c_str(), roomid.c_str(), streamname.c_str());
    });
    AnswerCode(code, kLeaveFailed);
    YPP_LOG_DEBUG("leave", this);
}

void YALOVazoziZoziza::MuteMic(const pp::Var& parameters) {
    bool mute = false;
    // A missing or non-boolean value counts as false, which is passed to the core like any other.
    Params(parameters).boolean("mute", mute);
    const int code = WithCore([mute](IYALOPlayerInterface* core) { core->MuteMic(mute); });
    AnswerCode(code, kMuteFailed);
}

void YALOVazoziZoziza::CloseMic(const pp::Var&) {
    const int code = WithCore([](IYALOPlayerInterface* core) { core->CloseMic(); });
    AnswerCode(code, kCloseFailed);
}

void YALOVazoziZoziza::UpdateSdp(const pp::Var& parameters) {
    YPP_LOG_DEBUG("enter", this);
    std::string sdp;
    Params(parameters).text("sdp", sdp);
    const int code = WithCore([&sdp](IYALOPlayerInterface* core) { core->UpdateSdp(sdp.c_str()); });
    // The message stays empty even on failure, so the page has to look at the code.
    MessageReturn(code, u"");
    YPP_LOG_DEBUG("leave", this);
}

void YALOVazoziZoziza::setMute(const pp::Var& parameters) {
    YPP_LOG_DEBUG("enter", this);
    bool mute = false;
    Params(parameters).boolean("setMute", mute);
    const int code = WithCore([mute](IYALOPlayerInterface* core) { core->SetMute(mute); });
    AnswerCode(code, u"");
    YPP_LOG_DEBUG("leave", this);
}

// Gives this instance its part in the page: the role decides which rectangle StartPlayer hands it,
// and m_streamView whether it can take snapshots. The role map lock is held to the end, because
// the iterator into the map stays in use.
void YALOVazoziZoziza::SetMode(const pp::Var& parameters) {
    YPP_LOG_DEBUG("enter", this);
    std::string mode;
    Params(parameters).text("mode", mode);
    std::lock_guard<std::recursive_mutex> l(PlayerRoleMap::lock());
    auto it = PlayerRoleMap::map().find(this);
    if (it == PlayerRoleMap::map().end()) {
        MessageReturn(kCodeBadPointer, u"内部指针错误");
        YPP_LOG_ERROR("mode inter point error", this);
    } else {
        YPP_LOG_DEBUG("mode:" + mode, this);
        // The value for a stream view, and also for an unknown mode; "head" raises it to 2 below.
        m_viewMode = 1;
        if (mode == "stream") {
            it->second = kRoleStream;
            m_streamView = true;
            dotPoint(10013, -1, SysUtil::GetSystemInfoSummary());
        } else if (mode == "head") {
            m_viewMode = 2;
            it->second = kRoleHead;
            m_streamView = false;
        } else {
            // An unknown or missing mode can still take snapshots but gets no rectangles from
            // StartPlayer.
            it->second = kRoleUnassigned;
            m_streamView = true;
        }
        // A head view opens the channel with OnHeadData as its receiver; the others pass a
        // callback that does nothing. A true result means the open failed. That is only logged,
        // and the page still gets code 0.
        const bool failed = m_viewMode == 2
                                ? HeadChannel::Open(HeadChannelName(), 2, &YALOVazoziZoziza::OnHeadData, this)
                                : HeadChannel::Open(HeadChannelName(), 1, [](void*, const uint8_t*, size_t) {}, this);
        if (failed) YPP_LOG_ERROR("head channel cannot be opened", this);
        MessageReturn(0, u"");
    }
    YPP_LOG_DEBUG("leave", this);
}

void YALOVazoziZoziza::Snipping(const pp::Var& parameters) {
    YPP_LOG_DEBUG("enter", this);
    m_snipping = true;
    // Catching everything here makes sure that m_snipping is cleared below, whatever the snapshot
    // code throws.
    try {
        std::string path;
        Params(parameters).text("img_path", path);
        YPP_LOG_DEBUG("ImgPath:" + path, this);
        int code = SnipTo(path);
        if (code != INT32_MIN) {
            YPP_LOG_DEBUG("error_code:" + std::to_string(code), this);
            MessageReturn(code, code == kCodeEmptyText ? u"输入的ImgPath为空" : u"");
        }
    } catch (...) {
        YPP_LOG_ERROR("try catch (...)", this);
    }
    m_snipping = false;
    YPP_LOG_DEBUG("leave", this);
}

// The snapshot's code: 0, -63520 or -63530.
int YALOVazoziZoziza::SnipTo(const std::string& utf8Path) {
    if (utf8Path.empty()) {
        YPP_LOG_ERROR("ImgPath is null", this);
        return kCodeEmptyText;
    }
    if (Utf16Units(utf8Path) > kMaxPathUnits) {
        YPP_LOG_ERROR("ImgPath is too long", this);
        return kCodeSnapshot;
    }
    std::string path = utf8Path;
    // Makes both separators alike, so that the folder can be split off at the last slash:
    // "shots\a.jpg" gives the folder "shots".
    for (char& c : path)
        if (c == '\\') c = '/';
    if (!YPPHelper::IsPathAllowed(path)) {
        YPP_LOG_ERROR("ImgPath refused, outside the allowed folders: " + path, this);
        return kCodeSnapshot;
    }
    std::string file;
    size_t slash = path.find_last_of('/');
    if (slash != std::string::npos) {
        std::string folder = path.substr(0, slash);
        // A file directly under the root has an empty folder part, and nothing needs to be made
        // for it.
        if (!folder.empty() && !SysUtil::FileExists(SysUtil::Utf8ToWide(folder)) &&
            !SysUtil::MakeDirectoryTreeW(SysUtil::Utf8ToWide(folder))) {
            YPP_LOG_ERROR("ImgPath folder cannot be made: " + folder, this);
            return kCodeSnapshot;
        }
        // The folders made: the file must still resolve inside the allowed folders.
        if (!YPPHelper::IsPathAllowed(path)) {
            YPP_LOG_ERROR("ImgPath refused, outside the allowed folders: " + path, this);
            return kCodeSnapshot;
        }
        // Set only when the path has a folder part. A bare file name leaves this empty and is
        // refused at the save below.
        file = path;
    }
    // A view in head mode has no snapshot; the page gets -63530.
    if (!m_streamView) {
        YPP_LOG_ERROR("Image File Write Failed", this);
        return kCodeSnapshot;
    }
    std::lock_guard<std::recursive_mutex> l(PlayerRoleMap::lock());
    m_snapshot = MakeImage(pp::Size(m_viewWidth, m_viewHeight));
    CxImage image;
    // The order counts: the image and its pixels are checked before CreateFromArray reads them.
    // The data has 32 bits per pixel and the image's own stride, and the last argument flips the
    // rows, since Pepper stores the top row first and CxImage the bottom one.
    if (m_snapshot.is_null() || !m_snapshot.data() ||
        !image.CreateFromArray(static_cast<BYTE*>(m_snapshot.data()), m_snapshot.size().width(),
                               m_snapshot.size().height(), 32, m_snapshot.stride(), true) ||
        !image.IsValid()) {
        YPP_LOG_ERROR("Image Invalidate", this);
        return kCodeSnapshot;
    }
    // A picture that is grey only by its palette type is refused as well, before anything is
    // written.
    if (image.IsGrayScale()) {
        YPP_LOG_ERROR("Image IsGrayScale", this);
        return kCodeSnapshot;
    }
    image.SetJpegQuality(100);
    if (file.empty() || !image.Save(file.c_str(), CXIMAGE_FORMAT_JPG)) {
        YPP_LOG_ERROR("Image Save Failed", this);
        return kCodeSnapshot;
    }
    return 0;
}

// ---- Player core events ----------------------------------------------------------------------------
void YALOVazoziZoziza::OnPlayerStart(void*, unsigned int time) {
    const std::string text = "buffering time :" + std::to_string(time);
    // The first start event after StartPlayer or a restart reports 10003. Later ones, when
    // playback goes on after a stall, report 10009, because the flag is cleared below and
    // OnBuffering does not set it again.
    if (m_bufferingPending.load()) {
        dotPoint(10003, -1, text);
        YPP_LOG_DEBUG("dotPoint FIRSTFRAME", this);
    } else {
        dotPoint(10009, -1, text);
        YPP_LOG_DEBUG("dotPoint ONBUFFERAAVAILABLE", this);
    }
    m_bufferingPending = false;
    PostEvent("OnPlayerStart", true, "OnPlayerStart");
}

// The value goes out as the report's cost, so a value of -1 leaves the cost out. The page gets no
// separate event.
void YALOVazoziZoziza::OnPlayerConnected(void*, int value) { dotPoint(10002, value, ""); }

void YALOVazoziZoziza::OnPlayerConnectFailed(void*, int value, int) {
    dotPoint(10004, value, "");
    // The type the page sees is "OnConnectFailed", which differs from the method's name.
    PostEvent("OnConnectFailed", true, "OnPlayerConnectFailed", {}, {}, false);
}

// The page sees a lost connection as buffering; the code is not passed on.
void YALOVazoziZoziza::OnPlayerDisconnect(void*, int) { OnBuffering(this); }
void YALOVazoziZoziza::OnPlayerMaxDulationTime(void*, int) {}
void YALOVazoziZoziza::OnPlayerDulation(void*, int) {}
void YALOVazoziZoziza::OnPlayerPause(void*) {}
void YALOVazoziZoziza::OnPlayerResume(void*) {}

void YALOVazoziZoziza::OnPlayerStop(void*, int) { PostEvent("OnPlayerStop", true, "OnPlayerStop"); }

// Builds its message without PostEvent, so nothing is logged for these events.
void YALOVazoziZoziza::OnPlayerVolumn(void*, int volume) {
    json message = {{"callback", "event"}, {"liveevent", "true"}, {"parameters", {{"type", "OnPlayerVolumn"}, {"volumn", volume}}}};
    PostText(Dump(message));
}

// Tries one restart after a read failure and otherwise tells the page. The setting must be exactly
// 1; when it is absent it reads as 0, so each failure then goes straight to the page.
void YALOVazoziZoziza::OnError(void*, int code) {
    if (code == yalo_player_interface::kPlayerReadFailed && !m_restartTried.load() &&
        PlayerSettings::instance()->readRegistryInt("liveRestartplay") == 1) {
        YPPHelper::WriteLog(Yalo::Common::DEBUG, "enter", this, __FILE__, "YALOVazoziZoziza::OnError", __LINE__);
        // This runs under the module lock, and the destructor holds m_cs while it
        // takes that lock: m_cs is only tried here, once, so that no handler of
        // any instance waits behind this one.
        const bool entered = m_cs && m_alive.load() && m_cs->try_lock();
        if (entered && m_module && m_alive.load()) {
            // Queued with no delay instead of run here: the restart takes the role map lock and
            // calls the core's Start, and this event is still inside the core and the module lock.
            m_module->core()->CallOnMainThread(
                0, pp::CompletionCallback(&RestartOnMainThread, this));
        }
        // Set even when the lock was not free, so there is one attempt per StartPlayer and the
        // next read failure goes to the page.
        m_restartTried = true;
        if (entered) {
            // The page gets no OnError in this case; it hears OnRestartPlay when the restart
            // begins.
            m_cs->unlock();
            return;
        }
        // Still busy (a page command inside the player, say): no restart, and the
        // failure goes to the page rather than vanishing. A dying instance or one
        // whose module went says nothing.
        if (!m_alive.load() || !m_module) return;
        YPP_LOG_WARN("read failed while the instance was busy: no restart, the error goes to the page", this);
    }
    PostEvent("OnError", true, "OnError", {}, {{"code", code}});
}

void YALOVazoziZoziza::OnWarning(void*, int code) { PostEvent("OnWarning", true, "OnWarning", {}, {{"code", code}}); }

void YALOVazoziZoziza::OnBuffering(void*) {
    YPPHelper::WriteLog(Yalo::Common::DEBUG, "enter", this, __FILE__, "YALOVazoziZoziza::OnBuffering", __LINE__);
    dotPoint(10008, -1, "");
    PostEvent("OnBuffering", true, "OnBuffering", {}, {}, false);
    YPPHelper::WriteLog(Yalo::Common::DEBUG, "leave", this, __FILE__, "YALOVazoziZoziza::OnBuffering", __LINE__);
}

// Code 1 is followed by a stop event, any other code by a buffering one, so the page gets two
// messages each time. The code sits beside "parameters" here, while OnError puts it inside.
void YALOVazoziZoziza::OnCompleted(void*, int code) {
    auto log = [&](const std::string& line) {
        YPPHelper::WriteLog(Yalo::Common::DEBUG, line, this, __FILE__, "YALOVazoziZoziza::OnCompleted", __LINE__);
    };
    log("enter");
    json message = {{"callback", "event"}, {"code", code}, {"liveevent", "true"}, {"parameters", {{"type", "OnCompleted"}}}};
    std::string text = Dump(message);
    log(text);
    PostText(text);
    if (code == 1) {
        log("to call OnPlayerStop");
        OnPlayerStop(this, 0);
    } else {
        log("to call OnBuffering");
        OnBuffering(this);
    }
    log("leave");
}

void YALOVazoziZoziza::OnAudioUnfluency(void*, const char* text) {
    std::string t = Text(text);
    // Looks for the same word as dotPoint does, so reports with number 10014 carry the core's text
    // unwrapped and those with 10010 carry it under "msg".
    dotPoint(t.find("createTime") != std::string::npos ? 10014 : 10010, -1, t);
}

void YALOVazoziZoziza::OnVideoUnfluency(void*, const char* text) { dotPoint(10011, -1, Text(text)); }

void YALOVazoziZoziza::OnStreamUnixTime(void*, unsigned int time) { dotPoint(10012, -1, std::to_string(time)); }

void YALOVazoziZoziza::OnBufferingActive(void*) {}
void YALOVazoziZoziza::OnVideoBuffering(void*) {}
void YALOVazoziZoziza::OnVideoPlay(void*) {}

// The link-mic events go out without the liveevent flag that the playback events carry.
void YALOVazoziZoziza::OnMicConnected(void*, const char* roomid, const char* uid, int falseMic) {
    PostEvent("OnMicConnected", false, "OnMicConnected", {{"roomid", Text(roomid)}, {"uid", Text(uid)}},
              {{"falseMic", falseMic}});
}

void YALOVazoziZoziza::OnMicDisConnected(void*, const char* roomid, const char* uid) {
    PostEvent("OnMicDisConnected", false, "OnMicDisConnected", {{"roomid", Text(roomid)}, {"uid", Text(uid)}});
}

void YALOVazoziZoziza::OnMicFailed(void*, int code, const char* msg) {
    PostEvent("OnMicFailed", false, "OnMicFailed", {{"msg", Text(msg)}}, {{"code", code}});
}

// Has its own callback name, "micDotPoint", with the code and message at the top level, so page
// code that handles "event" messages does not see it.
void YALOVazoziZoziza::OnMicTrace(void*, int code, const char* msg) {
    auto log = [&](const std::string& line) {
        YPPHelper::WriteLog(Yalo::Common::DEBUG, line, this, __FILE__, "YALOVazoziZoziza::OnMicTrace", __LINE__);
    };
    log("enter");
    json message = {{"callback", "micDotPoint"}, {"code", code}, {"msg", Text(msg)}};
    std::string text = Dump(message);
    log(text);
    PostText(text);
    log("leave");
}

void YALOVazoziZoziza::OnUpdateSdpSuccess(void*) { PostEvent("OnUpdateSdpSuccess", false, "OnUpdateSdpSuccess"); }

void YALOVazoziZoziza::OnReserved(int) {}
