#include "upload_command.h"

#include <cstdlib>
#include <vector>

namespace yupload {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool percentDecode(const std::string& text, std::string& out) {
  out.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return false;
    const int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
    if (hi < 0 || lo < 0) return false;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return true;
}

bool parseUploadCommand(const std::string& text, UploadCommand& out) {
  std::map<std::string, std::string> fields;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t amp = text.find('&', pos);
    if (amp == std::string::npos) amp = text.size();
    const std::string field = text.substr(pos, amp - pos);
    pos = amp + 1;
    if (field.empty()) continue;
    const size_t eq = field.find('=');
    if (eq == std::string::npos) return false;
    std::string name, value;
    if (!percentDecode(field.substr(0, eq), name) || !percentDecode(field.substr(eq + 1), value)) return false;
    fields.emplace(name, value);
  }
  auto take = [&](const char* name, std::string& into) {
    auto it = fields.find(name);
    if (it != fields.end()) into = it->second;
  };
  take("dir", out.dir);
  take("server", out.server);
  take("uid", out.uid);
  take("roomId", out.roomId);
  take("logId", out.logId);
  take("type", out.type);
  take("source", out.source);
  take("caFile", out.caFile);
  std::string timeout;
  take("timeout", timeout);
  if (!timeout.empty()) {
    char* end = nullptr;
    const long t = std::strtol(timeout.c_str(), &end, 10);
    if (!end || *end || t <= 0 || t > 3600) return false;
    out.timeoutSeconds = t;
  }
  return !out.dir.empty() && !out.server.empty();
}

}  // namespace yupload
