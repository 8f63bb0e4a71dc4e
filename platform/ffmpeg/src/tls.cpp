/*
 * Puts libavformat's opens under certificate checks and keeps nested opens and redirects from
 * leaving the scheme they started on. checkEveryOpen swaps a context's io_open for checkedIoOpen,
 * which compares schemes, adds the options and calls the saved original. Redirects are caught
 * elsewhere: the log callback passes each message to refuseDowngrade, and a probe message tells
 * whether that callback is in place. The CA path sits behind a mutex and the original hook in an
 * atomic, both shared by the process.
 */
#include "yffmpeg/tls.h"

#include <strings.h>

#include <atomic>
#include <cctype>
#include <cstring>
#include <mutex>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

namespace yffmpeg {

namespace {

std::mutex& caMutex() {
  static std::mutex m;
  return m;
}

// Touch the reference only while holding caMutex; tlsCaFile therefore returns a copy.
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

// The probe by which the layer learns whether its log callback, which
// refuses redirects that leave https, is the one libav calls.
const AVClass* probeClass() {
  // The address of this one object is the probe's identity: refuseDowngrade compares pointers, not
  // names.
  static const AVClass probe = [] {
    AVClass c{};
    c.class_name = "yffmpeg-probe";
    // If another callback is installed, it may format the probe's line and call item_name.
    c.item_name = av_default_item_name;
    c.version = LIBAVUTIL_VERSION_INT;
    return c;
  }();
  return &probe;
}
// av_log runs the callback on the calling thread, so probes on different threads don't see each
// other's answer.
thread_local bool t_probeSeen = false;

int checkedIoOpen(AVFormatContext* s, AVIOContext** pb, const char* url, int flags, AVDictionary** options) {
  std::string target = url ? url : "";
  if (target.compare(0, 7, "crypto+") == 0 || target.compare(0, 7, "crypto:") == 0) target = target.substr(7);
  const std::string scheme = urlScheme(target);
  const std::string top = urlScheme(s->url ? s->url : "");
  if (scheme != top) {
    av_log(s, AV_LOG_ERROR, "nested open over %s refused under %s\n", scheme.c_str(), top.c_str());
    return AVERROR(EPERM);
  }
  // Holds the options when the caller passes no dictionary; otherwise it stays null and freeing it
  // does nothing.
  AVDictionary* local = nullptr;
  if (!options) options = &local;
  addTlsVerifyOptions(options);
  guardHttpsRedirects(options, target);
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

std::string protocolsFor(const std::string& url, const std::string& protocols) {
  if (urlScheme(url) != "https") return protocols;
  std::string out;
  size_t at = 0;
  while (at <= protocols.size()) {
    size_t end = protocols.find(',', at);
    if (end == std::string::npos) end = protocols.size();
    const std::string name = protocols.substr(at, end - at);
    // Only the exact name goes: "file,http,https,tcp" becomes "file,https,tcp". Empty names are
    // dropped as well.
    if (!name.empty() && strcasecmp(name.c_str(), "http") != 0) out += (out.empty() ? "" : ",") + name;
    at = end + 1;
  }
  return out;
}

std::string downgradeScheme(const char* line) {
  if (!line || strncasecmp(line, "location:", 9) != 0) return std::string();
  const char* target = line + 9;
  while (*target == ' ' || *target == '\t') ++target;
  // A relative address (or one starting "//") stays on https; an absolute one
  // names its scheme before the first '/', '?' or '#'.
  const size_t colon = std::strcspn(target, ":/?#");
  if (target[colon] != ':' || colon == 0) return std::string();
  std::string scheme(target, colon);
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme == "https" ? std::string() : scheme;
}

bool downgradeWatchActive() {
  setUp();
  struct {
    const AVClass* cls;
  } probe{probeClass()};
  t_probeSeen = false;
  // The callback calls refuseDowngrade before its level filter, so the probe is noticed even when
  // trace lines are hidden.
  av_log(&probe, AV_LOG_TRACE, "probe\n");
  return t_probeSeen;
}

void guardHttpsRedirects(AVDictionary** opts, const std::string& url) {
  // Without the callback's watch, an https open follows no redirect at all.
  if (opts && urlScheme(url) == "https" && !downgradeWatchActive()) av_dict_set(opts, "max_redirects", "0", 0);
}

void refuseDowngrade(void* avcl, const char* format, va_list args) {
  if (avcl && *static_cast<const AVClass* const*>(avcl) == probeClass()) {
    t_probeSeen = true;
    return;
  }
  // http.c writes every header line of an answer as "header='%s'" before it acts on it.
  if (!avcl || !format || std::strcmp(format, "header='%s'\n") != 0) return;
  const AVClass* cls = *static_cast<const AVClass* const*>(avcl);
  if (!cls || !cls->class_name || std::strcmp(cls->class_name, "URLContext") != 0 || !cls->item_name) return;
  const char* protocol = cls->item_name(avcl);
  if (!protocol || std::strcmp(protocol, "https") != 0) return;
  va_list copy;
  // The callback formats the same args afterwards, so the line is read from a copy.
  va_copy(copy, args);
  const char* line = va_arg(copy, const char*);
  va_end(copy);
  const std::string scheme = downgradeScheme(line);
  if (scheme.empty()) return;
  // No protocol is called "none", so the open that would follow the redirect is refused.
  av_opt_set(avcl, "protocol_whitelist", "none", 0);
  // This enters the callback again, but with another format, so it returns at the header check.
  av_log(avcl, AV_LOG_ERROR, "redirect from https to %s refused\n", scheme.c_str());
}

void checkEveryOpen(AVFormatContext* ctx) {
  setUp();
  // A repeated call ends here; otherwise checkedIoOpen could be saved as the default and call
  // itself.
  if (!ctx || ctx->io_open == &checkedIoOpen) return;
  IoOpen expected = nullptr;
  // Only the first context's hook is kept and then used for all contexts, so it must be
  // libavformat's own.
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
  setUp();  // the log callback also refuses redirects from https to plain http
  av_dict_set(opts, "tls_verify", "1", 0);
  const std::string ca = caFile.empty() ? tlsCaFile() : caFile;
  if (!ca.empty()) av_dict_set(opts, "ca_file", ca.c_str(), 0);
}

}  // namespace yffmpeg
