#include "HttpHelper.h"

#include <curl/curl.h>
#include <sys/time.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "media_utils.h"
#include "platform_os/request_cause.h"
#include "sdk_globals.h"

namespace {

std::once_flag g_curlInit;
std::mutex g_timeoutsMutex;
HttpHelper::Timeouts g_timeouts;
std::string g_caFile;
size_t g_maxReplyBytes = 0;
constexpr size_t kDefaultMaxReplyBytes = 16u << 20;

struct BodySink {
    std::string* out;
    size_t limit;
};

void initCurlOnce() {
    std::call_once(g_curlInit, []() { curl_global_init(CURL_GLOBAL_ALL); });
}

size_t writeBody(char* data, size_t size, size_t count, void* user) {
    if (!data || !user) return 0;  // ends the transfer
    auto* sink = static_cast<BodySink*>(user);
    if (size * count > sink->limit - std::min(sink->limit, sink->out->size())) return 0;  // over the cap: ends it
    sink->out->append(data, size * count);
    return size * count;
}

int writeDebug(CURL*, curl_infotype type, char* data, size_t size, void* user) {
    if (!data || !user) return 0;
    // Text only: bodies and TLS records stay out of the transcript.
    if (type != CURLINFO_TEXT && type != CURLINFO_HEADER_IN && type != CURLINFO_HEADER_OUT) return 0;
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    struct tm local;
    time_t secs = tv.tv_sec;
    localtime_r(&secs, &local);
    char stamp[48];
    size_t n = strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    std::snprintf(stamp + n, sizeof stamp - n, " %03u", static_cast<unsigned>(tv.tv_usec / 1000));
    std::string* out = static_cast<std::string*>(user);
    out->append(stamp);
    out->append(data, size);
    out->append("\n");
    return 0;
}

void setDebug(CURL* curl, std::string* debug) {
    if (debug) {
        curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
        curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, writeDebug);
        curl_easy_setopt(curl, CURLOPT_DEBUGDATA, debug);
    } else {
        curl_easy_setopt(curl, CURLOPT_VERBOSE, 0L);
    }
}

void commonOptions(CURL* curl, const std::string& url, BodySink& sink) {
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    const std::string ca = HttpHelper::caFile();
    if (!ca.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
}

int abortWhenCancelled(void* flag, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<const std::atomic<bool>*>(flag)->load() ? 1 : 0;
}

long responseCode(CURL* curl) {
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    return code;
}

}  // namespace

void HttpHelper::setTimeouts(const Timeouts& timeouts) {
    std::lock_guard<std::mutex> lock(g_timeoutsMutex);
    g_timeouts = timeouts;
}

HttpHelper::Timeouts HttpHelper::timeouts() {
    std::lock_guard<std::mutex> lock(g_timeoutsMutex);
    return g_timeouts;
}

void HttpHelper::setCaFile(const std::string& path) {
    std::lock_guard<std::mutex> lock(g_timeoutsMutex);
    g_caFile = path;
}

std::string HttpHelper::caFile() {
    {
        std::lock_guard<std::mutex> lock(g_timeoutsMutex);
        if (!g_caFile.empty()) return g_caFile;
    }
    return Utils::readConfigString("ca_file", true);
}

void HttpHelper::setMaxReplyBytes(size_t bytes) {
    std::lock_guard<std::mutex> lock(g_timeoutsMutex);
    g_maxReplyBytes = bytes;
}

size_t HttpHelper::maxReplyBytes() {
    {
        std::lock_guard<std::mutex> lock(g_timeoutsMutex);
        if (g_maxReplyBytes) return g_maxReplyBytes;
    }
    const std::string text = Utils::readConfigString("http_max_reply_bytes", true);
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || v == 0) return kDefaultMaxReplyBytes;
    return static_cast<size_t>(v);
}

int HttpHelper::get(const std::string& url, std::string& response, int& httpStatus, std::string& peerAddress,
                    std::string* debug, std::string* cause) {
    initCurlOnce();
    CURL* curl = curl_easy_init();
    if (!curl) return CURLE_FAILED_INIT;
    const Timeouts t = timeouts();
    if (debug) debug->clear();
    setDebug(curl, debug);
    BodySink sink{&response, maxReplyBytes()};
    commonOptions(curl, url, sink);
    curl_easy_setopt(curl, CURLOPT_IPRESOLVE, CURL_IPRESOLVE_V4);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, t.getConnectMs);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, t.getTotalMs);
    char errorText[CURL_ERROR_SIZE] = {0};
    if (cause) curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    CURLcode rc = curl_easy_perform(curl);
    httpStatus = static_cast<int>(responseCode(curl));
    char* ip = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_PRIMARY_IP, &ip) == CURLE_OK && ip && *ip) peerAddress = ip;
    if (cause) {
        cause->clear();
        if (rc != CURLE_OK) {
            long osErrno = 0;
            curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &osErrno);
            *cause = platform_os::curlTransferCause(rc, osErrno, errorText[0] ? errorText : curl_easy_strerror(rc));
        }
    }
    curl_easy_cleanup(curl);
    return rc;
}

int HttpHelper::postForm(const std::string& url, const std::string& body, std::string& response, int& httpStatus,
                         std::string* debug, const std::atomic<bool>* cancel) {
    initCurlOnce();
    CURL* curl = curl_easy_init();
    if (!curl) return CURLE_FAILED_INIT;
    const Timeouts t = timeouts();
    setDebug(curl, debug);
    BodySink sink{&response, maxReplyBytes()};
    commonOptions(curl, url, sink);
    struct curl_slist* headers = curl_slist_append(nullptr, "Content-Type:application/x-www-form-urlencoded");
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, t.formConnectMs);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, t.formTotalMs);
    curl_easy_setopt(curl, CURLOPT_IPRESOLVE, CURL_IPRESOLVE_V4);
    if (cancel) {
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, abortWhenCancelled);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, cancel);
    }
    CURLcode rc = curl_easy_perform(curl);
    httpStatus = static_cast<int>(responseCode(curl));
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return rc;
}

std::string HttpHelper::logIdOf(const std::string& path) {
    size_t slash = path.find_last_of("\\/");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

std::string HttpHelper::uploadUid() {
    uint64_t id = sdkUserRole.load() == 2 ? sdkMonitorId.load() / 100 : sdkUserId.load();
    return std::to_string(static_cast<uint32_t>(id & 0xFFFFFFFFu));
}

int HttpHelper::postMultipart(const std::string& url, std::string& response, int& httpStatus,
                              MultipartRequest request) {
    initCurlOnce();
    CURL* curl = curl_easy_init();
    if (!curl) return CURLE_FAILED_INIT;
    BodySink sink{&response, maxReplyBytes()};
    commonOptions(curl, url, sink);
    struct curl_slist* headers = curl_slist_append(nullptr, "Content-Type: multipart/form-data");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_mime* mime = curl_mime_init(curl);
    auto field = [mime](const char* name, const std::string& value) {
        curl_mimepart* part = curl_mime_addpart(mime);
        curl_mime_name(part, name);
        curl_mime_data(part, value.data(), value.size());
    };
    if (request.kind == 0) {
        field("uid", uploadUid());
        field("roomId", sdkRoomText);
        field("type", "rtc");
        field("source", "win");
        field("logId", logIdOf(request.value));
        curl_mimepart* part = curl_mime_addpart(mime);
        curl_mime_name(part, "upload");
        curl_mime_filedata(part, request.value.c_str());
    } else {
        field("data", request.value);
    }
    curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connectTimeoutMs));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(request.totalTimeoutSec));
    CURLcode rc = curl_easy_perform(curl);
    httpStatus = static_cast<int>(responseCode(curl));
    curl_slist_free_all(headers);
    curl_mime_free(mime);
    curl_easy_cleanup(curl);
    return rc;
}
