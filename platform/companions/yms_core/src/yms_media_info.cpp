/*
 * Packs and unpacks side information records, resolves host names and downloads lists of entries
 * over HTTP. A record is a fixed head followed by the message bytes, and the writer and the reader
 * here must agree on its type and length rules. Downloads go through a replaceable factory;
 * without one, a downloader with its own thread fetches the entries in order and reports each to a
 * callback.
 */
#include "yms_core/yms_media_info.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#include "yms_core/yms_http.h"
#include "yms_core/yms_media.h"

namespace yms_core {

bool YmsMediaInfo::parseMediaSideInfoHeader(const uint8_t* bytes, size_t len, YmsMediaInfoHeader* out) {
  if (!bytes || !out || len < kMediaInfoRecordSize) return false;
  std::memcpy(&out->type, bytes, 4);
  std::memcpy(&out->msgId, bytes + 4, 4);
  std::memcpy(&out->length, bytes + 8, 4);
  std::memcpy(reinterpret_cast<uint8_t*>(out) + kMediaInfoHeadSize, bytes + kMediaInfoHeadSize,
              len - kMediaInfoHeadSize);
  return true;
}

std::shared_ptr<MediaFrame> makeMediaInfoFrame(int32_t msgId, const uint8_t* data, size_t len) {
  // The record stores the message length in 16 bits, hence the limit of 65535. A null pointer is
  // accepted for an empty message.
  if (len > 0xFFFF || (len > 0 && !data)) return nullptr;
  auto f = lendMediaFrame(len + kMediaInfoRecordSize);
  f->media_type = MEDIA_TYPE_DATA;
  f->sub_type = MEDIA_SUB_TYPE_SIDE_INFO;
  YmsMediaInfoHeader h;
  h.type = 13;
  h.msgId = msgId;
  // Counts the message plus 2, so 100 bytes of message give 102. readMediaInfoFrame() rejects a
  // record where the two lengths disagree.
  h.length = static_cast<uint32_t>(len) + 2;
  h.msg.setLen(static_cast<uint16_t>(len));
  std::memcpy(f->data(), &h, sizeof h);
  if (len) std::memcpy(f->data() + kMediaInfoRecordSize, data, len);
  return f;
}

bool readMediaInfoFrame(const MediaFrame& frame, int32_t* msgId, std::string* message) {
  // size and buffer are separate fields of the frame, so both are checked before anything is read.
  if (frame.media_type != MEDIA_TYPE_DATA || frame.size < kMediaInfoRecordSize || frame.buffer.size() < frame.size)
    return false;
  YmsMediaInfoHeader h;
  std::memcpy(&h, frame.data(), sizeof h);
  size_t len = h.msg.getLen();
  // The length comes from the record itself and is compared with the room left in the frame before
  // the message is copied. Bytes after the message are tolerated.
  if (h.type != 13 || h.length != len + 2 || len > frame.size - kMediaInfoRecordSize) return false;
  if (msgId) *msgId = h.msgId;
  if (message) message->assign(reinterpret_cast<const char*>(frame.data()) + kMediaInfoRecordSize, len);
  return true;
}

// Blocks until the system resolver answers, then returns the first IPv4 address as text. The
// result is empty for an empty host or a failed lookup.
std::string srs_dns_resolve(const std::string& host) {
  if (host.empty()) return std::string();
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) return std::string();
  char buf[INET_ADDRSTRLEN] = {0};
  const auto* sin = reinterpret_cast<const sockaddr_in*>(res->ai_addr);
  std::string out = inet_ntop(AF_INET, &sin->sin_addr, buf, sizeof(buf)) ? buf : "";
  freeaddrinfo(res);
  return out;
}

IDownloadStrategy::~IDownloadStrategy() = default;

namespace {

// Fetches the entries one after another with a client of its own.
class HttpDownloader : public IDownloadStrategy {
 public:
  HttpDownloader(std::string url, int64_t size) : _url(std::move(url)), _limit(size) {}
  ~HttpDownloader() override { stop(); }

  bool start(const std::vector<std::string>& entries, int64_t value, YmsDownloadCallback callback) override {
    // Ends an earlier run first: assigning to a std::thread that is still joinable terminates the
    // program.
    stop();
    _stop = false;
    _thread = std::thread([this, entries, value, callback] { run(entries, value, callback); });
    return true;
  }
  void stop() override {
    _stop = true;
    // Waits for the request in progress to finish. The callback runs on the joined thread, so
    // stop() belongs on another one.
    if (_thread.joinable()) _thread.join();
  }

 private:
  // Absolute entries pass unchanged; others replace the last path part of _url. With _url ending
  // in "/live/a.m3u8?k=1", the entry "s1.ts" ends in "/live/s1.ts". The query is cut first because
  // it may contain slashes.
  std::string resolve(const std::string& entry) const {
    if (entry.find("://") != std::string::npos) return entry;
    size_t q = _url.find('?');
    std::string base = _url.substr(0, q);
    size_t slash = base.rfind('/');
    return (slash == std::string::npos ? base + "/" : base.substr(0, slash + 1)) + entry;
  }
  void run(std::vector<std::string> entries, int64_t from, YmsDownloadCallback cb) {
    IHttpClient* client = createHttpClient();
    client->start();
    int64_t total = 0;
    // from is the index of the first entry to fetch; a negative one starts at 0.
    for (size_t i = from > 0 ? static_cast<size_t>(from) : 0; i < entries.size() && !_stop; ++i) {
      int status = 0;
      std::string body;
      int rc = client->syncGet(resolve(entries[i]), std::string(), &status, &body, 10);
      // The callback gets one code: 0 for success, the client's own error, or the HTTP status when
      // it is not 200. A failed entry does not end the run.
      if (rc == 0 && status != 200) rc = status;
      total += static_cast<int64_t>(body.size());
      if (cb) cb(rc, entries[i], static_cast<int64_t>(body.size()));
      // Tested after the entry was counted, so the total can pass the limit by part of one entry.
      // A limit of 0 or less means none.
      if (_limit > 0 && total >= _limit) break;
    }
    client->stop();
    destroyHttpClient(client);
  }

  std::string _url;
  int64_t _limit;
  std::atomic<bool> _stop{false};
  std::thread _thread;
};

std::mutex g_downloaderMutex;
YmsDownloaderFactory& downloaderFactory() {
  static YmsDownloaderFactory* f = new YmsDownloaderFactory();
  return *f;
}

}  // namespace

std::shared_ptr<IDownloadStrategy> createYmsDownloader(const std::string& url, int64_t size) {
  YmsDownloaderFactory factory;
  {
    std::lock_guard<std::mutex> lock(g_downloaderMutex);
    // Copied so that the factory runs without the lock and may itself call
    // setYmsDownloaderFactory().
    factory = downloaderFactory();
  }
  if (factory) return factory(url, size);
  return std::make_shared<HttpDownloader>(url, size);
}

void setYmsDownloaderFactory(YmsDownloaderFactory factory) {
  std::lock_guard<std::mutex> lock(g_downloaderMutex);
  downloaderFactory() = std::move(factory);
}

}  // namespace yms_core
