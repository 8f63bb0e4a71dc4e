// A plug-in that starts with the foundation, run in the headless host.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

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

// The plug-ins' GLES2 shader step reads the compile and link results: a program that builds
// logs nothing, a fragment shader that does not compile is logged with the compiler's text,
// and so is the program's failed link.
TEST(FoundationInHost, ShaderStepLogsCompileAndLinkFailures) {
  ypp::Host host;
  std::string error;
  ASSERT_TRUE(host.Load(YPP_TEST_PLUGIN_PATH, &error)) << error;
  PP_Instance a = host.CreateInstance({{"width", "8"}, {"height", "8"}});
  ASSERT_NE(a, 0);
  auto build = [&](bool broken) {
    host.TakeConsole();
    const size_t before = host.Messages().size();
    EXPECT_TRUE(host.PostText(a, std::string(R"({"cmd":"program","broken":)") + (broken ? "1" : "0") + "}"));
    host.Sync();
    host.WaitForMessages(before + 1, std::chrono::seconds(5));
    const auto messages = host.Messages();
    json reply;
    for (size_t i = before; i < messages.size(); ++i) {
      json j = json::parse(messages[i].is_string ? messages[i].text : messages[i].json, nullptr, false);
      if (j.is_object() && j.value("cmd", "") != "init") reply = j;
    }
    std::vector<std::string> errors;
    for (const auto& line : host.TakeConsole())
      if (line.level == PP_LOGLEVEL_ERROR) errors.push_back(line.text);
    return std::make_pair(reply, errors);
  };

  auto good = build(false);
  ASSERT_EQ(good.first.value("cmd", ""), "program") << good.first.dump();
  EXPECT_TRUE(good.first.value("linked", false));
  EXPECT_TRUE(good.second.empty()) << good.second.front();

  auto bad = build(true);
  ASSERT_EQ(bad.first.value("cmd", ""), "program") << bad.first.dump();
  EXPECT_FALSE(bad.first.value("linked", true));
  ASSERT_EQ(bad.second.size(), 2u);
  EXPECT_NE(bad.second[0].find("fragment shader compile failed: "), std::string::npos) << bad.second[0];
  EXPECT_NE(bad.second[0].find("undefined_colour"), std::string::npos) << "the compiler's own text";
  EXPECT_NE(bad.second[1].find("program link failed: "), std::string::npos) << bad.second[1];
  host.Shutdown();
}

}  // namespace
