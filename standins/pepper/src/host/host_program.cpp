// The line-driven host: one request per input line, one event per output line.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "ypepper/host.h"

namespace ypp {
namespace {

const char* LevelName(PP_LogLevel level) {
  switch (level) {
    case PP_LOGLEVEL_TIP: return "tip";
    case PP_LOGLEVEL_WARNING: return "warning";
    case PP_LOGLEVEL_ERROR: return "error";
    default: return "log";
  }
}

class Printer {
 public:
  explicit Printer(std::FILE* out) : out_(out) {}
  void Print(const nlohmann::json& j) {
    std::string line = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::lock_guard<std::mutex> lock(mutex_);
    std::fputs(line.c_str(), out_);
    std::fputc('\n', out_);
    std::fflush(out_);
    if (j.value("event", "") == "message") ++messages_;
  }
  size_t messages() {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
  }

 private:
  std::mutex mutex_;
  std::FILE* out_;
  size_t messages_ = 0;
};

void Usage(std::FILE* out) {
  std::fputs(
      "usage: ypp_host [--attr name=value]... [--quiet-console] [--no-3d] <plug-in library> [plug-in switches]\n"
      "Reads one JSON request per line on standard input:\n"
      "  {\"cmd\":\"create\",\"attrs\":{\"width\":\"320\",\"height\":\"240\"}}\n"
      "  {\"instance\":1,\"message\":<text or JSON value>}\n"
      "  {\"cmd\":\"view\",\"instance\":1,\"width\":640,\"height\":480}\n"
      "  {\"cmd\":\"focus\",\"instance\":1,\"focus\":true}\n"
      "  {\"cmd\":\"lose-context\",\"instance\":1}\n"
      "  {\"cmd\":\"save\",\"instance\":1,\"path\":\"frame.png\"}\n"
      "  {\"cmd\":\"sync\"}  {\"cmd\":\"wait\",\"ms\":100}  {\"cmd\":\"wait-messages\",\"count\":3,\"ms\":5000}\n"
      "  {\"cmd\":\"hold-presents\",\"hold\":true}  {\"cmd\":\"release-presents\"}  {\"cmd\":\"refused-presents\"}\n"
      "  {\"cmd\":\"destroy\",\"instance\":1}  {\"cmd\":\"quit\"}\n"
      "and writes one JSON event per line (message, console, created, destroyed, saved, synced, error).\n",
      out);
}

}  // namespace

int RunHostProgram(int argc, char** argv, std::FILE* in, std::FILE* out) {
  std::vector<std::pair<std::string, std::string>> default_attrs;
  std::string library;
  bool console = true;
  bool no3d = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      Usage(out);
      return 0;
    } else if (a == "--attr" && i + 1 < argc) {
      std::string kv = argv[++i];
      size_t eq = kv.find('=');
      if (eq == std::string::npos) default_attrs.emplace_back(kv, "");
      else default_attrs.emplace_back(kv.substr(0, eq), kv.substr(eq + 1));
    } else if (a == "--quiet-console") {
      console = false;
    } else if (a == "--no-3d") {
      no3d = true;
    } else if (library.empty() && a.compare(0, 2, "--") != 0) {
      library = a;
    }
    // Anything else belongs to the plug-in, which reads its own command line.
  }
  if (library.empty()) {
    Usage(stderr);
    return 2;
  }

  Printer printer(out);
  Host host;
  host.SetMessageListener([&printer](const PostedMessage& m) {
    nlohmann::json j = {{"event", "message"}, {"instance", m.instance}};
    j["data"] = nlohmann::json::parse(m.json, nullptr, false);
    if (m.is_string) {
      nlohmann::json inner = nlohmann::json::parse(m.text, nullptr, false);
      if (!inner.is_discarded() && (inner.is_object() || inner.is_array())) j["json"] = inner;
    }
    printer.Print(j);
  });
  if (console)
    host.SetConsoleListener([&printer](const ConsoleLine& c) {
      printer.Print({{"event", "console"}, {"instance", c.instance}, {"level", LevelName(c.level)},
                     {"source", c.source}, {"text", c.text}});
    });
  std::string error;
  host.SetGraphics3DEnabled(!no3d);
  if (!host.Load(library, &error)) {
    printer.Print({{"event", "error"}, {"error", error}});
    return 1;
  }
  printer.Print({{"event", "loaded"}, {"library", library}});

  auto error_event = [&](const std::string& what) { printer.Print({{"event", "error"}, {"error", what}}); };
  std::string line;
  char buf[4096];
  bool quit = false;
  while (!quit) {
    line.clear();
    bool got = false;
    while (std::fgets(buf, sizeof buf, in)) {
      got = true;
      line += buf;
      if (!line.empty() && line.back() == '\n') break;
    }
    if (!got) break;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    nlohmann::json req = nlohmann::json::parse(line, nullptr, false);
    if (req.is_discarded() || !req.is_object()) {
      error_event("request is not a JSON object: " + line);
      continue;
    }
    PP_Instance instance = req.value("instance", 0);
    std::string cmd = req.value("cmd", req.contains("message") ? "message" : "");
    if (cmd == "message") {
      const nlohmann::json& msg = req["message"];
      bool ok = msg.is_string() ? host.PostText(instance, msg.get<std::string>()) : host.PostJson(instance, msg.dump());
      if (!ok) error_event("no instance " + std::to_string(instance));
    } else if (cmd == "create") {
      auto attrs = default_attrs;
      if (req.contains("attrs") && req["attrs"].is_object())
        for (auto it = req["attrs"].begin(); it != req["attrs"].end(); ++it)
          attrs.emplace_back(it.key(), it.value().is_string() ? it.value().get<std::string>() : it.value().dump());
      PP_Instance id = host.CreateInstance(attrs);
      if (id) printer.Print({{"event", "created"}, {"instance", id}});
      else error_event("instance creation failed");
    } else if (cmd == "destroy") {
      if (host.DestroyInstance(instance)) printer.Print({{"event", "destroyed"}, {"instance", instance}});
      else error_event("no instance " + std::to_string(instance));
    } else if (cmd == "view") {
      if (!host.ChangeView(instance, req.value("x", 0), req.value("y", 0), req.value("width", 0),
                           req.value("height", 0), req.value("visible", true), req.value("scale", 1.0f),
                           req.value("fullscreen", false)))
        error_event("cannot change the view of instance " + std::to_string(instance));
    } else if (cmd == "focus") {
      if (!host.ChangeFocus(instance, req.value("focus", true))) error_event("no instance " + std::to_string(instance));
    } else if (cmd == "lose-context") {
      if (!host.LoseContext(instance)) error_event("no instance " + std::to_string(instance));
    } else if (cmd == "save") {
      host.Sync();
      std::string path = req.value("path", "");
      bool ok = !path.empty() && host.SavePng(instance, path);
      printer.Print({{"event", "saved"}, {"instance", instance}, {"path", path}, {"ok", ok}});
    } else if (cmd == "hold-presents") {
      host.HoldPresentCompletions(req.value("hold", true));
    } else if (cmd == "release-presents") {
      printer.Print({{"event", "released"}, {"count", host.ReleasePresentCompletions()}});
    } else if (cmd == "refused-presents") {
      host.Sync();
      printer.Print({{"event", "refused"}, {"count", host.RefusedPresents()}});
    } else if (cmd == "sync") {
      host.Sync();
      printer.Print({{"event", "synced"}});
    } else if (cmd == "wait") {
      int ms = std::min(std::max(req.value("ms", 0), 0), 60000);
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    } else if (cmd == "wait-messages") {
      size_t count = req.value("count", size_t(0));
      int ms = std::min(std::max(req.value("ms", 5000), 0), 60000);
      auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
      while (printer.messages() < count && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      if (printer.messages() < count) error_event("timed out waiting for " + std::to_string(count) + " messages");
    } else if (cmd == "quit") {
      quit = true;
    } else {
      error_event("unknown request: " + line);
    }
  }
  host.Sync();
  host.Shutdown();
  printer.Print({{"event", "shutdown"}});
  return 0;
}

}  // namespace ypp
