#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "ypepper/host.h"

using nlohmann::json;

namespace {

const char* PluginPath() { return YPP_TEST_PLUGIN_PATH; }

// Requests are JSON text; replies are JSON text posted as string values.
std::vector<json> Replies(const std::vector<ypp::PostedMessage>& messages, PP_Instance instance = 0) {
  std::vector<json> out;
  for (const auto& m : messages) {
    if (instance && m.instance != instance) continue;
    json j = m.is_string ? json::parse(m.text, nullptr, false) : json::parse(m.json, nullptr, false);
    j["_instance"] = m.instance;
    out.push_back(j);
  }
  return out;
}

std::vector<json> OfCmd(const std::vector<json>& replies, const std::string& cmd) {
  std::vector<json> out;
  for (const auto& r : replies)
    if (r.value("cmd", "") == cmd) out.push_back(r);
  return out;
}

class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(host_.Load(PluginPath(), &error)) << error;
  }
  // Waits for a reply of the given command (up to a generous bound, returns at once when there).
  json WaitFor(const std::string& cmd, PP_Instance instance = 0) {
    for (int i = 0; i < 500; ++i) {
      auto found = OfCmd(Replies(host_.Messages(), instance), cmd);
      if (!found.empty()) return found.back();
      host_.WaitForMessages(host_.Messages().size() + 1, std::chrono::milliseconds(20));
    }
    return json();
  }
  PP_Instance Create(int w = 32, int h = 16) {
    return host_.CreateInstance({{"width", std::to_string(w)}, {"height", std::to_string(h)}, {"mode", "test"}});
  }
  ypp::Host host_;
};

TEST_F(HostTest, InstancesStartOnTheMainThreadAndAnswerTheirOwnMessages) {
  PP_Instance a = Create();
  PP_Instance b = Create(64, 48);
  ASSERT_NE(a, 0);
  ASSERT_NE(b, 0);
  ASSERT_NE(a, b);
  host_.Sync();
  auto inits = OfCmd(Replies(host_.Messages()), "init");
  ASSERT_EQ(inits.size(), 2u);
  EXPECT_EQ(inits[0]["attrs"]["mode"], "test");
  EXPECT_EQ(inits[1]["attrs"]["width"], "64");
  EXPECT_TRUE(inits[0]["onMain"].get<bool>());
  auto views = OfCmd(Replies(host_.Messages(), b), "view");
  ASSERT_EQ(views.size(), 1u);
  EXPECT_EQ(views[0]["width"], 64);
  EXPECT_EQ(views[0]["height"], 48);
  EXPECT_FALSE(views[0]["fullscreen"].get<bool>());
  ASSERT_TRUE(host_.ChangeView(b, 0, 0, 64, 48, true, 1.0f, true));
  host_.Sync();
  views = OfCmd(Replies(host_.Messages(), b), "view");
  ASSERT_EQ(views.size(), 2u);
  EXPECT_TRUE(views[1]["fullscreen"].get<bool>()) << "the host reports full screen with the view";

  ASSERT_TRUE(host_.PostText(a, R"({"cmd":"echo","text":"to-a"})"));
  ASSERT_TRUE(host_.PostText(b, R"({"cmd":"echo","text":"to-b"})"));
  host_.Sync();
  auto echoes = OfCmd(Replies(host_.Messages()), "echo");
  ASSERT_EQ(echoes.size(), 2u);
  for (const auto& e : echoes) {
    EXPECT_TRUE(e["onMain"].get<bool>());
    EXPECT_EQ(e["text"], e["_instance"] == a ? "to-a" : "to-b");
  }

  // Dictionaries travel as values, not text.
  ASSERT_TRUE(host_.PostJson(a, R"({"n":1,"list":[1,"two",null],"nested":{"x":2.5}})"));
  host_.Sync();
  auto all = host_.Messages();
  ASSERT_FALSE(all.back().is_string);
  json dict = json::parse(all.back().json);
  EXPECT_EQ(dict["list"], json::parse(R"([1,"two",null])"));
  EXPECT_EQ(dict["nested"]["x"], 2.5);
  EXPECT_TRUE(dict["echoed"].get<bool>());

  // A bad request gets a console line, not a post.
  host_.TakeConsole();
  ASSERT_TRUE(host_.PostJson(a, "42"));
  host_.Sync();
  auto console = host_.TakeConsole();
  ASSERT_EQ(console.size(), 1u);
  EXPECT_EQ(console[0].level, PP_LOGLEVEL_ERROR);
  EXPECT_EQ(console[0].text, "message type not supported");

  // Every value the page made or the plug-in posted has been released.
  EXPECT_EQ(host_.LiveVarCount(), 0u);

  EXPECT_TRUE(host_.DestroyInstance(a));
  EXPECT_FALSE(host_.DestroyInstance(a));
  EXPECT_FALSE(host_.PostText(a, R"({"cmd":"echo"})"));
  EXPECT_EQ(host_.instances(), std::vector<PP_Instance>{b});
}

TEST_F(HostTest, PostsFromThreeThreadsKeepTheirOrderPerThread) {
  PP_Instance a = Create();
  host_.Sync();
  host_.TakeMessages();
  const int kCount = 200;
  ASSERT_TRUE(host_.PostText(a, R"({"cmd":"threads","threads":3,"count":200})"));
  ASSERT_FALSE(WaitFor("threadsDone").is_null());
  auto messages = host_.TakeMessages();
  std::map<int, std::vector<int>> seqs;
  std::map<int, std::set<std::thread::id>> threads;
  for (const auto& m : messages) {
    json j = json::parse(m.text);
    if (j["cmd"] != "thread") continue;
    seqs[j["t"]].push_back(j["seq"]);
    threads[j["t"]].insert(m.thread);
  }
  ASSERT_EQ(seqs.size(), 3u);
  std::set<std::thread::id> distinct;
  for (auto& kv : seqs) {
    ASSERT_EQ(kv.second.size(), size_t(kCount)) << "thread " << kv.first;
    for (int k = 0; k < kCount; ++k) EXPECT_EQ(kv.second[k], k);
    ASSERT_EQ(threads[kv.first].size(), 1u);
    distinct.insert(*threads[kv.first].begin());
  }
  EXPECT_EQ(distinct.size(), 3u);
}

TEST_F(HostTest, CallOnMainThreadHonoursTheDelayAndOrphanedCompletionsDoNothing) {
  PP_Instance a = Create();
  ASSERT_TRUE(host_.PostText(a, R"({"cmd":"delay","ms":40})"));
  json delayed = WaitFor("delayed");
  ASSERT_FALSE(delayed.is_null());
  EXPECT_TRUE(delayed["onMain"].get<bool>());
  EXPECT_EQ(delayed["result"], 0);
  EXPECT_GE(delayed["elapsed"].get<int>(), 39);
  // The undelayed callback posted after it ran first.
  auto replies = Replies(host_.Messages());
  size_t immediate = 0, late = 0;
  for (size_t i = 0; i < replies.size(); ++i) {
    if (replies[i]["cmd"] == "immediate") immediate = i;
    if (replies[i]["cmd"] == "delayed") late = i;
  }
  EXPECT_LT(immediate, late);

  ASSERT_TRUE(host_.PostText(a, R"({"cmd":"orphan"})"));
  json checked = WaitFor("orphanChecked");
  ASSERT_FALSE(checked.is_null());
  EXPECT_EQ(checked["calls"], 0);

  // Completions still queued when the instance goes run without reaching it.
  ASSERT_TRUE(host_.PostText(a, R"({"cmd":"delay","ms":10000})"));
  host_.Sync();
  EXPECT_TRUE(host_.DestroyInstance(a));
  host_.Shutdown();  // runs the queued completion at once; the factory has cancelled it
  EXPECT_EQ(OfCmd(Replies(host_.Messages()), "delayed").size(), 1u);
}

bool PixelIs(const std::vector<uint8_t>& rgba, int w, int x, int y, int r, int g, int b) {
  const uint8_t* p = &rgba[(size_t(y) * w + x) * 4];
  return std::abs(p[0] - r) <= 1 && std::abs(p[1] - g) <= 1 && std::abs(p[2] - b) <= 1;
}

TEST_F(HostTest, Graphics3DClearsToAColourAndThePngShowsIt) {
  PP_Instance a = Create(40, 30);
  ASSERT_TRUE(host_.PostText(a, R"({"cmd":"gl","r":200,"g":30,"b":90})"));
  json swapped = WaitFor("swapped");
  ASSERT_FALSE(swapped.is_null()) << "no swap; console: " << (host_.TakeConsole().empty() ? "" : "see log");
  EXPECT_EQ(swapped["result"], 0);

  const char* tmp = std::getenv("TMPDIR");
  std::string path = std::string(tmp ? tmp : "/tmp") + "/ypp_host_test_gl_" + std::to_string(::getpid()) + ".png";
  ASSERT_TRUE(host_.SavePng(a, path));
  int32_t w = 0, h = 0;
  std::vector<uint8_t> rgba;
  ASSERT_TRUE(ypp::ReadPng(path, &w, &h, &rgba));
  std::remove(path.c_str());
  EXPECT_EQ(w, 40);
  EXPECT_EQ(h, 30);
  EXPECT_TRUE(PixelIs(rgba, w, 0, 0, 200, 30, 90));
  EXPECT_TRUE(PixelIs(rgba, w, 39, 29, 200, 30, 90));

  // A new view size resizes the buffers; two swaps in a row: the second is refused.
  host_.TakeMessages();
  ASSERT_TRUE(host_.ChangeView(a, 0, 0, 60, 20));
  ASSERT_TRUE(host_.PostText(a, R"({"cmd":"gl","r":1,"g":2,"b":3,"twice":1})"));
  ASSERT_FALSE(WaitFor("swapped").is_null());
  host_.Sync();
  auto swaps = OfCmd(Replies(host_.Messages()), "swapped");
  ASSERT_EQ(swaps.size(), 2u);
  EXPECT_EQ(swaps[0]["result"], 0);
  EXPECT_EQ(swaps[1]["result"], PP_ERROR_INPROGRESS);
  EXPECT_EQ(host_.RefusedPresents(), 1u);
  ASSERT_TRUE(host_.Snapshot(a, &w, &h, &rgba));
  EXPECT_EQ(w, 60);
  EXPECT_EQ(h, 20);
  EXPECT_TRUE(PixelIs(rgba, w, 59, 19, 1, 2, 3));

  // A lost context is reported; drawing again makes a new one.
  ASSERT_TRUE(host_.LoseContext(a));
  EXPECT_FALSE(WaitFor("contextLost").is_null());
  host_.TakeMessages();
  ASSERT_TRUE(host_.PostText(a, R"({"cmd":"gl","r":0,"g":255,"b":0})"));
  ASSERT_FALSE(WaitFor("swapped").is_null());
  ASSERT_TRUE(host_.Snapshot(a, &w, &h, &rgba));
  EXPECT_TRUE(PixelIs(rgba, w, 20, 15, 0, 255, 0));
}

TEST_F(HostTest, Graphics2DFlushCompletesAndShowsTheImage) {
  PP_Instance a = Create(8, 6);
  ASSERT_TRUE(host_.PostText(a, R"({"cmd":"2d","r":10,"g":20,"b":250})"));
  json flushed = WaitFor("flushed");
  ASSERT_FALSE(flushed.is_null());
  EXPECT_EQ(flushed["result"], 0);
  int32_t w = 0, h = 0;
  std::vector<uint8_t> rgba;
  ASSERT_TRUE(host_.Snapshot(a, &w, &h, &rgba));
  EXPECT_EQ(w, 8);
  EXPECT_EQ(h, 6);
  EXPECT_TRUE(PixelIs(rgba, w, 7, 5, 10, 20, 250));
  EXPECT_TRUE(PixelIs(rgba, w, 0, 0, 255, 255, 255));  // the painted patch
  EXPECT_TRUE(PixelIs(rgba, w, 1, 1, 255, 255, 255));
  EXPECT_TRUE(PixelIs(rgba, w, 2, 2, 10, 20, 250));

  // A flush completion held back arrives only when released.
  host_.TakeMessages();
  host_.HoldPresentCompletions(true);
  ASSERT_TRUE(host_.PostText(a, R"({"cmd":"2d","r":1,"g":2,"b":3})"));
  host_.Sync();
  host_.Sync();
  EXPECT_TRUE(OfCmd(Replies(host_.Messages()), "flushed").empty());
  host_.HoldPresentCompletions(false);
  EXPECT_EQ(host_.ReleasePresentCompletions(), 1u);
  ASSERT_FALSE(WaitFor("flushed").is_null());
  EXPECT_EQ(OfCmd(Replies(host_.Messages()), "flushed").at(0)["result"], 0);
  EXPECT_EQ(host_.ReleasePresentCompletions(), 0u);
}

TEST(HostLoad, WithoutGraphics3DTheGlBindingFails) {
  ypp::Host host;
  host.SetGraphics3DEnabled(false);
  std::string error;
  ASSERT_TRUE(host.Load(PluginPath(), &error)) << error;
  PP_Instance a = host.CreateInstance({{"width", "4"}, {"height", "4"}});
  ASSERT_TRUE(host.PostText(a, R"({"cmd":"gl","r":1})"));
  host.Sync();
  auto failed = OfCmd(Replies(host.Messages()), "glFailed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0]["step"], "init");
}

TEST(HostLoad, RefusesLibrariesThatAreNotPlugins) {
  ypp::Host host;
  std::string error;
  EXPECT_FALSE(host.Load("/nonexistent/libnothing.so", &error));
  EXPECT_NE(error.find("cannot load"), std::string::npos);
  EXPECT_FALSE(host.Load("libz.so.1", &error));
  EXPECT_NE(error.find("PPP_InitializeModule"), std::string::npos);
  EXPECT_EQ(host.CreateInstance(), 0);
  // A failed load leaves the host free for a real one.
  EXPECT_TRUE(host.Load(PluginPath(), &error)) << error;
}

TEST(HostProgram, RunsAScriptedPageConversation) {
  const char* tmp = std::getenv("TMPDIR");
  std::string base = std::string(tmp ? tmp : "/tmp") + "/ypp_host_prog_" + std::to_string(::getpid());
  std::string script = base + ".in", png = base + ".png";
  {
    std::ofstream in(script);
    in << "# a page with one element\n"
       << R"({"cmd":"create","attrs":{"width":"16","height":"8"}})" << "\n"
       << R"({"instance":1,"message":"{\"cmd\":\"echo\",\"text\":\"hi\"}"})" << "\n"
       << R"({"instance":1,"message":{"k":[1,2]}})" << "\n"
       << R"({"cmd":"view","instance":1,"width":20,"height":10})" << "\n"
       << R"({"instance":1,"message":"{\"cmd\":\"gl\",\"r\":255,\"g\":128,\"b\":0}"})" << "\n"
       << R"({"instance":1,"message":"{\"cmd\":\"log\",\"text\":\"from page\"}"})" << "\n"
       << R"({"cmd":"wait-messages","count":5,"ms":20000})" << "\n"
       << R"({"cmd":"save","instance":1,"path":")" << png << R"("})" << "\n"
       << R"({"cmd":"destroy","instance":1})" << "\n"
       << R"({"instance":7,"message":"x"})" << "\n";
  }
  std::string cmd = std::string(YPP_HOST_PROGRAM) + " " + PluginPath() + " --yppapi-test=1 < " + script;
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::vector<json> events;
  char line[65536];
  while (std::fgets(line, sizeof line, p)) events.push_back(json::parse(line));
  EXPECT_EQ(pclose(p), 0);
  std::remove(script.c_str());

  std::vector<std::string> kinds;
  for (const auto& e : events) kinds.push_back(e["event"]);
  ASSERT_GE(events.size(), 8u);
  EXPECT_EQ(kinds.front(), "loaded");
  EXPECT_EQ(kinds.back(), "shutdown");
  std::map<std::string, json> by_cmd;
  bool created = false, saved = false, destroyed = false, error = false, console = false;
  for (const auto& e : events) {
    if (e["event"] == "created") created = e["instance"] == 1;
    if (e["event"] == "saved") saved = e["ok"].get<bool>();
    if (e["event"] == "destroyed") destroyed = true;
    if (e["event"] == "error") error = true;
    if (e["event"] == "console") console = console || (e["text"] == "from page" && e["level"] == "warning");
    if (e["event"] == "message") {
      if (e.contains("json")) by_cmd[e["json"].value("cmd", "")] = e["json"];
      else by_cmd["dict"] = e["data"];
    }
  }
  EXPECT_TRUE(created && saved && destroyed && error && console);
  EXPECT_EQ(by_cmd["echo"]["text"], "hi");
  EXPECT_EQ(by_cmd["dict"]["k"], json::parse("[1,2]"));
  EXPECT_EQ(by_cmd["view"]["width"], 20);
  EXPECT_EQ(by_cmd["swapped"]["result"], 0);

  int32_t w = 0, h = 0;
  std::vector<uint8_t> rgba;
  ASSERT_TRUE(ypp::ReadPng(png, &w, &h, &rgba));
  std::remove(png.c_str());
  EXPECT_EQ(w, 20);
  EXPECT_TRUE(PixelIs(rgba, w, 10, 5, 255, 128, 0));
}

}  // namespace
