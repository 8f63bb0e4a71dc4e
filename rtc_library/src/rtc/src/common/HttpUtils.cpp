/*
 * Sends the library's requests to the RTC service over blocking libcurl transfers and reads the
 * JSON replies. The four service requests put the process-wide identity strings into a URL or
 * form, pass through get or postForm into transfer, and count as successful only with curl code 0
 * and HTTP status 200. The two lookups then parse the body and check errNo before they take their
 * value. The address getRtcHost returns is what the other three take as server. Streams share the
 * curl global state and the two buffer times.
 */
#include "common/HttpUtils.h"

#include <curl/curl.h>
#include <json/json.h>

#include <algorithm>
#include <atomic>
#include <memory>

#include "common/LibraryState.h"
#include "media_shared/rtc/common/RtcIdentity.h"
#include "platform_os/text.h"
#include "rtc_base/logging.h"

namespace yrtc {
namespace standalone {

namespace {

// libcurl's global state is set up once, when the library loads, and
// never torn down per request (requests of several streams may overlap).
struct CurlGlobal {
    // Without this, the first curl_easy_init would do the global setup itself, possibly in two
    // stream threads at once. A static object runs it before those threads exist.
    CurlGlobal() { curl_global_init(CURL_GLOBAL_ALL); }
} g_curlGlobal;

// Both are 0 until a lookup reply carries them. Streams share the pair and the latest reply wins.
// The two are stored one after the other, so a reader may see a new maximum beside the previous
// minimum.
std::atomic<int> g_maxBufferMs{0};
std::atomic<int> g_minBufferMs{0};

// The reply as it arrives, up to the cap: a byte beyond it ends the transfer
// (libcurl reports a write error).
struct ReplySink {
    std::string* body;
    size_t limit;
};

// libcurl calls this for each piece of the body, and a return value other than the piece's size
// aborts the transfer. Bytes are appended, so text already in the caller's string stays in front
// and uses up part of the cap.
size_t appendBody(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<ReplySink*>(user);
    const size_t n = size * count;
    // Compares with the room left, and min keeps the subtraction from wrapping if the body is
    // already longer than the limit. With the default limit of 1048576 and 1048000 bytes held, 576
    // are left: a piece of 576 is taken, one of 577 returns 0.
    if (n > sink->limit - std::min(sink->limit, sink->body->size())) return 0;
    sink->body->append(data, n);
    return n;
}

std::string enc(const std::string& value) { return platform_os::percentEncode(value); }
std::string masked(const std::string& text) { return platform_os::maskSecrets(text); }

// The parser's error text is dropped, so callers can log only that parsing failed. A literal null
// is valid input here, which is why they test root.isNull() separately.
bool parseJson(const std::string& text, Json::Value& root) {
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    return reader->parse(text.data(), text.data() + text.size(), &root, &errors);
}

// A null form makes a GET, a non-null one a POST, even when it is empty. The result covers the
// transfer only: a 404 with a complete body still returns 0. If no handle can be made, status
// keeps the caller's value.
int transfer(const std::string& url, const std::string* form, std::string& body, int& status) {
    CURL* curl = curl_easy_init();
    if (!curl) return CURLE_FAILED_INIT;
    // One copy serves the whole transfer, so a setSignallingSettings call in the meantime affects
    // later requests only.
    const SignallingSettings s = signallingSettings();
    curl_slist* headers = nullptr;
    // Verbose output stays off: it would print every request line, the
    // token included, to the standard error.
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 0L);
    // Keeps libcurl from using signals for its timeouts, which does not go together with several
    // threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, nullptr);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendBody);
    ReplySink sink{&body, s.maxReplyBytes};
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    if (form) {
        headers = curl_slist_append(headers, "Content-Type:application/x-www-form-urlencoded");
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        // libcurl keeps this pointer without copying the text, so the form must stay unchanged
        // until perform returns. The explicit size spares it a strlen, which would stop at a zero
        // byte.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, form->c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(form->size()));
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, s.postConnectMs);
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, s.postTotalMs);
    } else {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, s.getConnectMs);
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, s.getTotalMs);
    }
    const CURLcode rc = curl_easy_perform(curl);
    // Stays 0 when no response header arrived.
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    status = static_cast<int>(code);
    // The handle refers to the list without copying it, so it can be freed only after perform.
    if (headers) curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return static_cast<int>(rc);
}

}  // namespace

int HttpUtils::get(const std::string& url, std::string& body, int& status) {
    const int rc = transfer(url, nullptr, body, status);
    if (rc != 0) RTC_LOG(LS_ERROR) << "curl error" << rc;
    return rc;
}

int HttpUtils::postForm(const std::string& url, const std::string& form, std::string& body, int& status) {
    // Logs nothing on a curl error, unlike get; sendAnswer and stopStream log the failure
    // themselves.
    return transfer(url, &form, body, status);
}

int HttpUtils::maxBufferMs() { return g_maxBufferMs.load(); }
int HttpUtils::minBufferMs() { return g_minBufferMs.load(); }

std::string HttpUtils::getRtcHost(const std::string& streamName, bool isPublish) {
    std::shared_ptr<RoomConfig> config = roomConfig();
    // With no room configuration stored yet, the request still goes out, with an empty mode.
    const std::string mode = config ? config->mode : std::string();
    const std::string url = "http://" + signallingSettings().discoveryHost + "/s3/yrtc/" +
                            (isPublish ? "origins?sid=" : "edges?sid=") + enc(yrtc::sid) + "&uid=" + enc(yrtc::uid) +
                            "&token=" + enc(yrtc::token) + "&appId=" + enc(yrtc::appId) +
                            "&streamName=" + enc(streamName) + "&mode=" + enc(mode);
    RTC_LOG(LS_INFO) << masked(url);
    std::string body;
    int status = 0;
    if (get(url, body, status) != 0 || status != 200) {
        RTC_LOG(LS_ERROR) << "get push server ip failed, url=" << masked(url);
        return std::string();
    }
    RTC_LOG(LS_INFO) << " http response:" << masked(body);
    Json::Value root;
    if (!parseJson(body, root)) {
        RTC_LOG(LS_ERROR) << "parse json file error";
        return std::string();
    }
    if (root.isNull()) {
        RTC_LOG(LS_ERROR) << "get push server ip  response error, json value is null";
        return std::string();
    }
    // jsoncpp throws when a value has the wrong shape, such as an array where a member is looked
    // up by name or a string under asInt. The catch turns that into the empty result.
    try {
        // A missing errNo reads as null, and null converts to 0, so a reply without it passes as
        // success.
        const int errNo = root["errNo"].asInt();
        if (errNo != 0) {
            RTC_LOG(LS_ERROR) << "errNo is not 0,errNo:" << errNo;
            return std::string();
        }
        // Only the first server listed is used. If data is missing or empty, this is a null value
        // whose cip reads as "", the failure result.
        const Json::Value& first = root["data"][0];
        const std::string cip = first["cip"].asString();
        if (first.isObject() && !first["maxBuffer"].isNull() && !first["minBuffer"].isNull()) {
            // Both conversions run before either store, so a minBuffer that is not a number leaves
            // the old pair whole. The exception also skips the return below, and the lookup fails.
            const int maxMs = first["maxBuffer"].asInt();
            const int minMs = first["minBuffer"].asInt();
            g_maxBufferMs = maxMs;
            g_minBufferMs = minMs;
            RTC_LOG(LS_INFO) << "max buffer time:" << maxMs << ",min buffer time:" << minMs;
        }
        return cip;
    } catch (const std::exception&) {
        RTC_LOG(LS_ERROR) << "get push server ip error";
        return std::string();
    }
}

// Takes server into the URL as it stands. The reply passes the same steps as in getRtcHost, and
// one without data.sdp gives "".
std::string HttpUtils::getOfferSdp(const std::string& server, const std::string& streamName, bool isPublish) {
    const std::string url = "http://" + server + (isPublish ? "/signaling/push?uid=" : "/signaling/pull?uid=") +
                            enc(yrtc::uid) + "&streamName=" + enc(streamName) + "&audio=1&video=1&disableDtls=1";
    RTC_LOG(LS_INFO) << "yrtc::" << masked(url);
    std::string body;
    int status = 0;
    if (get(url, body, status) != 0 || status != 200) {
        RTC_LOG(LS_ERROR) << "get yrtc host failed, url=" << masked(url);
        return std::string();
    }
    RTC_LOG(LS_INFO) << "url:" << masked(url) << " http response:" << masked(body);
    Json::Value root;
    if (!parseJson(body, root)) {
        RTC_LOG(LS_ERROR) << "get yrtc host,parse json file error";
        return std::string();
    }
    if (root.isNull()) {
        RTC_LOG(LS_ERROR) << "get yrtc host, json value is null";
        return std::string();
    }
    try {
        const int errNo = root["errNo"].asInt();
        if (errNo != 0) {
            RTC_LOG(LS_ERROR) << "get yrtc host,errNo is not 0,errNo:" << errNo;
            return std::string();
        }
        const Json::Value& data = root["data"];
        const std::string type = data["type"].asString();
        (void)type;
        return data["sdp"].asString();
    } catch (const std::exception&) {
        RTC_LOG(LS_ERROR) << "get yrtc host, find a exception";
        return std::string();
    }
}

bool HttpUtils::sendAnswer(const std::string& server, const std::string& answerSdp, const std::string& streamName,
                           bool isPublish) {
    const std::string url = "http://" + server + "/signaling/sendanswer";
    RTC_LOG(LS_INFO) << "publish stream ,send answer url:" << url;
    Json::Value answer;
    answer["type"] = "answer";
    answer["sdp"] = answerSdp;
    Json::StreamWriterBuilder builder;
    // Puts the JSON on one line; the line breaks of the SDP itself are escaped inside the string.
    builder["indentation"] = "";
    const std::string json = Json::writeString(builder, answer);
    RTC_LOG(LS_INFO) << "answer sdp:" << masked(json);
    // The JSON is appended without enc. An answer from SdpInfo::fillTemplate already has each ";"
    // written as "%3B", and encoding it here would encode that "%" a second time.
    const std::string form = "uid=" + enc(yrtc::uid) + "&streamName=" + enc(streamName) +
                             (isPublish ? "&type=push&sdp=" : "&type=pull&sdp=") + json;
    std::string body;
    int status = 0;
    if (postForm(url, form, body, status) != 0 || status != 200) {
        RTC_LOG(LS_ERROR) << "send answer failed";
        return false;
    }
    return true;
}

bool HttpUtils::stopStream(const std::string& server, const std::string& userId, const std::string& streamName,
                           bool isPublish) {
    (void)userId;
    const std::string url = "http://" + server + (isPublish ? "/signaling/stoppush?uid=" : "/signaling/stoppull?uid=") +
                            enc(yrtc::uid) + "&streamName=" + enc(streamName);
    RTC_LOG(LS_INFO) << masked(url);
    std::string body;
    int status = 0;
    // The parameters travel in the query. The empty form still makes this a POST, because transfer
    // looks at the pointer and not at the length.
    if (postForm(url, std::string(), body, status) != 0 || status != 200) {
        RTC_LOG(LS_ERROR) << "stop stream failed";
        return false;
    }
    RTC_LOG(LS_INFO) << "stop stream success";
    return true;
}

}  // namespace standalone
}  // namespace yrtc
