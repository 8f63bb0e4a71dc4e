// A plug-in that starts with the foundation, run in the headless host.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include <nlohmann/json.hpp>

#include "ypepper/host.h"

namespace {

using nlohmann::json;

json WaitFor(ypp::Host& host, const std::string& cmd) {
  for (int i = 0; i < 500; ++i) {
    for (const auto& m : host.Messages()) {
      json j = json::parse(m.is_string ? m.text : m.json, nullptr, false);
      if (j.is_object() && j.value("cmd", "") == cmd) return j;
    }
    host.WaitForMessages(host.Messages().size() + 1, std::chrono::milliseconds(20));
  }
  return json();
}

TEST(FoundationInHost, StartUpConfigLogAndConsoleMirror) {
  const std::string appdata = std::string(std::getenv("XDG_DATA_HOME")) + "/";
  ypp::Host host;
  std::string error;
  ASSERT_TRUE(host.Load(YPP_TEST_PLUGIN_PATH, &error)) << error;
  PP_Instance a = host.CreateInstance({{"width", "4"}, {"height", "4"}});
  ASSERT_NE(a, 0);

  ASSERT_TRUE(host.PostText(a, R"({"cmd":"config"})"));
  json config = WaitFor(host, "config");
  ASSERT_FALSE(config.is_null());
  EXPECT_EQ(config["root"], appdata + "Brisa/Learner/");
  EXPECT_EQ(config["log"], appdata + "Brisa/Learner/log/");

  host.TakeConsole();
  ASSERT_TRUE(host.PostText(a, R"({"cmd":"log","text":"joined token=abc"})"));
  host.Sync();
  auto console = host.TakeConsole();
  ASSERT_EQ(console.size(), 2u);  // the plug-in's own line, then the foundation's mirror
  const auto& mirror = console[1];
  EXPECT_EQ(mirror.level, PP_LOGLEVEL_WARNING);
  EXPECT_NE(mirror.source.find("test_plugin.cpp"), std::string::npos);
  EXPECT_EQ(mirror.text.rfind("TestInstance::HandleMessage:", 0), 0u) << mirror.text;
  EXPECT_NE(mirror.text.find("  ["), std::string::npos);
  EXPECT_NE(mirror.text.find("]<" + std::to_string(a) + ">joined token=***"), std::string::npos) << mirror.text;
  host.Shutdown();

  // The same statement went to the plug-in's log file.
  std::string folder = appdata + "Brisa/Learner/log/";
  std::string prefix = "ypp_test_plugin_" + std::to_string(getpid()) + "_";
  bool found = false;
  DIR* d = opendir(folder.c_str());
  ASSERT_NE(d, nullptr);
  while (dirent* e = readdir(d)) {
    if (std::string(e->d_name).rfind(prefix, 0) != 0) continue;
    std::ifstream in(folder + e->d_name);
    for (std::string line; std::getline(in, line);)
      found = found || (line.find(" WARN[") != std::string::npos &&
                        line.find("<" + std::to_string(a) + ">joined token=***, source:test_plugin.cpp") !=
                            std::string::npos);
  }
  closedir(d);
  EXPECT_TRUE(found);
}

}  // namespace
