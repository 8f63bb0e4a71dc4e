// Side information in H.264: one SEI unit per packet, carried whole
// (length-prefixed, with emulation prevention over its payload so decoders
// read it to its end), never found through a start-code scan.
#include <algorithm>
#include <cstring>

#include "media_shared/ori/SideInfoSei.h"
#include "platform_os/text.h"
#include "yms_core/yms_media.h"
#include "yms_core/yms_media_info.h"
#include "yms_core/yms_pull_elements.h"

namespace yms_core {

namespace {

void putLength(std::vector<uint8_t>& out, size_t n) {
  out.push_back(static_cast<uint8_t>(n >> 24));
  out.push_back(static_cast<uint8_t>(n >> 16));
  out.push_back(static_cast<uint8_t>(n >> 8));
  out.push_back(static_cast<uint8_t>(n));
}

// Emulation prevention over a unit's payload (after its one-byte head), so
// that decoders, which stop a unit at 00 00 0x (x < 3), read it whole.
std::vector<uint8_t> escapeUnit(const std::vector<uint8_t>& unit) {
  std::vector<uint8_t> out;
  out.reserve(unit.size() + unit.size() / 64 + 4);
  int zeros = 0;
  for (size_t i = 0; i < unit.size(); ++i) {
    const uint8_t b = unit[i];
    if (i > 0 && zeros >= 2 && b <= 3) {
      out.push_back(3);
      zeros = 0;
    }
    out.push_back(b);
    zeros = (i > 0 && b == 0) ? zeros + 1 : 0;
  }
  return out;
}

std::vector<uint8_t> unescapeUnit(const uint8_t* unit, size_t len) {
  std::vector<uint8_t> out;
  out.reserve(len);
  int zeros = 0;
  for (size_t i = 0; i < len; ++i) {
    const uint8_t b = unit[i];
    if (i > 0 && zeros >= 2 && b == 3) {
      zeros = 0;
      continue;
    }
    out.push_back(b);
    zeros = (i > 0 && b == 0) ? zeros + 1 : 0;
  }
  return out;
}

bool isSideInfoUnit(const uint8_t* unit, size_t len) {
  if (len < 3 || (unit[0] & 0x1F) != 6 || unit[1] != 0x05) return false;
  const uint8_t* data = nullptr;
  size_t dataLen = 0;
  if (!yrtc::parseSideInfoSei(unit, len, &data, &dataLen, nullptr)) return false;
  return std::memcmp(data - 16, yrtc::kSideInfoUuid, 16) == 0;
}

}  // namespace

std::vector<uint8_t> insertSideInfoSei(const uint8_t* au, size_t auLen, const uint8_t* packet, size_t packetLen) {
  std::vector<uint8_t> unit = escapeUnit(yrtc::buildSideInfoSei(packet, packetLen));
  std::vector<uint8_t> out;
  out.reserve(unit.size() + 4 + auLen);
  putLength(out, unit.size());
  out.insert(out.end(), unit.begin(), unit.end());
  if (auLen > 0) out.insert(out.end(), au, au + auLen);
  return out;
}

bool extractSideInfoSei(const uint8_t* au, size_t auLen, int lengthSize, std::vector<uint8_t>* video,
                        std::vector<std::vector<uint8_t>>* packets) {
  if (lengthSize < 1 || lengthSize > 4) return false;
  const size_t ls = static_cast<size_t>(lengthSize);
  size_t pos = 0;
  while (pos < auLen) {
    if (auLen - pos < ls) return false;
    size_t n = 0;
    for (size_t i = 0; i < ls; ++i) n = (n << 8) | au[pos + i];
    if (n > auLen - pos - ls) return false;
    const uint8_t* unit = au + pos + ls;
    std::vector<uint8_t> plain;
    if (n >= 3 && (unit[0] & 0x1F) == 6) plain = unescapeUnit(unit, n);
    if (!plain.empty() && isSideInfoUnit(plain.data(), plain.size())) {
      const uint8_t* data = nullptr;
      size_t dataLen = 0;
      yrtc::parseSideInfoSei(plain.data(), plain.size(), &data, &dataLen, nullptr);
      packets->emplace_back(data, data + dataLen);
    } else {
      video->insert(video->end(), au + pos, unit + n);
    }
    pos += ls + n;
  }
  return true;
}

std::vector<std::shared_ptr<MediaFrame>> splitMediaInfoPacket(const uint8_t* packet, size_t len) {
  std::vector<std::shared_ptr<MediaFrame>> out;
  if (!packet || len < kMediaInfoHeadSize) return out;
  int32_t type = 0, msgId = 0;
  uint32_t declared = 0;
  std::memcpy(&type, packet, 4);
  std::memcpy(&msgId, packet + 4, 4);
  std::memcpy(&declared, packet + 8, 4);
  // The head's length counts the bytes after byte 12; the packet's real
  // length bounds it.
  size_t end = kMediaInfoHeadSize + std::min<size_t>(declared, len - kMediaInfoHeadSize);
  size_t pos = kMediaInfoHeadSize;
  while (end - pos >= 2) {
    uint16_t n = 0;
    std::memcpy(&n, packet + pos, 2);
    pos += 2;
    if (n > end - pos) break;
    if (auto f = makeMediaInfoFrame(msgId, packet + pos, n)) {
      // The record keeps its type: a ping (type 0 or 4) must not turn into
      // an empty message that takes the id of the message still to come.
      std::memcpy(f->data(), &type, 4);
      out.push_back(std::move(f));
    }
    pos += n;
  }
  return out;
}

std::string urlForLog(const std::string& url) { return platform_os::urlWithoutQuery(url); }

}  // namespace yms_core
