#include "platform_os/display.h"

#include <cstdlib>
#include <mutex>

namespace platform_os {

namespace {

struct Monitors {
  std::mutex mu;
  bool set = false;
  std::vector<MonitorRect> list;
};

Monitors& monitors() {
  static Monitors* m = new Monitors();  // read from any thread until the process ends
  return *m;
}

std::vector<MonitorRect> defaults() {
  std::vector<MonitorRect> list;
  const char* env = std::getenv("YALO_DISPLAY_MONITORS");
  if (env && parseDisplayMonitors(env, &list)) return list;
  return {MonitorRect{0, 0, 1920, 1080}};
}

bool parseSide(const std::string& text, int32_t* out) {
  if (text.empty() || text.size() > 5) return false;
  int32_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v < 1 || v > 16384) return false;
  *out = v;
  return true;
}

}  // namespace

bool parseDisplayMonitors(const std::string& text, std::vector<MonitorRect>* out) {
  if (!out) return false;
  std::vector<MonitorRect> list;
  int32_t x = 0;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t comma = text.find(',', pos);
    if (comma == std::string::npos) comma = text.size();
    const std::string item = text.substr(pos, comma - pos);
    const size_t sep = item.find('x');
    int32_t w = 0, h = 0;
    if (sep == std::string::npos || !parseSide(item.substr(0, sep), &w) || !parseSide(item.substr(sep + 1), &h))
      return false;
    list.push_back(MonitorRect{x, 0, x + w, h});
    x += w;
    pos = comma + 1;
  }
  *out = std::move(list);
  return true;
}

std::vector<MonitorRect> enumDisplayMonitors() {
  Monitors& m = monitors();
  std::lock_guard<std::mutex> lock(m.mu);
  if (!m.set) {
    m.list = defaults();
    m.set = true;
  }
  return m.list;
}

void setDisplayMonitors(std::vector<MonitorRect> list) {
  Monitors& m = monitors();
  std::lock_guard<std::mutex> lock(m.mu);
  m.list = std::move(list);
  m.set = true;
}

void resetDisplayMonitors() {
  Monitors& m = monitors();
  std::lock_guard<std::mutex> lock(m.mu);
  m.set = false;
  m.list.clear();
}

}  // namespace platform_os
