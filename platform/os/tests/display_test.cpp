#include "platform_os/display.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

using namespace platform_os;

namespace {

std::string describe(const std::vector<MonitorRect>& list) {
  std::string out;
  for (const auto& m : list)
    out += std::to_string(m.left) + "," + std::to_string(m.top) + "," + std::to_string(m.right) + "," +
           std::to_string(m.bottom) + ";";
  return out;
}

}  // namespace

TEST(Display, MonitorListTextLaysMonitorsOutLeftToRight) {
  const struct {
    const char* text;
    const char* monitors;  // null: refused
  } cases[] = {
      {"1920x1080", "0,0,1920,1080;"},
      {"1280x720,1920x1080", "0,0,1280,720;1280,0,3200,1080;"},
      {"16384x1", "0,0,16384,1;"},
      {"", nullptr},
      {"1920", nullptr},
      {"0x1080", nullptr},
      {"16385x10", nullptr},
      {"1920x1080,", nullptr},
      {"-5x10", nullptr},
      {"12ax10", nullptr},
  };
  for (const auto& c : cases) {
    std::vector<MonitorRect> list = {{1, 2, 3, 4}};
    EXPECT_EQ(c.monitors != nullptr, parseDisplayMonitors(c.text, &list)) << c.text;
    EXPECT_EQ(c.monitors ? c.monitors : "1,2,3,4;", describe(list)) << c.text;
  }
}

TEST(Display, OneFullHdMonitorUnlessConfigured) {
  unsetenv("YALO_DISPLAY_MONITORS");
  resetDisplayMonitors();
  EXPECT_EQ("0,0,1920,1080;", describe(enumDisplayMonitors()));
  setenv("YALO_DISPLAY_MONITORS", "800x600,1024x768", 1);
  resetDisplayMonitors();
  EXPECT_EQ("0,0,800,600;800,0,1824,768;", describe(enumDisplayMonitors()));
  setDisplayMonitors({});
  EXPECT_TRUE(enumDisplayMonitors().empty());
  setenv("YALO_DISPLAY_MONITORS", "bad", 1);
  resetDisplayMonitors();
  EXPECT_EQ("0,0,1920,1080;", describe(enumDisplayMonitors()));
  unsetenv("YALO_DISPLAY_MONITORS");
  resetDisplayMonitors();
}
