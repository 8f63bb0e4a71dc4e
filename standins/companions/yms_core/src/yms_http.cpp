#include "yms_core/yms_http.h"

#include <curl/curl.h>
#include <sys/time.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform_os/request_cause.h"
#include "yms_core/yms_log.h"
#include "yms_doh.h"
#include "yms_ff_tls.h"
#include "yms_core/yms_thread.h"
#include "yms_core/yms_utils.h"

namespace yms_core {

YHttpRequest::YHttpRequest(const std::string& url, const std::string& body, int timeoutSec, bool useDoh, bool flag)
    : _url(url), _body(body), _timeout(timeoutSec), _useDoh(useDoh), _flag(flag) {}

IHttpClient::~IHttpClient() = default;

namespace {

std::atomic<int> g_curlInit{0};

int64_t nowMs() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return static_cast<int64_t>(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
}

// A reply body is held in memory up to a bound; past it the exchange fails.
struct BodySink {
  std::string* out;
  size_t limit;
  bool over = false;
};

size_t writeBody(char* ptr, size_t size, size_t n, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  if (sink->out->size() + size * n > sink->limit) {
    sink->over = true;
    return 0;  // ends the transfer with a write error
  }
  sink->out->append(ptr, size * n);
  return size * n;
}

// The most bytes of a reply body held in memory: the setting
// "http_max_reply_bytes" of config.ini, 16 MiB when absent.
constexpr size_t kDefaultMaxReplyBytes = 16u << 20;
size_t maxReplyBytesSetting() {
  wchar_t buf[64] = {0};
  int n = GetIniConfig(L"http_max_reply_bytes", buf, 64);
  if (n <= 0) return kDefaultMaxReplyBytes;
  std::string text = wstring_to_utf8(std::wstring(buf, static_cast<size_t>(n)));
  char* end = nullptr;
  unsigned long long v = std::strtoull(text.c_str(), &end, 10);
  if (end == text.c_str() || *end != '\0' || v == 0) return kDefaultMaxReplyBytes;
  return static_cast<size_t>(v);
}

// Only http and https are spoken, for requests and for redirect targets alike.
bool schemeAllowed(const std::string& url) {
  auto starts = [&](const char* p) {
    size_t n = std::strlen(p);
    if (url.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
      if (std::tolower(static_cast<unsigned char>(url[i])) != p[i]) return false;
    return true;
  };
  return starts("http://") || starts("https://");
}

enum class Method { Get, Post, Form };

// The certificate authorities HTTPS peers are checked against: the setting
// "ca_file" of config.ini when present, else the system's store. Peers are
// always verified.
std::string caFileSetting() {
  wchar_t buf[1024] = {0};
  int n = GetIniConfig(L"ca_file", buf, 1024);
  return n > 0 ? wstring_to_utf8(std::wstring(buf, static_cast<size_t>(n))) : std::string();
}

// The name-resolution entry ("host:port:address") for a request that asks for
// DNS over HTTPS; "" when the URL names an address or the resolver cannot
// answer (the request then resolves its host as usual).
std::string dohResolveEntry(const std::string& url) {
  CURLU* u = curl_url();
  if (!u) return std::string();
  std::string entry;
  char* host = nullptr;
  char* port = nullptr;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
    std::string name = host;
    bool literal = name.find_first_not_of("0123456789.") == std::string::npos || name.find(':') != std::string::npos ||
                   name.front() == '[';
    std::string address;
    if (!literal) {
      if (dohResolve(name, &address)) {
        entry = name + ":" + port + ":" + address;
      } else {
        YMS_CORE_LOG(kCoreLogWarning, "doh failed, host[" + name + "] resolved as usual");
      }
    }
  }
  curl_free(host);
  curl_free(port);
  curl_url_cleanup(u);
  return entry;
}

// The cause of a failed transfer in words a log reader acts on: a refused
// connection, a time-out, a name that did not resolve, a TLS failure; other
// failures keep the library's own text.
std::string transferCause(CURL* c, CURLcode rc, const char* text) {
  long osErrno = 0;
  if (rc == CURLE_COULDNT_CONNECT) curl_easy_getinfo(c, CURLINFO_OS_ERRNO, &osErrno);
  return platform_os::curlTransferCause(rc, osErrno, text && text[0] ? text : curl_easy_strerror(rc));
}

// One exchange, run on the calling thread.
YHttpReply perform(Method method, const YHttpRequest& req) {
  YHttpReply reply;
  reply._url = req.url();
  reply._form = req.form();
  CURL* c = curl_easy_init();
  if (!c) {
    reply._errno = CURLE_FAILED_INIT;
    reply._errMsg = "curl init failed";
    return reply;
  }
  if (!schemeAllowed(req.url())) {
    curl_easy_cleanup(c);
    reply._errno = CURLE_UNSUPPORTED_PROTOCOL;
    reply._errMsg = "only http and https URLs are requested";
    return reply;
  }
  char err[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(c, CURLOPT_URL, req.url().c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, err);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(req.timeout() > 0 ? req.timeout() : 10));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 5L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  const std::string caFile = caFileSetting();
  if (!caFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, caFile.c_str());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, writeBody);
  BodySink sink{&reply._resp, maxReplyBytesSetting()};
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  curl_slist* resolve = nullptr;
  const std::string resolveEntry = !req.host().empty() ? req.host()
                                   : req.useDoh()      ? dohResolveEntry(req.url())
                                                       : std::string();
  if (!resolveEntry.empty()) {
    resolve = curl_slist_append(nullptr, resolveEntry.c_str());
    curl_easy_setopt(c, CURLOPT_RESOLVE, resolve);
  }
  curl_slist* headers = nullptr;
  for (const auto& h : req.headers()) headers = curl_slist_append(headers, (h.first + ": " + h.second).c_str());
  curl_mime* mime = nullptr;
  bool fileMissing = false;
  if (method == Method::Post) {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, req.body().c_str());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(req.body().size()));
  } else if (method == Method::Form) {
    mime = curl_mime_init(c);
    for (const auto& kv : req.form()) {
      curl_mimepart* part = curl_mime_addpart(mime);
      curl_mime_name(part, kv.first.c_str());
      if (kv.first == "upload") {
        if (curl_mime_filedata(part, kv.second.c_str()) != CURLE_OK) fileMissing = true;
      } else {
        curl_mime_data(part, kv.second.c_str(), kv.second.size());
      }
    }
    curl_easy_setopt(c, CURLOPT_MIMEPOST, mime);
  }
  if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  CURLcode rc = fileMissing ? CURLE_READ_ERROR : curl_easy_perform(c);
  reply._errno = static_cast<int>(rc);
  if (rc == CURLE_OK) {
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    reply._status = static_cast<int>(status);
  } else if (sink.over) {
    // Nothing partial is handed on.
    reply._resp.clear();
    reply._errMsg = "reply body over " + std::to_string(sink.limit) + " bytes refused";
  } else {
    reply._errMsg = transferCause(c, rc, err);
  }
  if (mime) curl_mime_free(mime);
  if (headers) curl_slist_free_all(headers);
  if (resolve) curl_slist_free_all(resolve);
  curl_easy_cleanup(c);
  return reply;
}

class HttpClient : public IHttpClient {
 public:
  ~HttpClient() override { stop(); }

  bool start() override {
    std::lock_guard<std::mutex> lock(_mutex);
    if (!_workers.empty()) return false;
    _stopping = false;
    for (int i = 0; i < kWorkers; ++i) _workers.emplace_back([this] { loop(); });
    return true;
  }

  void stop() override {
    std::vector<std::thread> workers;
    {
      std::lock_guard<std::mutex> lock(_mutex);
      // Queued exchanges still run (each bounded by its timeout); nothing new is taken.
      _stopping = true;
      workers.swap(_workers);
      _cv.notify_all();
    }
    for (auto& t : workers) t.join();
  }

  void get(const YHttpRequest& req, HttpCompletion done, const YmsThreadConsumer* consumer) override {
    enqueue(Method::Get, req, std::move(done), consumer);
  }
  void post(const YHttpRequest& req, HttpCompletion done, const YmsThreadConsumer* consumer) override {
    enqueue(Method::Post, req, std::move(done), consumer);
  }
  void upload(const YHttpRequest& req, HttpCompletion done, const YmsThreadConsumer* consumer) override {
    enqueue(Method::Form, req, std::move(done), consumer);
  }

  int syncGet(const std::string& url, const std::string& host, int* status, std::string* body, int timeoutSec, bool useDoh,
              bool, bool) override {
    YHttpRequest req(url, std::string(), timeoutSec, useDoh, false);
    req.set_host(host);
    return finishSync(perform(Method::Get, req), status, body);
  }
  int syncPost(const std::string& url, const std::string& host, const std::string& reqBody, int* status,
               std::string* body, int timeoutSec, bool useDoh, bool) override {
    YHttpRequest req(url, reqBody, timeoutSec, useDoh, false);
    req.set_host(host);
    return finishSync(perform(Method::Post, req), status, body);
  }

  std::vector<HttpStatRecord> statistics() override {
    std::lock_guard<std::mutex> lock(_statMutex);
    std::vector<HttpStatRecord> out(_stats.begin(), _stats.end());
    return out;
  }

 private:
  static constexpr int kWorkers = 2;
  struct Job {
    Method method;
    YHttpRequest req;
    HttpCompletion done;
    bool hasConsumer;
    uint64_t consumerId;
  };

  int finishSync(const YHttpReply& r, int* status, std::string* body) {
    record(r, 0);
    if (status) *status = r.get_status_code();
    if (body) *body = r.get_resp();
    return r.get_errno();
  }

  void record(const YHttpReply& r, int64_t dur) {
    std::lock_guard<std::mutex> lock(_statMutex);
    HttpStatRecord s;
    s.url = r.get_url();
    s.err = r.get_errno();
    s.status = r.get_status_code();
    s.durationMs = dur;
    s.errMsg = r.get_err_msg();
    s.timeMs = nowMs();
    _stats.push_back(s);
    if (_stats.size() > 100) _stats.pop_front();
  }

  void enqueue(Method m, const YHttpRequest& req, HttpCompletion done, const YmsThreadConsumer* consumer) {
    std::lock_guard<std::mutex> lock(_mutex);
    if (_stopping || _workers.empty()) return;
    _jobs.push_back(Job{m, req, std::move(done), consumer != nullptr, consumer ? consumer->consumerId() : 0});
    _cv.notify_one();
  }

  void loop() {
    for (;;) {
      Job job{Method::Get, YHttpRequest(""), nullptr, false, 0};
      {
        std::unique_lock<std::mutex> lock(_mutex);
        _cv.wait(lock, [this] { return _stopping || !_jobs.empty(); });
        if (_jobs.empty()) return;
        job = std::move(_jobs.front());
        _jobs.pop_front();
      }
      int64_t t0 = nowMs();
      YHttpReply reply = perform(job.method, job.req);
      record(reply, nowMs() - t0);
      if (!job.done) continue;
      if (!job.hasConsumer) {
        job.done(reply);
        continue;
      }
      // The completion runs on the network thread, only while the requester lives.
      YmsThread* hub = GetYmsThread();
      if (!hub || !hub->network) continue;
      hub->postTaskById(hub->network, job.consumerId,
                    [done = std::move(job.done), reply]() { done(reply); }, 0);
    }
  }

  std::mutex _mutex;
  std::condition_variable _cv;
  std::deque<Job> _jobs;
  std::vector<std::thread> _workers;
  bool _stopping = false;
  std::mutex _statMutex;
  std::deque<HttpStatRecord> _stats;
};

}  // namespace

IHttpClient* createHttpClient() { return new HttpClient; }
void destroyHttpClient(IHttpClient* client) { delete client; }

void curlGlobalInit() {
  if (g_curlInit.fetch_add(1) == 0) curl_global_init(CURL_GLOBAL_DEFAULT);
}
void curlGlobalCleanup() {
  if (g_curlInit.load() > 0 && g_curlInit.fetch_sub(1) == 1) curl_global_cleanup();
}
bool dohExchange(const std::string& url, const std::string& query, std::string* reply) {
  YHttpRequest req(url, query, 5);
  req.set_header("Content-Type", "application/dns-message");
  req.set_header("Accept", "application/dns-message");
  YHttpReply r = perform(Method::Post, req);
  if (r.get_errno() != 0 || r.get_status_code() != 200) return false;
  *reply = r.get_resp();
  return true;
}

std::string tlsCaFileSetting() { return caFileSetting(); }

}  // namespace yms_core
