/*
 * Packs short messages into side-info media frames and reads them back, and downloads lists of
 * entries over HTTP into a cache folder. A message frame is a fixed-size record followed by the
 * message bytes, and the reader checks the type and lengths that the writer set. The built-in
 * downloader works through its list on a thread of its own: it resolves an entry against the base
 * URL, fetches it, stores it through a part file and reports it to the callback. A process-wide
 * factory, guarded by a mutex, can replace that downloader.
 */
#include "yms_core/yms_media_info.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <netdb.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform_os/appdata.h"
#include "platform_os/text.h"
#include "yms_core/yms_http.h"
#include "yms_core/yms_log.h"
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
  // The message length is stored in 16 bits, so 65535 bytes is the most one frame carries. An
  // empty message may come with null data.
  if (len > 0xFFFF || (len > 0 && !data)) return nullptr;
  auto f = lendMediaFrame(len + kMediaInfoRecordSize);
  f->media_type = MEDIA_TYPE_DATA;
  f->sub_type = MEDIA_SUB_TYPE_SIDE_INFO;
  YmsMediaInfoHeader h;
  h.type = 13;
  h.msgId = msgId;
  // Two more than the message length, as readMediaInfoFrame expects: a message of 5 bytes gives
  // length 7 and a frame of kMediaInfoRecordSize + 5 bytes.
  h.length = static_cast<uint32_t>(len) + 2;
  h.msg.setLen(static_cast<uint16_t>(len));
  std::memcpy(f->data(), &h, sizeof h);
  if (len) std::memcpy(f->data() + kMediaInfoRecordSize, data, len);
  return f;
}

bool readMediaInfoFrame(const MediaFrame& frame, int32_t* msgId, std::string* message) {
  if (frame.media_type != MEDIA_TYPE_DATA || frame.size < kMediaInfoRecordSize || frame.buffer.size() < frame.size)
    return false;
  YmsMediaInfoHeader h;
  std::memcpy(&h, frame.data(), sizeof h);
  size_t len = h.msg.getLen();
  // The subtraction cannot wrap, because shorter frames were turned away above. Bytes after the
  // message are tolerated, and the outputs stay untouched on failure.
  if (h.type != 13 || h.length != len + 2 || len > frame.size - kMediaInfoRecordSize) return false;
  if (msgId) *msgId = h.msgId;
  if (message) message->assign(reinterpret_cast<const char*>(frame.data()) + kMediaInfoRecordSize, len);
  return true;
}

// Blocks while the name is looked up and returns the first IPv4 address as text, or an empty
// string on failure.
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
void IDownloadStrategy::setCacheDir(const std::string&) {}

std::string defaultDownloadCacheDir() { return platform_os::localAppDataDir() + "/YALOLiveStreamStu/videoCacheDir"; }

std::string downloadEntryFileName(const std::string& entry) {
  // Cuts the query and fragment first, since they may hold slashes: "live/1.ts?p=a/b" leaves
  // "live/1.ts", then "1.ts".
  std::string path = entry.substr(0, entry.find_first_of("?#"));
  size_t slash = path.find_last_of("/\\");
  if (slash != std::string::npos) path = path.substr(slash + 1);
  std::string name = platform_os::fileNamePart(path);
  // The underscore keeps the name from being empty, hidden, "." or "..".
  if (name.empty() || name[0] == '.') name = "_" + name;
  return name;
}

namespace {

bool makeDirs(const std::string& dir) {
  if (dir.empty()) return false;
  std::string part;
  for (size_t i = 0; i <= dir.size(); ++i) {
    if (i == dir.size() || dir[i] == '/') {
      // Creates one level at each slash: "/a/b" makes "/a", then "/a/b". EEXIST also comes back
      // for a plain file, hence the directory check at the end.
      if (!part.empty() && ::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    if (i < dir.size()) part += dir[i];
  }
  struct stat st {};
  return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Writes the bytes to dir/name through a fresh part file (never through a
// link someone left there) and moves it into place.
bool storeEntry(const std::string& dir, const std::string& name, const std::string& body) {
  if (!makeDirs(dir)) return false;
  const std::string target = dir + "/" + name, part = target + ".part";
  ::unlink(part.c_str());
  // O_EXCL makes the open fail if the name has reappeared since the unlink.
  int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < body.size()) {
    ssize_t n = ::write(fd, body.data() + done, body.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  // Part file and target share a folder, so the rename replaces an older file in one step and
  // readers never see half an entry.
  if (done != body.size() || ::rename(part.c_str(), target.c_str()) != 0) {
    ::unlink(part.c_str());
    return false;
  }
  return true;
}

}  // namespace

namespace {

// Fetches the entries one after another with a client of its own.
class HttpDownloader : public IDownloadStrategy {
 public:
  HttpDownloader(std::string url, int64_t size) : _url(std::move(url)), _limit(size) {}
  ~HttpDownloader() override { stop(); }

  bool start(const std::vector<std::string>& entries, int64_t value, YmsDownloadCallback callback) override {
    // The previous worker must be joined first: assigning to a std::thread that is still joinable
    // ends the process.
    stop();
    _stop = false;
    _thread = std::thread([this, entries, value, callback] { run(entries, value, callback); });
    return true;
  }
  // The flag is looked at between entries, so this waits for the current one, its callback
  // included. The callback runs on the worker and so must not call stop or start, which would join
  // the thread from itself.
  void stop() override {
    _stop = true;
    if (_thread.joinable()) _thread.join();
  }
  // To be called before start, as the worker reads the folder without a lock.
  void setCacheDir(const std::string& dir) override { _dir = dir; }

 private:
  std::string resolve(const std::string& entry) const {
    if (entry.find("://") != std::string::npos) return entry;
    // Drops the query before looking for the last slash: base "h/live/a.m3u8?k=1" with entry
    // "1.ts" gives "h/live/1.ts".
    size_t q = _url.find('?');
    std::string base = _url.substr(0, q);
    size_t slash = base.rfind('/');
    return (slash == std::string::npos ? base + "/" : base.substr(0, slash + 1)) + entry;
  }
  void run(std::vector<std::string> entries, int64_t from, YmsDownloadCallback cb) {
    IHttpClient* client = createHttpClient();
    client->start();
    int64_t total = 0;
    // The start value is an index into the list. A negative one counts as 0, and one past the end
    // fetches nothing.
    for (size_t i = from > 0 ? static_cast<size_t>(from) : 0; i < entries.size() && !_stop; ++i) {
      int status = 0;
      std::string body;
      int rc = client->syncGet(resolve(entries[i]), std::string(), &status, &body, 10);
      // The callback gets the client's own error, or else the HTTP status, such as 404. A failed
      // entry does not end the run.
      if (rc == 0 && status != 200) rc = status;
      if (rc == 0 && !storeEntry(_dir, downloadEntryFileName(entries[i]), body)) {
        YMS_CORE_LOG(kCoreLogWarning, "downloader: entry not stored in the cache folder");
        rc = kMediaErrorIO;
      }
      total += static_cast<int64_t>(body.size());
      if (cb) cb(rc, entries[i], static_cast<int64_t>(body.size()));
      // Checked after whole entries: with a limit of 1000 and entries of 600 bytes, the second is
      // still fetched and the run ends at 1200. Zero or less means no limit.
      if (_limit > 0 && total >= _limit) break;
    }
    client->stop();
    destroyHttpClient(client);
  }

  std::string _url;
  int64_t _limit;
  std::string _dir = defaultDownloadCacheDir();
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
    // Copied out so that the factory runs without the lock and may itself call
    // setYmsDownloaderFactory.
    factory = downloaderFactory();
  }
  if (factory) return factory(url, size);
  return std::make_shared<HttpDownloader>(url, size);
}

// An empty factory brings HttpDownloader back. Downloaders already created are not affected.
void setYmsDownloaderFactory(YmsDownloaderFactory factory) {
  std::lock_guard<std::mutex> lock(g_downloaderMutex);
  downloaderFactory() = std::move(factory);
}

}  // namespace yms_core
