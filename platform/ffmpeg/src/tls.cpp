#include "yffmpeg/tls.h"

#include <atomic>
#include <cctype>
#include <mutex>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/log.h>
}

namespace yffmpeg {

namespace {

std::mutex& caMutex() {
  static std::mutex m;
  return m;
}

std::string& caFileStore() {
  static std::string path;
  return path;
}

using IoOpen = int (*)(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**);

// libavformat's own open, the same for every context.
std::atomic<IoOpen>& defaultIoOpen() {
  static std::atomic<IoOpen> open{nullptr};
  return open;
}

int checkedIoOpen(AVFormatContext* s, AVIOContext** pb, const char* url, int flags, AVDictionary** options) {
  std::string target = url ? url : "";
  if (target.compare(0, 7, "crypto+") == 0 || target.compare(0, 7, "crypto:") == 0) target = target.substr(7);
  const std::string scheme = urlScheme(target);
  const std::string top = urlScheme(s->url ? s->url : "");
  if (scheme != top) {
    av_log(s, AV_LOG_ERROR, "nested open over %s refused under %s\n", scheme.c_str(), top.c_str());
    return AVERROR(EPERM);
  }
  AVDictionary* local = nullptr;
  if (!options) options = &local;
  addTlsVerifyOptions(options);
  const int r = defaultIoOpen().load()(s, pb, url, flags, options);
  av_dict_free(&local);
  return r;
}

}  // namespace

std::string urlScheme(const std::string& url) {
  const size_t p = url.find("://");
  if (p == std::string::npos || url.find_first_of("/?#") < p) return "file";
  std::string s = url.substr(0, p);
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

void checkEveryOpen(AVFormatContext* ctx) {
  if (!ctx || ctx->io_open == &checkedIoOpen) return;
  IoOpen expected = nullptr;
  defaultIoOpen().compare_exchange_strong(expected, ctx->io_open);
  ctx->io_open = &checkedIoOpen;
}

void setTlsCaFile(const std::string& path) {
  std::lock_guard<std::mutex> lock(caMutex());
  caFileStore() = path;
}

std::string tlsCaFile() {
  std::lock_guard<std::mutex> lock(caMutex());
  return caFileStore();
}

void addTlsVerifyOptions(AVDictionary** opts, const std::string& caFile) {
  av_dict_set(opts, "tls_verify", "1", 0);
  const std::string ca = caFile.empty() ? tlsCaFile() : caFile;
  if (!ca.empty()) av_dict_set(opts, "ca_file", ca.c_str(), 0);
}

}  // namespace yffmpeg
