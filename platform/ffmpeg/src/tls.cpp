#include "yffmpeg/tls.h"

#include <mutex>

extern "C" {
#include <libavutil/dict.h>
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

}  // namespace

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
