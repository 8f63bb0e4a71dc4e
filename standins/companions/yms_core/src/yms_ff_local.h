// Opening local files with libavformat: a caller's "file path" is opened with
// the file protocol only, so that a path such as "tcp://host:port/x.flv" or
// "concat:..." can never make a local recording or conversion reach the
// network or read other files.
#pragma once

#include <string>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
}

namespace yms_core {

// The only protocols a local file operation may use.
inline constexpr const char* kLocalFileProtocols = "file";

// Whether text names a local file: a plain path or a "file:" URL, never
// another scheme.
inline bool isLocalFilePath(const std::string& path) {
  if (path.empty()) return false;
  const size_t colon = path.find(':');
  if (colon == std::string::npos) return true;
  if (path.compare(0, 5, "file:") == 0) return true;
  // Text before the colon that could be a protocol name: letters, digits, '+', '-', '.'.
  for (size_t i = 0; i < colon; ++i) {
    const char c = path[i];
    const bool proto = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
                       c == '-' || c == '.' || c == '_' || c == ',';
    if (!proto) return true;  // a '/' comes first: a path holding a colon
  }
  return false;
}

// avio_open for writing a local file; AVERROR(EINVAL) for any other URL.
inline int openLocalFileForWrite(AVIOContext** pb, const std::string& path) {
  if (!isLocalFilePath(path)) return AVERROR(EINVAL);
  AVDictionary* opts = nullptr;
  av_dict_set(&opts, "protocol_whitelist", kLocalFileProtocols, 0);
  const int r = avio_open2(pb, path.c_str(), AVIO_FLAG_WRITE, nullptr, &opts);
  av_dict_free(&opts);
  return r;
}

// avformat_open_input of a local file; AVERROR(EINVAL) for any other URL.
inline int openLocalFileForRead(AVFormatContext** ctx, const std::string& path) {
  if (!isLocalFilePath(path)) return AVERROR(EINVAL);
  AVDictionary* opts = nullptr;
  av_dict_set(&opts, "protocol_whitelist", kLocalFileProtocols, 0);
  const int r = avformat_open_input(ctx, path.c_str(), nullptr, &opts);
  av_dict_free(&opts);
  return r;
}

}  // namespace yms_core
