#pragma once

// The display monitors as the system enumerates them (EnumDisplayMonitors
// with GetMonitorInfo). There is no real desktop here: the list is a setting
// of the process, one 1920 x 1080 monitor unless YALO_DISPLAY_MONITORS
// ("WxH[,WxH...]", laid out left to right) or setDisplayMonitors says
// otherwise. Thread-safe.

#include <cstdint>
#include <string>
#include <vector>

namespace platform_os {

struct MonitorRect {
  int32_t left, top, right, bottom;
  int32_t width() const { return right - left; }
  int32_t height() const { return bottom - top; }
};

// The monitors in enumeration order (the first is the primary one).
std::vector<MonitorRect> enumDisplayMonitors();
// Replaces the list (an empty list: no monitor at all).
void setDisplayMonitors(std::vector<MonitorRect> monitors);
// Back to the default of the environment.
void resetDisplayMonitors();
// "WxH[,WxH...]" as monitors laid out left to right; false (and nothing in
// out) when the text is not in that form or a side is not in 1..16384.
bool parseDisplayMonitors(const std::string& text, std::vector<MonitorRect>* out);

}  // namespace platform_os
