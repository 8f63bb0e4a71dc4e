#include "http/yms_http.h"

#include <openssl/evp.h>

#include <cctype>
#include <cstring>
#include <cstdio>
#include <memory>
#include <mutex>
#include <sstream>
#include <vector>

#include "platform_os/text.h"
#include "rtc_base/base64.h"
#include "rtc_base/time_utils.h"
#include "rtc_logging.h"
#include "yms_core/yms_http.h"
#include "yms_core/yms_json.h"
#include "yms_core/yms_utils.h"

namespace yms {

using yms_core::YHttpReply;
using yms_core::YHttpRequest;
using yms_core::YmsJsonArray;
using yms_core::YmsJsonObject;
using yms_core::YmsJsonValue;
using yms_core::YmsThread;
using yms_core::YmsThreadConsumer;

namespace {

constexpr int kTimeoutSec = 10;
constexpr const char* kProtocolVersion = "202504161618";
constexpr const char* kSdkVersion = "2.0.11";
constexpr const char* kDefaultRtcInfoKey = "Qm4!vT8pLx2$kWn9";

std::mutex g_settingsMutex;
std::string* g_rtcInfoKey = nullptr;  // set by setRtcInfoKey
std::function<int64_t()>* g_clock = nullptr;

const YmsJsonValue& nullValue() {
  static const YmsJsonValue* v = new YmsJsonValue();
  return *v;
}
const YmsJsonValue& member(const YmsJsonObject& o, const char* key) {
  const YmsJsonValue* v = o.find(key);
  return v ? *v : nullValue();
}
YmsJsonObject objectOf(const YmsJsonObject& o, const char* key) { return member(o, key).toObject(); }
std::string textOf(const YmsJsonObject& o, const char* key) { return member(o, key).toString(); }
int intOf(const YmsJsonObject& o, const char* key, int def = 0) { return member(o, key).toInt(def); }
bool boolOf(const YmsJsonObject& o, const char* key, bool def = false) { return member(o, key).toBool(def); }

// Reads "errNo" of a reply object as a 64-bit value, cut to 32 bits.
int32_t errNoOf(const YmsJsonObject& o, int64_t def) { return static_cast<int32_t>(member(o, "errNo").toInt64(def)); }

// Hands a request to the shared client. The reply is judged on the core work
// thread, and only while the owner is registered with the hub: the core drops
// replies of owners that have left, and an owner's destructor detaches first.
void handOver(bool post, const YHttpRequest& req, std::function<void(const YHttpReply&)> handler,
              YmsThreadConsumer* owner) {
  YmsThread* hub = yms_core::GetYmsThread();
  yms_core::IHttpClient* client = hub ? hub->httpClient() : nullptr;
  if (!client) {
    RTC_LOG(LS_ERROR) << "[http] no http client, url[" << redactSecrets(req.url()) << "]";
    YHttpReply reply;
    reply._errno = -1;
    reply._errMsg = "no http client";
    reply._url = req.url();
    handler(reply);
    return;
  }
  uint64_t ownerId = owner ? owner->consumerId() : 0;
  auto done = [handler = std::move(handler), ownerId, hasOwner = owner != nullptr](const YHttpReply& reply) {
    YmsThread* h = yms_core::GetYmsThread();
    if (hasOwner && h && h->hasThread(h->work) && !h->isCurrent(h->work)) {
      h->postTaskById(h->work, ownerId, [handler, reply] { handler(reply); }, 0);
      return;
    }
    handler(reply);
  };
  if (post) {
    client->post(req, std::move(done), owner);
  } else {
    client->get(req, std::move(done), owner);
  }
}

uint32_t nowLow32() { return static_cast<uint32_t>(serviceTimeMillis()); }

const char* definitionWord(int definition) {
  switch (definition) {
    case 0: return "standard";
    case 1: return "high";
    case 2: return "ultra";
    default: return "auto";
  }
}

std::vector<std::string> splitKeep(const std::string& text, char sep, bool dropEmpty) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t pos = text.find(sep, start);
    std::string piece = text.substr(start, pos == std::string::npos ? std::string::npos : pos - start);
    if (!(dropEmpty && piece.empty())) out.push_back(piece);
    if (pos == std::string::npos) break;
    start = pos + 1;
  }
  return out;
}

void appendUrls(std::vector<std::string>* list, const YmsJsonObject& path, std::initializer_list<const char*> keys) {
  for (const char* k : keys) {
    std::string u = textOf(path, k);
    if (!u.empty()) list->push_back(u);
  }
}

bool readEncoderOptions(const YmsJsonObject& e, const char* key, EncoderOptions* out) {
  YmsJsonObject o = objectOf(e, key);
  if (o.size() == 0) return false;
  EncoderOptions opt;
  opt.rate_control = textOf(o, "rate_control");
  if (opt.rate_control.empty()) return false;
  opt.bitrate = intOf(o, "bitrate");
  if (opt.bitrate == 0) return false;
  opt.buffer_size = intOf(o, "buffer_size");
  if (opt.buffer_size == 0) return false;
  opt.crf = intOf(o, "crf");
  if (opt.crf == 0) return false;
  opt.preset = textOf(o, "preset");
  if (opt.preset.empty()) return false;
  opt.tune = textOf(o, "tune");
  if (opt.tune.empty()) return false;
  double aq = member(o, "aq_strength").toDouble(0.0);
  if (aq == 0.0) return false;
  opt.aq_strength = static_cast<float>(aq);
  *out = opt;
  return true;
}

// Steps 4 to 7 of the schedule reply: false with an error text.
bool fillFromData(const std::string& kind, const YmsJsonObject& data, SspContext* ssp, std::string* err) {
  ssp->protocol = textOf(objectOf(data, "schedType"), "schedMode");
  YmsJsonObject schedInfo = objectOf(data, "schedInfo");
  if (ssp->protocol == "rtc") {
    std::string plain = decodeRtcInfo(textOf(schedInfo, "rtcInfo"));
    if (plain.empty()) {
      *err = "rtc info decode failed";
      return false;
    }
    YmsJsonValue info;
    if (!info.fromJson(plain)) {
      *err = "invalid rtc info json";
      return false;
    }
    ssp->provider = textOf(info.toObject(), "sspCoName");
    if (ssp->provider == "yrtc") {
      ssp->yrtc_node_info.clear();
      YmsJsonObject opt = objectOf(schedInfo, "yrtcOption");
      bool https = boolOf(opt, "https");
      YmsJsonArray machines = member(opt, "machineInfo").toArray();
      for (size_t i = 0; i < machines.size(); ++i) {
        YmsJsonObject m = machines[i].toObject();
        RtcHostContext node;
        node.cip = textOf(m, "cip");
        node.cip_in = textOf(m, "cip_in");
        node.domain = textOf(m, "domain");
        node.mode = textOf(m, "mode");
        node.minBuffer = intOf(m, "minBuffer");
        node.maxBuffer = intOf(m, "maxBuffer");
        node.https = https;
        ssp->yrtc_node_info.push_back(node);
      }
      if (ssp->yrtc_node_info.empty()) {
        *err = "yrtc node info empty";
        return false;
      }
    } else if (ssp->provider == "zego") {
    } else if (ssp->provider == "trtc") {
      YmsJsonObject opt = objectOf(schedInfo, "trtcOption");
      ssp->trtc_option.pushUrl = textOf(opt, "pushUrl");
      ssp->trtc_option.playUrl = textOf(opt, "playUrl");
      ssp->trtc_option.sdkAppID = textOf(opt, "sdkAppID");
      ssp->trtc_option.genUserSig = textOf(opt, "genUserSig");
      ssp->trtc_option.minBuffer = intOf(opt, "minBuffer");
      ssp->trtc_option.maxBuffer = intOf(opt, "maxBuffer");
    } else {
      *err = "unknown provider: " + ssp->provider;
      return false;
    }
  } else if (ssp->protocol == "rtmp") {
    if (schedInfo.size() == 0) {
      *err = "sched info is null";
      return false;
    }
    YmsJsonObject info = objectOf(schedInfo, "rtmpOption");
    if (info.size() == 0) info = objectOf(schedInfo, "rtmpInfo");
    if (info.size() == 0) {
      *err = "rtmp info is null";
      return false;
    }
    bool voz = false;
    if (kind == "origins") {
      if (info.has("voz_mode")) {
        voz = boolOf(info, "voz_mode");
        RTC_LOG(LS_INFO) << "requestScheduleAsync " << kind << "voz_mode = " << (voz ? 1 : 0);
      } else {
        RTC_LOG(LS_INFO) << "requestScheduleAsync" << kind << "not has voz_mode";
      }
    }
    YmsJsonArray paths = member(info, "pathInfo").toArray();
    if (paths.size() == 0) {
      *err = "path info array is null";
      return false;
    }
    if (paths[0].toObject().size() == 0) {
      *err = "path info object is null";
      return false;
    }
    YmsJsonObject inner = objectOf(info, "rtmpOption");
    bool ffmpeg = inner.size() ? boolOf(inner, "ffmpeg") : false;
    ssp->rtmp_node_info.clear();
    for (size_t i = 0; i < paths.size(); ++i) {
      YmsJsonObject p = paths[i].toObject();
      RtmpNodeInfo n;
      n.lv = intOf(p, "lv");
      n.desc = textOf(p, "desc");
      appendUrls(&n.urls_rh_sd1, p, {"rtmpUrl_rh_sd1", "flvUrl_rh_sd1"});
      appendUrls(&n.urls, p, {"rtmpUrl", "flvUrl"});
      appendUrls(&n.urls_fhd, p, {"rtmpUrl_fhd", "flvUrl_fhd"});
      appendUrls(&n.urls_hevc, p, {"rtmpUrl_hevc", "flvUrl_hevc"});
      appendUrls(&n.urls_fhd_hevc, p, {"rtmpUrl_fhd_hevc", "flvUrl_fhd_hevc"});
      n.type = textOf(p, "type");
      n.minBuffer = intOf(p, "minBuffer");
      n.maxBuffer = intOf(p, "maxBuffer");
      n.ffmpeg = ffmpeg;
      n.voz_mode = voz;
      ssp->rtmp_node_info.push_back(n);
    }
    if (ssp->rtmp_node_info.empty()) {
      *err = "yrtc node info empty";
      return false;
    }
  } else {
    *err = "unknown protocol: " + ssp->protocol;
    return false;
  }

  YmsJsonObject c = objectOf(data, "commonInfo");
  YmsJsonArray ntp = member(c, "ntpServer").toArray();
  std::string servers;
  for (size_t i = 0; i < ntp.size(); ++i) {
    if (i) servers += ",";
    servers += ntp[i].toString();
  }
  ssp->ntp_server = servers;
  ssp->ntp_syn = intOf(c, "ntpSyn");
  YmsJsonObject hard = objectOf(c, "hardCode");
  ssp->hw_decode = boolOf(hard, "isHardDecode");
  ssp->hw_encode = boolOf(hard, "isHardEncode");
  ssp->use_hevc = boolOf(hard, "use_hevc");
  if (c.has("pullTimeout")) {
    ssp->pull_timeout = intOf(c, "pullTimeout");
    ssp->net_check_interval = intOf(c, "netCheckInterval");
  }
  if (c.has("hevcRetryTime")) ssp->hevc_retry_time = intOf(c, "hevcRetryTime");
  for (const std::string& piece : splitKeep(textOf(c, "clientIp"), '#', true)) {
    std::vector<std::string> kv = splitKeep(piece, ':', true);
    if (kv.size() != 2) continue;
    if (kv[0] == "Province") {
      ssp->location = kv[1];
    } else if (kv[0] == "City") {
      ssp->location += kv[1];
    } else if (kv[0] == "Isp") {
      ssp->isp = kv[1];
    }
  }
  ssp->new_ice = intOf(c, "newIce");
  YmsJsonObject e = objectOf(c, "encoderInfo");
  if (e.size()) {
    const std::pair<const char*, int> keys[] = {{"u", 2}, {"h", 1}, {"s", 0}};
    for (const auto& k : keys) {
      EncoderOptions opt;
      if (readEncoderOptions(e, k.first, &opt)) ssp->encoder_options[k.second] = opt;
    }
  }
  ssp->udp_connect = boolOf(c, "UDPConnect", true);
  ssp->net_eq = boolOf(c, "netEQ");
  return true;
}

// Outcome of a signalling, switch or live-control reply.
struct Verdict {
  bool ok = true;
  int code = 0;
  std::string message = "success";
  YmsJsonObject body;
};

Verdict judgeEnvelope(const YHttpReply& reply) {
  Verdict v;
  if (reply.get_errno() != 0) {
    v.ok = false;
    v.code = -1;
    v.message = reply.get_err_msg();
    return v;
  }
  YmsJsonValue json;
  if (!json.fromJson(reply.get_resp())) {
    v.ok = false;
    v.code = -1;
    v.message = reply.get_err_msg();
    return v;
  }
  v.body = json.toObject();
  int32_t errNo = errNoOf(v.body, -1);
  if (errNo != 0) {
    v.ok = false;
    v.code = errNo;
    v.message = "errNo = " + std::to_string(errNo);
  }
  return v;
}

// The line beside a request's own failure line: where it went and why it failed.
void logFailedRequest(const std::string& name, const YHttpReply& reply) {
  const std::string why = describeFailedRequest(reply);
  if (!why.empty()) RTC_LOG(LS_ERROR) << "[request " << name << " failed] " << why;
}

void logFinished(const std::string& url, const YHttpReply& reply, uint32_t start, bool ok) {
  if (!ok) logFailedRequest("signalling", reply);
  RTC_LOG(LS_INFO) << "[request finished] url[" << redactSecrets(url) << "] status_code[" << reply.get_status_code()
                   << "] request_time[" << static_cast<uint32_t>(nowLow32() - start) << "] resp["
                   << redactSecrets(reply.get_resp()) << "] ret[" << (ok ? 1 : 0) << "]";
}

const char* switchLetter(int definition) {
  switch (definition) {
    case 0: return "s";
    case 2: return "u";
    default: return "h";
  }
}

// The signed query of the live-control requests.
struct Signed {
  uint32_t timeStamp = 0;
  std::string sign;
};

Signed signRequest(const IYmsEngineConfig& config, const SspContext& ssp) {
  Signed s;
  s.timeStamp = nowLow32();
  std::string input = ssp.app_id + config.room_id + std::to_string(config.uid) + std::to_string(s.timeStamp);
  s.sign = md5Hex(input);
  RTC_LOG(LS_INFO) << "request signed, time stamp: " << s.timeStamp;
  return s;
}

std::string commonControlKeys(const IYmsEngineConfig& config, const SspContext& ssp, const Signed& s) {
  std::ostringstream q;
  q << "&Uid=" << config.uid << "&AppId=" << queryValue(ssp.app_id) << "&token=" << queryValue(ssp.token)
    << "&Tag=" << queryValue(config.app_tag) << "&Role=" << queryValue(config.role_tag)
    << "&TimeStamp=" << s.timeStamp << "&Sign=" << s.sign << "&SspName=" << queryValue(ssp.protocol)
    << "&SchedMode=" << queryValue(ssp.provider);
  return q.str();
}

// livestart, livestop, micstart and micstop: success only for a transfer
// that completed with a JSON body whose "errNo" is 0.
void sendControl(const std::string& name, const std::string& finishedName, const std::string& url,
                 ControlCallback callback, YmsThreadConsumer* owner) {
  YHttpRequest req(url, std::string(), kTimeoutSec, false, false);
  handOver(false, req,
           [name, finishedName, url, callback = std::move(callback)](const YHttpReply& reply) {
             bool ok = false;
             if (reply.get_errno() == 0) {
               YmsJsonValue json;
               if (!json.fromJson(reply.get_resp())) {
                 RTC_LOG(LS_ERROR) << "[" << name << " http parse resp failed] url[" << redactSecrets(url)
                                   << "] resp[" << redactSecrets(reply.get_resp()) << "]";
               } else if (errNoOf(json.toObject(), -1) != 0) {
                 RTC_LOG(LS_ERROR) << "[" << name << " http return resp failed] url[" << redactSecrets(url)
                                   << "] resp[" << redactSecrets(reply.get_resp()) << "]";
               } else {
                 ok = true;
               }
             }
             if (!ok) logFailedRequest(name, reply);
             if (callback) callback(ok);
             RTC_LOG(LS_INFO) << "[request " << finishedName << "] finished";
           },
           owner);
}

}  // namespace

// ---- helpers ------------------------------------------------------------------------

int64_t serviceTimeMillis() {
  std::function<int64_t()> clock;
  {
    std::lock_guard<std::mutex> lock(g_settingsMutex);
    if (g_clock) clock = *g_clock;
  }
  return clock ? clock() : rtc::TimeMillis();
}

void setServiceClockForTesting(std::function<int64_t()> clock) {
  std::lock_guard<std::mutex> lock(g_settingsMutex);
  delete g_clock;
  g_clock = clock ? new std::function<int64_t()>(std::move(clock)) : nullptr;
}

std::string rtcInfoKey() {
  {
    std::lock_guard<std::mutex> lock(g_settingsMutex);
    if (g_rtcInfoKey) return *g_rtcInfoKey;
  }
  wchar_t buf[64] = {0};
  int n = yms_core::YmsCoreGetIniConfig(L"rtc_info_key", buf, 64);
  if (n > 0) {
    std::string key = yms_core::wstring_to_utf8(std::wstring(buf, static_cast<size_t>(n)));
    if (key.size() == 16) return key;
    RTC_LOG(LS_WARNING) << "[rtcInfoKey] setting ignored: not 16 characters";
  }
  return kDefaultRtcInfoKey;
}

void setRtcInfoKey(const std::string& key) {
  std::lock_guard<std::mutex> lock(g_settingsMutex);
  delete g_rtcInfoKey;
  g_rtcInfoKey = key.empty() ? nullptr : new std::string(key);
}

std::string decodeRtcInfo(const std::string& text) {
  std::string bytes;
  size_t used = 0;
  if (!rtc::Base64::Decode(text, rtc::Base64::DO_LAX, &bytes, &used) || used == 0 || bytes.empty()) return "";
  std::string key = rtcInfoKey();
  if (key.size() < 16) key.resize(16, '\0');
  size_t outLen = 0;
  // The core sizes its output from the input, so replies of any length decode.
  std::unique_ptr<unsigned char[]> plain(
      yms_core::xxtea_decrypt(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                              reinterpret_cast<const unsigned char*>(key.data()), &outLen));
  if (!plain) return "";
  return std::string(reinterpret_cast<const char*>(plain.get()), outLen);
}

std::pair<std::string, std::string> rtcNodeBase(const RtcHostContext& node) {
  if (node.https) return {"https://" + node.domain, node.domain + ":443:" + node.cip};
  return {"http://" + node.cip, std::string()};
}

std::string queryValue(const std::string& value) { return yms_core::URLEscape(value); }

std::string redactSecrets(const std::string& in) {
  // The app id is a credential of the caller's account as much as its token.
  return platform_os::maskSecrets(in, platform_os::accountKeys(), platform_os::MaskStyle::kOmit);
}

namespace {
// "host:port" of a URL (the scheme's port when none is given); no user
// information, path or query.
std::string hostAndPort(const std::string& url, std::string* path) {
  size_t begin = url.find("://");
  const std::string scheme = begin == std::string::npos ? std::string() : url.substr(0, begin);
  begin = begin == std::string::npos ? 0 : begin + 3;
  size_t end = url.find_first_of("/?#", begin);
  std::string authority = url.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
  if (size_t at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
  if (path) {
    size_t pathEnd = end == std::string::npos ? end : url.find_first_of("?#", end);
    *path = end == std::string::npos || url[end] != '/' ? "/" : url.substr(end, pathEnd - end);
  }
  const size_t bracket = authority.rfind(']');
  const size_t colon = authority.rfind(':');
  if (colon == std::string::npos || (bracket != std::string::npos && colon < bracket))
    authority += scheme == "https" ? ":443" : ":80";
  return authority;
}
}  // namespace

std::string describeFailedRequest(const YHttpReply& reply) {
  constexpr size_t kBodyExcerpt = 64;
  std::string cause;
  if (reply.get_errno() != 0) {
    cause = reply.get_err_msg().empty() ? "transfer error " + std::to_string(reply.get_errno()) : reply.get_err_msg();
  } else {
    const int status = reply.get_status_code();
    if (status < 200 || status >= 300) cause = "HTTP status " + std::to_string(status);
    YmsJsonValue json;
    if (!json.fromJson(reply.get_resp())) {
      // Masked whole first, so that the cut cannot leave part of a secret.
      std::string body = redactSecrets(reply.get_resp());
      if (body.size() > kBodyExcerpt) body = body.substr(0, kBodyExcerpt) + "...";
      for (char& ch : body)
        if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) ch = '.';
      cause += cause.empty() ? "reply is not JSON" : ", reply is not JSON";
      cause += ": \"" + body + "\"";
    }
  }
  if (cause.empty()) return std::string();
  std::string path;
  const std::string host = hostAndPort(reply.get_url(), &path);
  return "host[" + host + "] path[" + redactSecrets(path) + "] cause[" + redactSecrets(cause) + "]";
}

std::string md5Hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), digest, &len, EVP_md5(), nullptr);
  std::string out;
  char hex[3];
  for (unsigned int i = 0; i < len; ++i) {
    std::snprintf(hex, sizeof(hex), "%02x", digest[i]);
    out += hex;
  }
  return out;
}

int64_t tmToUnixSeconds(const std::tm& tm) { return rtc::TmToSeconds(tm); }

// ---- schedule ---------------------------------------------------------------------

std::string buildScheduleUrl(const std::string& stream_name, const IYmsEngineConfig& config, const std::string& kind,
                             const SspContext& ssp, int64_t ts) {
  std::ostringstream u;
  u << config.api_server << "/s3/yrtc/v2/" << kind << "?sid=" << queryValue(config.session_id)
    << "&uid=" << config.uid << "&appVersion=" << queryValue(config.app_version)
    << "&osversion=" << queryValue(config.os_version) << "&token=" << queryValue(ssp.token)
    << "&appId=" << queryValue(ssp.app_id) << "&streamName=" << queryValue(stream_name)
    << "&gid=" << queryValue(config.room_id) << "&ts=" << ts << "&ctype=0&ver=" << kProtocolVersion
    << "&SDKVersion=" << kSdkVersion << "&protocol=" << queryValue(ssp.protocol)
    << "&ssp=" << queryValue(ssp.protocol) << "&retryNum=" << ssp.retry_num
    << "&mic=" << (ssp.mic ? "true" : "false");
  if (!config.liveroomid.empty()) u << "&liveroomId=" << queryValue(config.liveroomid);
  if (!config.app_tag.empty()) u << "&tag=" << queryValue(config.app_tag);
  if (!config.role_tag.empty()) u << "&role=" << queryValue(config.role_tag);
  if (config.role_tag == "host") u << "&definition=" << definitionWord(ssp.definition);
  if (!config.device.empty()) u << "&device=" << queryValue(config.device);
  if (!config.gpu0.empty()) u << "&gpu0=" << queryValue(config.gpu0);
  if (ssp.multi_mic) u << "&multiMic=true";
  return u.str();
}

bool evaluateScheduleReply(const std::string& url, const std::string& kind, const std::string& body,
                           SspContext* ssp) {
  YmsJsonValue json;
  if (!json.fromJson(body)) {
    RTC_LOG(LS_ERROR) << "[http parse resp failed] url[" << redactSecrets(url) << "] resp[" << redactSecrets(body)
                      << "]";
    return false;
  }
  YmsJsonObject root = json.toObject();
  int errNo = member(root, "errNo").toInt(0);
  if (errNo != 0) {
    RTC_LOG(LS_ERROR) << "[http response errNo != 0], url[" << redactSecrets(url) << "] resp["
                      << redactSecrets(body) << "] err_no[" << errNo << "]";
    return false;
  }
  std::string err;
  if (!fillFromData(kind, objectOf(root, "data"), ssp, &err)) {
    RTC_LOG(LS_ERROR) << "[parse http response error], url[" << redactSecrets(url) << "] resp["
                      << redactSecrets(body) << "] err_str[" << err << "]";
    return false;
  }
  return true;
}

void requestScheduleAsync(const std::string& stream_name, const IYmsEngineConfig& config, const std::string& kind,
                          SspContext& ssp, ScheduleCallback completion, YmsThreadConsumer* owner) {
  std::string url = buildScheduleUrl(stream_name, config, kind, ssp, serviceTimeMillis());
  RTC_LOG(LS_INFO) << "[request " << kind << "] url[" << redactSecrets(url) << "]";
  YHttpRequest req(url, std::string(), kTimeoutSec, config.rtc_use_doh == 1, false);
  SspContext* target = &ssp;
  handOver(false, req,
           [target, kind, url, completion = std::move(completion)](const YHttpReply& reply) {
             bool ok = reply.get_errno() == 0 && evaluateScheduleReply(url, kind, reply.get_resp(), target);
             if (!ok) logFailedRequest(kind, reply);
             if (completion) completion(ok, reply.get_errno(), reply.get_err_msg());
           },
           owner);
}

void requestEdges(const std::string& stream_name, const IYmsEngineConfig& config, SspContext& ssp,
                  ScheduleCallback completion, YmsThreadConsumer* owner) {
  requestScheduleAsync(stream_name, config, "edges", ssp, std::move(completion), owner);
}

void requestOrigins(const std::string& stream_name, const IYmsEngineConfig& config, SspContext& ssp,
                    ScheduleCallback completion, YmsThreadConsumer* owner) {
  requestScheduleAsync(stream_name, config, "origins", ssp, std::move(completion), owner);
}

// ---- RTC signalling -------------------------------------------------------------------

void httpOfferSdpAsync(const std::string& streamName, bool isPush, const RtcHostContext& node,
                       const IYmsEngineConfig& config, const SspContext& ssp, bool audio, bool video,
                       bool videoSimulcast, int videoSimulcastType, const std::string& audioSimulcastType,
                       OfferCallback callback, YmsThreadConsumer* owner) {
  RTC_LOG(LS_INFO) << "[request offer async called]";
  std::ostringstream u;
  u << rtcNodeBase(node).first << "/signaling/" << (isPush ? "push" : "pull") << "?uid=" << config.uid
    << "&streamName=" << queryValue(streamName) << "&appId=" << queryValue(ssp.app_id)
    << "&token=" << queryValue(ssp.token) << "&audio=" << (audio ? 1 : 0) << "&video=" << (video ? 1 : 0)
    << "&disableDtls=1&simulcast=1&mode=" << queryValue(node.mode) << "&ts=" << serviceTimeMillis()
    << "&sid=" << queryValue(config.session_id);
  if (isPush) {
    if (videoSimulcast) u << "&video_simulcast=1";
  } else {
    if (videoSimulcastType >= 0 && videoSimulcastType <= 2)
      u << "&videoSimulcastType=" << (videoSimulcastType == 0 ? "s" : videoSimulcastType == 1 ? "h" : "u");
    u << "&audio_simulcast=1";
    if (!audioSimulcastType.empty()) u << "&audioSimulcastType=" << queryValue(audioSimulcastType);
  }
  std::string url = u.str();
  uint32_t start = nowLow32();
  RTC_LOG(LS_INFO) << "[httpOfferSdp get] url[" << redactSecrets(url) << "]";
  YHttpRequest req(url, std::string(), kTimeoutSec, config.rtc_use_doh == 1, false);
  handOver(false, req,
           [url, start, callback = std::move(callback)](const YHttpReply& reply) {
             Verdict v = judgeEnvelope(reply);
             std::string sdp, type;
             if (v.ok) {
               YmsJsonObject data = objectOf(v.body, "data");
               sdp = textOf(data, "sdp");
               type = textOf(data, "type");
             }
             logFinished(url, reply, start, v.ok);
             if (callback) callback(v.ok, v.code, v.message, sdp, type);
           },
           owner);
}

void HttpSendAnswer(const std::string& streamName, bool isPush, const RtcHostContext& node,
                    const IYmsEngineConfig& config, const SspContext& ssp, const std::string& answerSdp,
                    SignalCallback callback, YmsThreadConsumer* owner) {
  auto base = rtcNodeBase(node);
  std::string url = base.first + "/signaling/sendanswer";
  YmsJsonObject sdpObj;
  sdpObj["type"] = YmsJsonValue("answer");
  sdpObj["sdp"] = YmsJsonValue(answerSdp);
  std::ostringstream b;
  b << "uid=" << config.uid << "&streamName=" << streamName << "&type=" << (isPush ? "push" : "pull")
    << "&sdp=" << YmsJsonValue(sdpObj).toJson() << "&appId=" << ssp.app_id << "&token=" << ssp.token
    << "&mode=" << node.mode << "&sid=" << config.session_id << "&ts=" << serviceTimeMillis();
  std::string body = b.str();
  RTC_LOG(LS_INFO) << "host:" << base.second << "[httpAnswerSdp post] url[" << redactSecrets(url) << "] body["
                   << redactSecrets(body) << "]";
  uint32_t start = nowLow32();
  YHttpRequest req(url, body, kTimeoutSec, false, false);
  handOver(true, req,
           [url, start, callback = std::move(callback)](const YHttpReply& reply) {
             Verdict v = judgeEnvelope(reply);
             logFinished(url, reply, start, v.ok);
             if (callback) callback(v.ok, v.code, v.message);
           },
           owner);
}

void stopStreamAsync(const std::string& streamName, bool isPush, const RtcHostContext& node,
                     const IYmsEngineConfig& config, const SspContext& ssp, SignalCallback callback,
                     YmsThreadConsumer* owner) {
  RTC_LOG(LS_INFO) << "[stopStreamAsync called] stream_name[" << streamName << "] is_push[" << (isPush ? 1 : 0)
                   << "]";
  std::ostringstream u;
  u << rtcNodeBase(node).first << "/signaling/" << (isPush ? "stoppush" : "stoppull") << "?uid=" << config.uid
    << "&streamName=" << queryValue(streamName) << "&appId=" << queryValue(ssp.app_id)
    << "&token=" << queryValue(ssp.token) << "&mode=" << queryValue(node.mode) << "&ts=" << serviceTimeMillis()
    << "&sid=" << queryValue(config.session_id);
  std::string url = u.str();
  RTC_LOG(LS_INFO) << "[httpStopStream get] url[" << redactSecrets(url) << "]";
  uint32_t start = nowLow32();
  YHttpRequest req(url, std::string(), kTimeoutSec, false, false);
  handOver(false, req,
           [url, start, callback = std::move(callback)](const YHttpReply& reply) {
             Verdict v = judgeEnvelope(reply);
             logFinished(url, reply, start, v.ok);
             if (callback) callback(v.ok, v.code, v.message);
           },
           owner);
}

void pushOfferSdpAsync(const std::string& streamName, const RtcHostContext& node, const IYmsEngineConfig& config,
                       const SspContext& ssp, bool audio, bool video, bool videoSimulcast, OfferCallback callback,
                       YmsThreadConsumer* owner) {
  httpOfferSdpAsync(streamName, true, node, config, ssp, audio, video, videoSimulcast, 100, std::string(),
                    std::move(callback), owner);
}
void pullOfferSdpAsync(const std::string& streamName, const RtcHostContext& node, const IYmsEngineConfig& config,
                       const SspContext& ssp, bool audio, bool video, int videoSimulcastType,
                       const std::string& audioSimulcastType, OfferCallback callback, YmsThreadConsumer* owner) {
  httpOfferSdpAsync(streamName, false, node, config, ssp, audio, video, false, videoSimulcastType,
                    audioSimulcastType, std::move(callback), owner);
}
void pushSendAnswer(const std::string& streamName, const RtcHostContext& node, const IYmsEngineConfig& config,
                    const SspContext& ssp, const std::string& answerSdp, SignalCallback callback,
                    YmsThreadConsumer* owner) {
  HttpSendAnswer(streamName, true, node, config, ssp, answerSdp, std::move(callback), owner);
}
void pullSendAnswer(const std::string& streamName, const RtcHostContext& node, const IYmsEngineConfig& config,
                    const SspContext& ssp, const std::string& answerSdp, SignalCallback callback,
                    YmsThreadConsumer* owner) {
  HttpSendAnswer(streamName, false, node, config, ssp, answerSdp, std::move(callback), owner);
}
void pushStopStreamAsync(const std::string& streamName, const RtcHostContext& node, const IYmsEngineConfig& config,
                         const SspContext& ssp, SignalCallback callback, YmsThreadConsumer* owner) {
  stopStreamAsync(streamName, true, node, config, ssp, std::move(callback), owner);
}
void pullStopStreamAsync(const std::string& streamName, const RtcHostContext& node, const IYmsEngineConfig& config,
                         const SspContext& ssp, SignalCallback callback, YmsThreadConsumer* owner) {
  stopStreamAsync(streamName, false, node, config, ssp, std::move(callback), owner);
}

// ---- stream switch ----------------------------------------------------------------

bool pullStreamSwitchDefinition(const std::string& streamName, int definition, const RtcHostContext& node,
                                const IYmsEngineConfig& config, const std::string& sid, YmsThreadConsumer* owner) {
  RTC_LOG(LS_INFO) << "[pullStreamSwitchDefinition called] stream_name[" << streamName << "] definition["
                   << definition << "]";
  YmsThread* hub = yms_core::GetYmsThread();
  if (!hub || !hub->httpClient()) {
    RTC_LOG(LS_ERROR) << "[pullStreamSwitchDefinition] no http client";
    return false;
  }
  auto base = rtcNodeBase(node);
  std::string url = base.first + "/signaling/switch";
  std::string body = "uid=" + std::to_string(config.uid) + "&streamName=" + streamName + "&mode=" + node.mode +
                     "&sid=" + sid + "&switchType=" + switchLetter(definition);
  RTC_LOG(LS_INFO) << "host:" << base.second << "[pullStreamSwitchDefinition get] url[" << redactSecrets(url)
                   << "] body[" << redactSecrets(body) << "]";
  uint32_t start = nowLow32();
  YHttpRequest req(url, body, kTimeoutSec, false, false);
  req.set_host(base.second);
  handOver(true, req,
           [url, start](const YHttpReply& reply) {
             Verdict v = judgeEnvelope(reply);
             logFinished(url, reply, start, v.ok);
           },
           owner);
  return true;
}

// ---- live and link-mic control -----------------------------------------------------

void liveStartAsync(const std::string& stream_name, const IYmsEngineConfig& config, const SspContext& ssp,
                    ControlCallback callback, YmsThreadConsumer* owner) {
  std::tm tm{};
  int ms = 0;
  yms_core::currentTmTime(&tm, &ms);
  int64_t pushTime = tmToUnixSeconds(tm);
  Signed s = signRequest(config, ssp);
  std::ostringstream u;
  u << config.mcp_server << "/mcp/livestart?StartTime=" << config.start_time << "&EndTime=" << config.end_time
    << "&PushTime=" << pushTime << "&StreamName=" << queryValue(stream_name) << commonControlKeys(config, ssp, s)
    << "&liveroomId=" << queryValue(config.liveroomid);
  sendControl("livestart", "livestart", u.str(), std::move(callback), owner);
  RTC_LOG(LS_INFO) << "[request livestart] finished";
}

void liveStopAsync(const std::string& stream_name, const IYmsEngineConfig& config, const SspContext& ssp,
                   ControlCallback callback, YmsThreadConsumer* owner) {
  Signed s = signRequest(config, ssp);
  std::ostringstream u;
  u << config.mcp_server << "/mcp/livestop?StreamName=" << queryValue(stream_name)
    << commonControlKeys(config, ssp, s) << "&liveroomId=" << queryValue(config.liveroomid);
  sendControl("livestop", "livestop", u.str(), std::move(callback), owner);
}

void micStartAsync(const std::string& main_stream_name, const std::string& sub_stream_name,
                   const IYmsEngineConfig& config, const SspContext& ssp, ControlCallback callback,
                   YmsThreadConsumer* owner) {
  Signed s = signRequest(config, ssp);
  std::ostringstream u;
  u << config.mcp_server << "/mcp/micstart?MainStreamName=" << queryValue(main_stream_name)
    << "&SubsStreamName=" << queryValue(sub_stream_name) << commonControlKeys(config, ssp, s);
  sendControl("micstart", "micStart", u.str(), std::move(callback), owner);
}

void micStopAsync(const std::string& main_stream_name, const std::string& sub_stream_name,
                  const IYmsEngineConfig& config, const SspContext& ssp, ControlCallback callback,
                  YmsThreadConsumer* owner) {
  Signed s = signRequest(config, ssp);
  std::ostringstream u;
  u << config.mcp_server << "/mcp/micstop?MainStreamName=" << queryValue(main_stream_name)
    << "&SubsStreamName=" << queryValue(sub_stream_name) << commonControlKeys(config, ssp, s);
  sendControl("micstop", "micstop", u.str(), std::move(callback), owner);
}

}  // namespace yms
