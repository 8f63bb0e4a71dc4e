/*
 * Runs the blocking HTTP requests of the RTC stack over libcurl: host discovery, the SDP offer and
 * answer exchange, stream updates and stops, and the kamo room calls. Requests are built from the
 * yrtc globals plus the caller's arguments, pass through get or postForm into transfer, and have
 * their traces masked before logging. Discovery yields a host and a mode name, which getOfferSdp,
 * sendAnswer, updateStream and stopStream accept as arguments. Discovery and offer calls parse the
 * JSON reply, while the kamo calls hand it back raw. Pull discovery also sets the shared audio
 * buffer window, at most once per discovery method.
 */
#include "common/HttpUtils.h"

#include <curl/curl.h>
#include <json/json.h>
#include <sys/time.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>

#include "common/LogMask.h"
#include "common/RtcGlobals.h"
#include "common/SdpUtils.h"
#include "common/Utils.h"
#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"

using yrtc::maskSecrets;

namespace {

// Global libcurl setup must run once per process before the first handle is made; the once_flag
// also holds back threads that arrive while it is still running.
std::once_flag g_curlInit;
// One claim flag per discovery method: getRtcHost uses this one and getRtcHostList the next, so
// each may set the buffer window once, independently of the other.
std::atomic<bool> g_hostBufferTaken{false};
std::atomic<bool> g_hostListBufferTaken{false};

// The reply as it arrives, up to the cap: a byte beyond it ends the transfer
// (libcurl reports a write error). The transfer's trace keeps to the same cap.
struct ReplySink {
    // Borrowed from the caller of transfer. It is null in the trace sink when no trace is wanted,
    // which works because appendDebug is not installed then.
    std::string* body;
    size_t limit;
};

// Subtracting a size clamped to the limit keeps the unsigned result from wrapping. With limit 100
// and 90 bytes held, 10 more fit and 11 do not; with 120 already held the room is 0, not a huge
// number.
bool fits(const std::string& text, size_t n, size_t limit) { return n <= limit - std::min(limit, text.size()); }

size_t appendBody(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<ReplySink*>(user);
    const size_t n = size * count;
    // A chunk is taken whole or refused whole. Returning 0 for a non-empty chunk is what makes
    // libcurl abort, and the text gathered so far stays in the body.
    if (!fits(*sink->body, n, sink->limit)) return 0;
    sink->body->append(data, n);
    return n;
}

// The info type is ignored, so libcurl's notes, the headers and the data of both directions land
// in one trace. That trace can therefore hold request bodies and tokens, and callers mask it
// before logging.
int appendDebug(CURL*, curl_infotype, char* data, size_t size, void* user) {
    auto* sink = static_cast<ReplySink*>(user);
    // The 64 spare bytes cover the stamp (19 characters of date and time plus 4 for the
    // milliseconds) and the newline. A chunk that does not fit is dropped without ending the
    // transfer, since libcurl expects 0 from this callback in any case.
    if (!fits(*sink->body, size + 64, sink->limit)) return 0;
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    struct tm local;
    time_t secs = tv.tv_sec;
    // The reentrant form fills a local struct, so transfers on different threads do not overwrite
    // each other's time.
    localtime_r(&secs, &local);
    char stamp[40];
    size_t n = strftime(stamp, sizeof(stamp), "%Y-%m-%d %H:%M:%S", &local);
    // Milliseconds go right after the text strftime wrote: 45678 microseconds become " 045".
    snprintf(stamp + n, sizeof(stamp) - n, " %03u", static_cast<unsigned>(tv.tv_usec / 1000));
    std::string* out = sink->body;
    out->append(stamp);
    out->append(data, size);
    out->append("\n");
    return 0;
}

// Performs one request and blocks until it ends or times out. A null body selects GET; a non-null
// one, even if empty, selects POST. The result is the CURLcode, and an HTTP error such as 404
// still gives 0, so callers must test httpStatus as well. Reply text is appended to response, so
// anything already in it stays and counts toward the cap.
int transfer(const std::string& url, const std::string* body, std::string& response, int& httpStatus,
             std::string* debug) {
    std::call_once(g_curlInit, []() { curl_global_init(CURL_GLOBAL_DEFAULT); });
    CURL* curl = curl_easy_init();
    // This exit leaves httpStatus unwritten, so callers should set it beforehand.
    if (!curl) return CURLE_FAILED_INIT;
    // One copy of the settings serves the whole transfer, for both the timeouts and the reply cap.
    const yrtc::HttpTimeouts t = yrtc::httpTimeouts();
    struct curl_slist* headers = nullptr;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // Keeps libcurl from using signals for its timeouts, which would be unsafe in a process with
    // several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_IPRESOLVE, CURL_IPRESOLVE_V4);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendBody);
    ReplySink sink{&response, t.maxReplyBytes};
    ReplySink trace{debug, t.maxReplyBytes};
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    if (body) {
        headers = curl_slist_append(headers, "Content-Type:application/x-www-form-urlencoded");
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        // libcurl keeps only the pointer, so the body must stay alive and unchanged until
        // curl_easy_perform returns. The explicit size below means the length is not taken from a
        // terminating zero.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body->c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body->size()));
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, t.postConnectMs);
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, t.postTotalMs);
    } else {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, t.getConnectMs);
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, t.getTotalMs);
    }
    // libcurl calls the debug callback only when VERBOSE is on, so the three options belong
    // together.
    if (debug) {
        curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
        curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, appendDebug);
        curl_easy_setopt(curl, CURLOPT_DEBUGDATA, &trace);
    }
    CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    // Stays 0 if no response arrived, for example when the connection failed.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    httpStatus = static_cast<int>(status);
    curl_easy_cleanup(curl);
    // The handle refers to this list without owning it, so it is freed only after the handle is
    // gone.
    if (headers) curl_slist_free_all(headers);
    return static_cast<int>(rc);
}

// The parser's error text is discarded; callers learn only success or failure. A reply that is the
// bare literal null parses successfully, which is why callers test isNull separately.
bool parseJson(const std::string& text, Json::Value& root) {
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    return reader->parse(text.data(), text.data() + text.size(), &root, &errors);
}

const char* discoveryMode(int roomMode) { return roomMode == 1 ? "meeting" : "live"; }

// A mode name given by the caller wins. An empty one falls back to the room mode: 1 gives
// "meeting", and other values give "live".
std::string modeNameOr(const std::string& modeName, int roomMode) {
    if (!modeName.empty()) return modeName;
    return discoveryMode(roomMode);
}

std::string roleParam() {
    switch (yrtc::role) {
        case 0: return "&role=host";
        case 1: return "&role=audience";
        case 2: return "&role=monitor";
        case 3: return "&role=whiteboard";
        // A role outside 0 to 3 leaves the parameter out of the URL altogether.
        default: return "";
    }
}

std::string discoveryBase() { return yrtc::apiServer.empty() ? yrtc::serviceUrl() : yrtc::apiServer; }

// Applies the server's buffer limits from the first usable pull reply; later replies for the same
// flag change nothing. Publishing and replies lacking either limit return before the flag is
// claimed, so a later reply can still supply the window.
void takeBufferWindow(std::atomic<bool>& flag, bool isPush, const Json::Value& first) {
    if (isPush || !first.isObject()) return;
    const Json::Value& maxV = first["maxBuffer"];
    const Json::Value& minV = first["minBuffer"];
    if (maxV.isNull() || minV.isNull()) return;
    // Both conversions come before the claim because asInt throws on a value it cannot convert.
    // Claiming first would use up the flag without setting a window.
    int maxMs = maxV.asInt();
    int minMs = minV.asInt();
    // The atomic exchange lets exactly one of several concurrent callers go on to write the
    // globals.
    if (flag.exchange(true)) return;
    yrtc::audioBufferMaxMs = maxMs;
    yrtc::audioBufferMinMs = minMs;
    RTC_LOG(LS_INFO) << "get audio buff from http api,max buffer time:" << maxMs << ",min buffer time:" << minMs;
    // A configured window replaces the server's only if its minimum is positive and below its
    // maximum. Configured 100 to 300 is used; a minimum of 300 with a maximum of 100 keeps the
    // server's values. This is reached only after a reply has claimed the flag.
    if (yrtc::configMinBufferMs > 0 && yrtc::configMinBufferMs < yrtc::configMaxBufferMs) {
        yrtc::audioBufferMaxMs = yrtc::configMaxBufferMs;
        yrtc::audioBufferMinMs = yrtc::configMinBufferMs;
        RTC_LOG(LS_INFO) << "max buffer use config:" << yrtc::configMaxBufferMs
                         << ",min buffer time:" << yrtc::configMinBufferMs;
    }
}

std::string kamoUrl(const std::string& path) {
    std::string url = (yrtc::kamoBaseUrl.empty() ? yrtc::serviceUrl() : yrtc::kamoBaseUrl) + path;
    RTC_LOG(LS_INFO) << "old url :" << maskSecrets(url);
    // The optional rewriter receives the complete URL, including any query in path, and its result
    // is used as it stands.
    if (yrtc::kamoUrlRewriter) url = yrtc::kamoUrlRewriter(url);
    RTC_LOG(LS_INFO) << "new url :" << maskSecrets(url);
    return url;
}

}  // namespace

int HttpUtils::get(const std::string& url, std::string& response, int& httpStatus, std::string* debug) {
    int rc = transfer(url, nullptr, response, httpStatus, debug);
    if (rc != 0) RTC_LOG(LS_ERROR) << "curl error" << rc;
    return rc;
}

// Unlike get, a curl error is only returned here, not logged.
int HttpUtils::postForm(const std::string& url, const std::string& body, std::string& response, int& httpStatus,
                        std::string* debug) {
    return transfer(url, &body, response, httpStatus, debug);
}

// Reads "key:value" fields separated by "##". "Country:A##Province:B##Isp:C" gives country A, city
// B (the province stands in for a missing city) and isp C. All three outputs are overwritten, with
// an empty string where a key is absent.
void HttpUtils::parseLocation(const std::string& errMsg, std::string& country, std::string& city, std::string& isp) {
    std::vector<std::string> fields;
    SdpUtils::split(errMsg, "##", fields);
    std::map<std::string, std::string> values;
    for (const std::string& field : fields) {
        size_t colon = field.find(':');
        // Fields with no colon, an empty key or an empty value are skipped. Only the first colon
        // splits, so a value may contain more of them, and a repeated key keeps its last value.
        if (colon == std::string::npos || colon == 0 || colon + 1 >= field.size()) continue;
        values[field.substr(0, colon)] = field.substr(colon + 1);
    }
    country = values["Country"];
    city = values["City"].empty() ? values["Province"] : values["City"];
    isp = values["Isp"];
}

std::string HttpUtils::sdpJson(const std::string& sdp, const std::string& type) {
    Json::Value v;
    v["sdp"] = sdp;
    v["type"] = type;
    Json::StreamWriterBuilder builder;
    // Empty indentation puts the JSON on one line; the SDP's own line breaks are escaped inside
    // the string.
    builder["indentation"] = "";
    return Json::writeString(builder, v);
}

// Releases both claims so the next pull reply can set the window again; the buffer globals keep
// their current values.
void HttpUtils::resetBufferWindowForTesting() {
    g_hostBufferTaken = false;
    g_hostListBufferTaken = false;
}

// Returns the first host's address, or an empty string on failure. The result can also be the
// marker "useRtmps", which callers must check for before using it as a host.
std::string HttpUtils::getRtcHost(const std::string& streamName, bool isPush, int roomMode, std::string& country,
                                  std::string& city, std::string& isp, bool retweet, std::string& modeName,
                                  const std::string& forceMode, std::string& ssp) {
    std::ostringstream u;
    u << discoveryBase() << (isPush ? "/s3/yrtc/origins?sid=" : "/s3/yrtc/edges?sid=") << yrtc::sid
      << "&uid=" << yrtc::uid << "&token=" << yrtc::token << "&appId=" << yrtc::appId << "&streamName=" << streamName
      << "&mode=" << discoveryMode(roomMode) << "&gid=" << yrtc::gid << "&ssp=" << "yrtc"
      << "&ts=" << static_cast<uint64_t>(RtcUtils::systemTimeMs());
    if (isPush)
        u << "&ctype=" << "0" << "&isforward=" << (yrtc::role == 0 ? "1" : "0") << "&ver=" << yrtc::configVersion;
    else
        u << "&retweet=" << (retweet ? "1" : "0") << "&ctype=" << "0";
    u << "&stype=" << (yrtc::role == 0 ? "push" : "pull");
    if (!forceMode.empty()) u << "&forceMode=" << forceMode;
    if (!yrtc::configTag.empty()) u << "&tag=" << yrtc::configTag;
    u << roleParam();
    const std::string url = u.str();
    RTC_LOG(LS_INFO) << maskSecrets(url);

    std::string body, debug;
    int status = 0;
    int rc = get(url, body, status, &debug);
    // Logged before the result is checked, so failed requests leave their trace too.
    RTC_LOG(LS_INFO) << "debug_info:" << maskSecrets(debug);
    if (rc != 0 || status != 200) {
        RTC_LOG(LS_ERROR) << "get push server ip failed, url=" << maskSecrets(url);
        return std::string();
    }
    RTC_LOG(LS_INFO) << "stream ID: " << streamName << " http response:" << maskSecrets(body);
    Json::Value root;
    if (!parseJson(body, root)) {
        RTC_LOG(LS_ERROR) << "parse json file error";
        return std::string();
    }
    if (root.isNull()) {
        RTC_LOG(LS_ERROR) << "get push server ip  response error, json value is null";
        return std::string();
    }
    std::string cip;
    // The JSON accessors throw when a value has an unexpected type. Since cip is declared outside
    // the block, an address already read is still returned if a later field, such as maxBuffer,
    // throws.
    try {
        // A missing errNo reads as null, which converts to 0 and so counts as success.
        int errNo = root["errNo"].asInt();
        if (errNo == -21) return "useRtmps";
        if (errNo != 0) {
            RTC_LOG(LS_ERROR) << "errNo is not 0,errNo:" << errNo;
            return std::string();
        }
        // On success errMsg carries the location fields rather than an error text.
        parseLocation(root["errMsg"].asString(), country, city, isp);
        // Indexing through a const reference yields a null value for a missing member instead of
        // inserting one. With absent or empty data, the address, mode and ssp thus come out as
        // empty strings.
        const Json::Value& root_c = root;
        const Json::Value& first = root_c["data"][0];
        cip = first["cip"].asString();
        modeName = first["mode"].asString();
        ssp = first["ssp"].asString();
        takeBufferWindow(g_hostBufferTaken, isPush, first);
    } catch (const std::exception&) {
        RTC_LOG(LS_ERROR) << "get push server ip error";
    }
    return cip;
}

// Collects the address of each listed host, in reply order, after whatever hosts already holds.
// errorCode is -1 for a transport, HTTP or parse failure and otherwise the server's non-zero
// errNo, including -21, which has no marker here. It is not written on success, so callers must
// set it first.
void HttpUtils::getRtcHostList(const std::string& streamName, bool isPush, int roomMode, const std::string& sid,
                               std::vector<std::string>& hosts, int& errorCode, std::string& country,
                               std::string& city, std::string& isp, std::string& modeName) {
    std::ostringstream u;
    u << discoveryBase() << (isPush ? "/s3/yrtc/origins?sid=" : "/s3/yrtc/edges?sid=") << yrtc::sid
      << "&uid=" << yrtc::uid << "&token=" << yrtc::token << "&appId=" << yrtc::appId << "&streamName=" << streamName
      << "&mode=" << discoveryMode(roomMode) << "&gid=" << yrtc::gid << "&ssp=" << "yrtc"
      << "&ts=" << rtc::TimeMillis() << "&sid=" << sid;
    if (isPush)
        u << "&ctype=" << "0" << "&isforward=" << (yrtc::role == 0 ? "1" : "0") << "&ver=" << yrtc::configVersion;
    else
        u << "&ctype=" << "0";
    u << "&stype=" << (yrtc::role == 0 ? "push" : "pull");
    if (!yrtc::configTag.empty()) u << "&tag=" << yrtc::configTag;
    u << roleParam();
    const std::string url = u.str();
    RTC_LOG(LS_INFO) << maskSecrets(url);

    std::string body, debug;
    int status = 0;
    int rc = get(url, body, status, &debug);
    RTC_LOG(LS_INFO) << "debug_info:" << maskSecrets(debug);
    if (rc != 0 || status != 200) {
        RTC_LOG(LS_ERROR) << "get push server ip failed, url=" << maskSecrets(url);
        errorCode = -1;
        return;
    }
    RTC_LOG(LS_INFO) << "stream ID: " << streamName << " http response:" << maskSecrets(body);
    Json::Value root;
    if (!parseJson(body, root)) {
        RTC_LOG(LS_ERROR) << "parse json file error";
        errorCode = -1;
        return;
    }
    if (root.isNull()) {
        RTC_LOG(LS_ERROR) << "get push server ip  response error, json value is null";
        errorCode = -1;
        return;
    }
    try {
        int errNo = root["errNo"].asInt();
        if (errNo != 0) {
            RTC_LOG(LS_ERROR) << "errNo is not 0,errNo:" << errNo;
            errorCode = errNo;
            return;
        }
        parseLocation(root["errMsg"].asString(), country, city, isp);
        const Json::Value& root_c = root;
        const Json::Value& data = root_c["data"];
        for (Json::ArrayIndex i = 0; i < data.size(); ++i) {
            const Json::Value& c = data[i]["cip"];
            // Entries without an address are skipped, so positions in hosts need not match
            // positions in the reply.
            if (!c.isNull()) hosts.push_back(c.asString());
        }
        // Mode and buffer window come from the first entry alone, even if that entry had no
        // address. An empty list gives a null value here and so an empty mode name.
        const Json::Value& first = data[0];
        modeName = first["mode"].asString();
        takeBufferWindow(g_hostListBufferTaken, isPush, first);
    } catch (const std::exception&) {
        RTC_LOG(LS_ERROR) << "get push server ip error";
    }
}

// Asks the given host for its SDP offer. Success shows in the returned text, not in errorCode
// alone: a reply with errNo 0 but no sdp gives an empty string and leaves errorCode as it was.
std::string HttpUtils::getOfferSdp(const std::string& host, const std::string& streamName, bool isPush, int roomMode,
                                   int& errorCode, bool forward, const std::string& sid,
                                   const std::string& modeName) {
    std::ostringstream u;
    u << "http://" << host << (isPush ? "/signaling/push?uid=" : "/signaling/pull?uid=") << yrtc::uid
      << "&streamName=" << streamName << "&appId=" << yrtc::appId << "&audio=1&video=1&disableDtls=1"
      << "&mode=" << modeNameOr(modeName, roomMode) << "&forward=" << (forward ? "1" : "0")
      << "&ts=" << rtc::TimeMillis() << "&sid=" << sid;
    const std::string url = u.str();
    RTC_LOG(LS_INFO) << "yrtc::" << maskSecrets(url);
    std::string body, debug;
    int status = 0;
    int rc = get(url, body, status, &debug);
    RTC_LOG(LS_INFO) << "debug_info:" << maskSecrets(debug);
    if (rc != 0 || status != 200) {
        RTC_LOG(LS_ERROR) << "get yrtc host failed, url=" << maskSecrets(url) << "  httpStatus = " << status
                          << " ret = " << rc;
        errorCode = -1;
        return std::string();
    }
    RTC_LOG(LS_INFO) << "url:" << maskSecrets(url) << " http response:" << maskSecrets(body);
    Json::Value root;
    if (!parseJson(body, root)) {
        RTC_LOG(LS_ERROR) << "get yrtc host,parse json file error";
        errorCode = -1;
        return std::string();
    }
    if (root.isNull()) {
        RTC_LOG(LS_ERROR) << "get yrtc host, json value is null";
        errorCode = -1;
        return std::string();
    }
    try {
        int errNo = root["errNo"].asInt();
        if (errNo != 0) {
            RTC_LOG(LS_ERROR) << "get yrtc host,errNo is not 0,errNo:" << errNo;
            errorCode = errNo;
            return std::string();
        }
        const Json::Value& root_c = root;
        return root_c["data"]["sdp"].asString();
    } catch (const std::exception&) {
        RTC_LOG(LS_ERROR) << "get yrtc host, find a exception";
    }
    return std::string();
}

// True means the transfer finished with HTTP status 200; the reply body is not examined.
bool HttpUtils::sendAnswer(const std::string& host, const std::string& answerSdp, const std::string& streamName,
                           bool isPush, int roomMode, const std::string& sid, const std::string& modeName) {
    const std::string url = "http://" + host + "/signaling/sendanswer";
    RTC_LOG(LS_INFO) << (isPush ? "publish stream ,send answer url:" : "pull stream ,send answer url:") << url;
    const std::string json = sdpJson(answerSdp, "answer");
    RTC_LOG(LS_INFO) << "answer sdp:" << maskSecrets(json);
    const std::string body = "uid=" + yrtc::uid + "&streamName=" + streamName +
                             (isPush ? "&type=push&sdp=" : "&type=pull&sdp=") + json + "&appId=" + yrtc::appId +
                             "&mode=" + modeNameOr(modeName, roomMode) + "&sid=" + sid;
    std::string response, debug;
    int status = 0;
    int rc = postForm(url, body, response, status, &debug);
    RTC_LOG(LS_INFO) << "debug_info:" << maskSecrets(debug);
    if (rc != 0 || status != 200) {
        RTC_LOG(LS_ERROR) << "send answer failed ret = " << rc << " http_res_code = " << status;
        return false;
    }
    return true;
}

void HttpUtils::stopStream(const std::string& host, const std::string& uid, const std::string& streamName,
                           bool isPush, int roomMode, const std::string& sid, const std::string& modeName) {
    (void)uid;  // every caller passes the stack's own user id
    // The parameters travel in the query while the POST body is empty. The outcome is only logged,
    // so a caller cannot tell whether the stop succeeded.
    const std::string url = "http://" + host + (isPush ? "/signaling/stoppush?uid=" : "/signaling/stoppull?uid=") +
                            yrtc::uid + "&streamName=" + streamName + "&appId=" + yrtc::appId +
                            "&mode=" + modeNameOr(modeName, roomMode) + "&sid=" + sid;
    RTC_LOG(LS_INFO) << maskSecrets(url);
    std::string response, debug;
    int status = 0;
    int rc = postForm(url, std::string(), response, status, &debug);
    RTC_LOG(LS_INFO) << "debug_info:" << maskSecrets(debug);
    if (rc != 0 || status != 200)
        RTC_LOG(LS_ERROR) << "stop stream failed";
    else
        RTC_LOG(LS_INFO) << "stop stream success";
}

// Here uid and modeName are sent exactly as given; an empty mode name gets no fallback from the
// room mode, unlike in stopStream.
bool HttpUtils::updateStream(const std::string& host, const std::string& uid, const std::string& streamName,
                             bool forward, const std::string& sid, const std::string& modeName) {
    const std::string url = "http://" + host + "/signaling/updatestream?uid=" + uid + "&streamName=" + streamName +
                            "&forward=" + (forward ? "1" : "0") + "&sid=" + sid + "&mode=" + modeName;
    RTC_LOG(LS_INFO) << maskSecrets(url);
    std::string response, debug;
    int status = 0;
    int rc = postForm(url, std::string(), response, status, &debug);
    RTC_LOG(LS_INFO) << "debug_info:" << maskSecrets(debug);
    if (rc != 0 || status != 200) {
        RTC_LOG(LS_ERROR) << "updateStream failed";
        return false;
    }
    RTC_LOG(LS_INFO) << "updateStream success";
    return true;
}

// Runs the update and the callback on the calling thread, so it blocks for the whole transfer. The
// callback gets 0 on success, -202 if no request was made because the connection is down, and -203
// if the request failed.
void HttpUtils::updateStreamAndReply(bool connected, const std::string& host, const std::string& uid,
                                     const std::string& streamName, bool forward, const std::string& sid,
                                     const std::string& modeName,
                                     const std::function<void(int code, std::string message)>& callback) {
    if (!connected) {
        if (callback) callback(-202, "updateStream failed, ice is not connected");
        return;
    }
    const bool ok = updateStream(host, uid, streamName, forward, sid, modeName);
    // The update is sent even without a callback. The check is needed because calling an empty
    // std::function throws.
    if (!callback) return;
    if (ok)
        callback(0, "success");
    else
        callback(-203, "updateStream failed");
}

// Returns the curl code with the raw reply; checking the status and parsing the body are up to the
// caller.
int HttpUtils::joinRoomKamo(std::string& response, int& httpStatus) {
    const std::string url = kamoUrl("/kamo/yalortc/joinroom?uid=" + yrtc::uid + "&roomId=" + yrtc::gid);
    std::string debug;
    int rc = get(url, response, httpStatus, &debug);
    RTC_LOG(LS_INFO) << "debug_info:" << maskSecrets(debug);
    return rc;
}

int HttpUtils::publishKamo(int streamType, int convert2Rtmp, const std::string& offerSdp, std::string& response,
                           int& httpStatus) {
    RTC_LOG(LS_INFO) << "offer sdp :" << maskSecrets(offerSdp);
    const std::string url = kamoUrl("/kamo/yalortc/publish");
    // The user id doubles as the stream name, here and in cancelPublishKamo, so both must change
    // together to keep naming the same stream.
    const std::string body = "uid=" + yrtc::uid + "&roomId=" + yrtc::gid + "&streamName=" + yrtc::uid +
                             "&videoQuality=" + "0" + "&streamType=" + std::to_string(streamType) +
                             "&convert2Rtmp=" + std::to_string(convert2Rtmp) + "&noDtls=" + "1" +
                             "&sdp=" + sdpJson(offerSdp, "offer");
    std::string debug;
    int rc = postForm(url, body, response, httpStatus, &debug);
    RTC_LOG(LS_INFO) << "debug_info:" << maskSecrets(debug);
    return rc;
}

// Sends the cancel request and returns the curl code; reconnect is passed on as a decimal number
// without a range check.
int HttpUtils::cancelPublishKamo(int reconnect, std::string& response, int& httpStatus) {
    const std::string url = kamoUrl("/kamo/yalortc/cancelpublish");
    const std::string body = "uid=" + yrtc::uid + "&roomId=" + yrtc::gid + "&streamName=" + yrtc::uid +
                             "&streamType=" + "1" + "&reconnect=" + std::to_string(reconnect);
    std::string debug;
    int rc = postForm(url, body, response, httpStatus, &debug);
    RTC_LOG(LS_INFO) << "debug_info:" << maskSecrets(debug);
    return rc;
}
