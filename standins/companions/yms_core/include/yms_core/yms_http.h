/*
 * Declares the HTTP client interface and the request and reply values that pass through it. A
 * caller fills a YHttpRequest, hands it to get, post or upload on an IHttpClient and receives a
 * YHttpReply in its completion; the synchronous forms take plain arguments and write status and
 * body through pointers instead. Exchange errors and HTTP status travel separately, so a caller
 * needs both to judge a result. Clients come from createHttpClient and end with destroyHttpClient.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "yms_core/yms_core_export.h"

namespace yms_core {

class YmsThreadConsumer;

class YMS_CORE_API YHttpRequest {
 public:
  YHttpRequest(const std::string& url, const std::string& body = std::string(), int timeoutSec = 10,
               bool useDoh = false, bool flag = false);
  void set_host(const std::string& resolveEntry) { _host = resolveEntry; }
  // Sent as a multipart form; the entry "upload" is the file part (its value is a path).
  void set_form(const std::map<std::string, std::string>& form) { _form = form; }
  // Adds to the headers already set, whereas set_form replaces its whole map. Names compare
  // case-sensitively: setting "Accept" twice keeps the last value, but "Accept" and "accept" are
  // two entries.
  void set_header(const std::string& name, const std::string& value) { _headers[name] = value; }

  const std::string& url() const { return _url; }
  const std::string& body() const { return _body; }
  const std::string& host() const { return _host; }
  int timeout() const { return _timeout; }
  bool useDoh() const { return _useDoh; }
  bool flag() const { return _flag; }
  const std::map<std::string, std::string>& form() const { return _form; }
  const std::map<std::string, std::string>& headers() const { return _headers; }

 private:
  std::string _url;
  std::string _body;
  std::string _host;
  // In seconds; 10 unless the constructor is given another value.
  int _timeout;
  bool _useDoh;
  bool _flag;
  std::map<std::string, std::string> _form;
  std::map<std::string, std::string> _headers;
};

class YMS_CORE_API YHttpReply {
 public:
  YHttpReply() = default;
  int get_errno() const { return _errno; }  // 0 when the exchange completed
  int get_status_code() const { return _status; }
  const std::string& get_resp() const { return _resp; }
  const std::string& get_err_msg() const { return _errMsg; }
  const std::string& get_url() const { return _url; }
  const std::map<std::string, std::string>& get_form() const { return _form; }

  // Starts at -1, not 0, so a reply that was never filled in does not read as a completed
  // exchange.
  int _errno = -1;
  int _status = 0;
  std::string _resp;
  std::string _errMsg;
  std::string _url;
  std::map<std::string, std::string> _form;
};

struct HttpStatRecord {
  std::string url;
  int err = 0;
  int status = 0;
  int64_t durationMs = 0;
  std::string errMsg;
  int64_t timeMs = 0;
};

using HttpCompletion = std::function<void(const YHttpReply&)>;

class YMS_CORE_API IHttpClient {
 public:
  virtual ~IHttpClient();
  virtual bool start() = 0;
  virtual void stop() = 0;
  // Asynchronous forms. The completion runs at most once, on a client thread;
  // with a consumer it runs on the hub's network thread and only while the
  // consumer is registered.
  virtual void get(const YHttpRequest& req, HttpCompletion done, const YmsThreadConsumer* consumer = nullptr) = 0;
  virtual void post(const YHttpRequest& req, HttpCompletion done, const YmsThreadConsumer* consumer = nullptr) = 0;
  virtual void upload(const YHttpRequest& req, HttpCompletion done, const YmsThreadConsumer* consumer = nullptr) = 0;
  // Synchronous forms: 0 when the exchange completed.
  virtual int syncGet(const std::string& url, const std::string& host, int* status, std::string* body, int timeoutSec,
                      bool useDoh = false, bool f2 = false, bool f3 = false) = 0;
  // Default arguments follow the static type of the call, so an override that declares other
  // defaults does not change calls made through IHttpClient.
  virtual int syncPost(const std::string& url, const std::string& host, const std::string& reqBody, int* status,
                       std::string* body, int timeoutSec, bool useDoh = false, bool f2 = false) = 0;
  virtual std::vector<HttpStatRecord> statistics() = 0;
};

// Returned as a raw pointer, so nothing releases it automatically; pair each call with
// destroyHttpClient.
YMS_CORE_API IHttpClient* createHttpClient();
YMS_CORE_API void destroyHttpClient(IHttpClient* client);

YMS_CORE_API void curlGlobalInit();
YMS_CORE_API void curlGlobalCleanup();
YMS_CORE_API void dohInit();
YMS_CORE_API void dohRelease();

}  // namespace yms_core
