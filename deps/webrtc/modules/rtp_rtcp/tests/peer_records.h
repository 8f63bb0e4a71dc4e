// What the checks against aiortc exchange with its script: datagram files
// (records of a 4-byte big-endian length, a kind byte 'P' RTP or 'C' RTCP,
// and the datagram) and the JSON lines it prints.
#pragma once

#include <cstdint>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace webrtc {
namespace peer_records {

struct Datagram {
  char kind;  // 'P' RTP, 'C' RTCP
  std::vector<uint8_t> bytes;
};

inline void WriteRecords(const std::string& path, const std::vector<Datagram>& datagrams) {
  std::ofstream out(path, std::ios::binary);
  for (const Datagram& d : datagrams) {
    const uint32_t n = static_cast<uint32_t>(d.bytes.size());
    const char len[4] = {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
    out.write(len, 4);
    out.put(d.kind);
    out.write(reinterpret_cast<const char*>(d.bytes.data()), d.bytes.size());
  }
}

inline std::vector<Datagram> ReadRecords(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<Datagram> out;
  char len[4];
  while (in.read(len, 4)) {
    const uint32_t n = uint32_t(uint8_t(len[0])) << 24 | uint32_t(uint8_t(len[1])) << 16 |
                       uint32_t(uint8_t(len[2])) << 8 | uint8_t(len[3]);
    Datagram d;
    d.kind = static_cast<char>(in.get());
    d.bytes.resize(n);
    in.read(reinterpret_cast<char*>(d.bytes.data()), n);
    out.push_back(std::move(d));
  }
  return out;
}

// The JSON objects of a script's output, one a line; other lines are skipped.
inline std::vector<nlohmann::json> JsonLines(const std::string& text) {
  std::vector<nlohmann::json> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] == '{')
      lines.push_back(nlohmann::json::parse(line));
  }
  return lines;
}

}  // namespace peer_records
}  // namespace webrtc
