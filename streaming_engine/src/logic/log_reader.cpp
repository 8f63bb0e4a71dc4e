#include "log_reader.h"

#include <istream>
#include <ostream>

#include "yms_core/yms_utils.h"

namespace yms {

namespace {

// Log text: no control characters but line ends and tabs.
bool isText(const std::string& text) {
  for (unsigned char c : text)
    if ((c < 0x20 && c != '\n' && c != '\r' && c != '\t') || c == 0x7f) return false;
  return true;
}

}  // namespace

std::string logKeySetting() {
  wchar_t buf[64];
  const int n = yms_core::YmsCoreGetIniConfig(L"log_key", buf, 64);
  if (n > 0) {
    const std::string key = yms_core::wstring_to_utf8(std::wstring(buf, static_cast<size_t>(n)));
    if (key.size() == 8) return key;
  }
  return std::string(reinterpret_cast<const char*>(LineCipher::kDefaultKey), 8);
}

LogReading readLog(std::istream& in, const LineCipher& cipher, std::ostream& out) {
  LogReading reading;
  std::string line, text;
  while (std::getline(in, line)) {
    ++reading.lines;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    if (!cipher.decode(line, &text)) {
      out << line << "\n";
      continue;
    }
    if (!isText(text)) {
      reading.unreadable.push_back(reading.lines);
      continue;
    }
    // The engine writes its lines with CR LF.
    std::string plain;
    plain.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i)
      if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) plain += text[i];
    out << plain;
    if (plain.empty() || plain.back() != '\n') out << "\n";
  }
  return reading;
}

}  // namespace yms
