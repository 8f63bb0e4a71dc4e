#pragma once

// Side-information records carried in data frames (media type 4, sub type 31),
// name resolution and the playlist downloader of the streaming core.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "yms_core/yms_core_export.h"

namespace yms_core {

#pragma pack(push, 1)
// 16-bit length of one message, in the core's (host) byte order.
class YMS_CORE_API YmsMediaInfoMsg {
 public:
  uint16_t getLen() const { return _len; }
  void setLen(uint16_t len) { _len = len; }

 private:
  uint16_t _len = 0;
};

// Head of a side-information record: the message bytes follow at byte 14.
struct YmsMediaInfoHeader {
  int32_t type;
  int32_t msgId;
  uint32_t length;  // bytes after byte 12 that belong to the frame
  YmsMediaInfoMsg msg;
};
#pragma pack(pop)
static_assert(sizeof(YmsMediaInfoHeader) == 14, "side-information head is 14 bytes");

constexpr size_t kMediaInfoHeadSize = 12;
constexpr size_t kMediaInfoRecordSize = 14;

inline uint8_t* mediaInfoData(YmsMediaInfoHeader* h) { return reinterpret_cast<uint8_t*>(h) + kMediaInfoRecordSize; }
inline const uint8_t* mediaInfoData(const YmsMediaInfoHeader* h) {
  return reinterpret_cast<const uint8_t*>(h) + kMediaInfoRecordSize;
}

class MediaFrame;

// A side-information frame (media type 4, format 31) holding one message:
// type 13, the message id, length + 2, the 16-bit length, then the bytes, all
// in host byte order. Null when len exceeds 65535.
YMS_CORE_API std::shared_ptr<MediaFrame> makeMediaInfoFrame(int32_t msgId, const uint8_t* data, size_t len);
// Reads the message of such a frame back; false when the frame is not one or
// is cut short.
YMS_CORE_API bool readMediaInfoFrame(const MediaFrame& frame, int32_t* msgId, std::string* message);

class YMS_CORE_API YmsMediaInfo {
 public:
  // Reads type, id and length from the first 12 bytes and copies the bytes
  // after them (up to len) behind the record's own 12-byte head. False when
  // the bytes cannot hold a record (fewer than 14).
  static bool parseMediaSideInfoHeader(const uint8_t* bytes, size_t len, YmsMediaInfoHeader* out);
};

// Address text of a host name (IPv4 preferred); empty when unresolved.
YMS_CORE_API std::string srs_dns_resolve(const std::string& host);

// ---- downloader ------------------------------------------------------------
// code 0: the entry was fetched (bytes = its size); otherwise the transfer error.
using YmsDownloadCallback = std::function<void(int code, const std::string& entry, int64_t bytes)>;

class YMS_CORE_API IDownloadStrategy {
 public:
  virtual ~IDownloadStrategy();
  // Fetches each entry (relative to the downloader's URL unless absolute) in
  // the background, from position `value` of the list on.
  virtual bool start(const std::vector<std::string>& entries, int64_t value, YmsDownloadCallback callback) = 0;
  virtual void stop() = 0;
  // Folder where fetched entries are stored (before start); the built-in
  // downloader uses defaultDownloadCacheDir() until told another.
  virtual void setCacheDir(const std::string& dir);
};

// <local application data>/YALOLiveStreamStu/videoCacheDir.
YMS_CORE_API std::string defaultDownloadCacheDir();
// The file name an entry is stored under: its last path part without query or
// fragment, with anything that could lead out of the folder replaced.
YMS_CORE_API std::string downloadEntryFileName(const std::string& entry);

using YmsDownloaderFactory = std::function<std::shared_ptr<IDownloadStrategy>(const std::string& url, int64_t size)>;

YMS_CORE_API std::shared_ptr<IDownloadStrategy> createYmsDownloader(const std::string& url, int64_t size);
// Replaces the factory behind createYmsDownloader (empty: the built-in one).
YMS_CORE_API void setYmsDownloaderFactory(YmsDownloaderFactory factory);

}  // namespace yms_core
