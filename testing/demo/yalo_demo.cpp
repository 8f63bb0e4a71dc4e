// The demo program behind `make demo`: a live class on this machine, on
// service doubles and peers bound to 127.0.0.1.
//
//   yalo_demo <run folder> [--act common|engine|rtc|rtmp]... [--short] [--more-acts]
//
// Without --act it runs every act, in order:
//   - common: the common library (a page message through YVar, the "global"
//     configuration store saved and read back, the plug-in log file) and the
//     crash kit (a child that installs the crash report and faults; its
//     report reaches the service double);
//   - engine: two media engine processes in an RTMP room with nginx-rtmp,
//     side information and an MP4 recorded during the publish;
//   - rtc (act 1): a teacher page and a student page in the headless plug-in
//     host, each with the live-room plug-in, in an RTC room;
//   - rtmp (act 2): the same pages in an RTMP room through nginx-rtmp.
// Each act writes below <run folder>/<act>; the program then checks every
// file of the run for the credentials it configured, writes
// <run folder>/index.txt and prints a summary per act. Exit status 0 when
// every act passed. --short runs the acts with fewer seconds each;
// --more-acts leaves the overall verdict to the caller, which runs further
// acts after these (scripts/demo.sh). Every file of the run stays in the run
// folder: the application-data folders are <run folder>/home/local and
// <run folder>/home/roaming, whatever the environment named.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "ycommon/yconfig.h"
#include "ycommon/ycrashreport.h"
#include "ycommon/ylog.h"
#include "ycommon/ypath.h"
#include "ycommon/yvar.h"
#include "engine_step.h"
#include "live_class_acts.h"
#include "ytesting/service_double.h"

extern char** environ;

using namespace Yalo::Common;

namespace {

void step(const std::string& text) { std::cout << "demo: " << text << std::endl; }

std::string lastLine(const std::string& path) {
  std::ifstream in(path);
  std::string line, last;
  while (std::getline(in, line)) last = line;
  return last;
}

// The crash child: installs the crash report as a plug-in does at start-up,
// then faults.
int crashChild(const std::string& url, const std::string& dir) {
  YCrashReport& report = YCrashReport::Instance();
  report.SetAppName("yalo_demo");
  report.SetAppVersion("1.0.0");
  report.SetCrashUrl(url);
  report.SetCrashDir(dir);
  // Properties go to the installed handler, so monitoring starts first.
  report.StartMonitor();
  report.AddUrlProperty("source", "win_stu");
  report.AddUrlProperty("type", "crash");
  report.AddUrlProperty("uid", "10086");
  report.AddUrlProperty("vc", "100");
  report.AddUrlProperty("version", "1.0.0");
  report.AddProperty("room", "demo room");
  report.AddCrashCallback([] { std::fprintf(stderr, "demo child: crash callback ran\n"); });
  std::fprintf(stderr, "demo child: faulting now\n");
  std::fflush(stderr);
  raise(SIGSEGV);
  return 0;
}

int runCrash(const char* self, const ytesting::ServiceDouble& service, const std::string& work) {
  std::string url = service.url("/crash/upload");
  std::string dir = work + "/crashes";
  std::vector<std::string> args = {self, "--crash-child", url, dir};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, self, nullptr, nullptr, argv.data(), environ) != 0) {
    step("cannot start the crash child");
    return 1;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFSIGNALED(status)) step("crash child ended by signal " + std::to_string(WTERMSIG(status)));
  if (!service.waitForRequests("/crash/upload", 1, std::chrono::seconds(10))) {
    step("no crash report reached the service");
    return 1;
  }
  auto req = service.lastRequest("/crash/upload");
  step("crash report uploaded: " + req.method + " " + req.uri + " (" + std::to_string(req.body.size()) +
       " bytes)");
  return 0;
}


// The common library and the crash kit.
int runCommon(const char* self, const std::string& work) {
  ytesting::ServiceDouble service;
  service.on("/crash/upload", ytesting::Reply::text("ok"));
  service.start();
  step("service double on " + service.baseUrl() + " and " + service.httpsBaseUrl());

  YVar message;
  message["method"] = "publishStream";
  message["callback"] = "onPublish";
  YVar parameters;
  parameters["streamType"] = "rtc";
  parameters["streamId"] = "demo-stream";
  parameters["streamMode"] = 1;
  parameters["hwnd"] = 0;
  message["parameters"] = parameters;
  std::string text = message.toJsonString();
  YVar parsed = YVar::fromJsonString(text);
  step("page message: " + text);
  step("read back, parameters.streamId = " + YVar(parsed["parameters"]).value("streamId").toString());

  std::string appData = Path::GetAppDataPath();
  if (!appData.empty() && appData.back() == '/') appData.pop_back();
  std::string configPath = appData + "/Brisa/Learner/config/demo.json";
  Path::CreatePath(Path::GetParentPath(configPath));
  YConfig& config = YConfig::Get("global");
  config.set("yppapi", "app-name", YVar("yalo_demo"));
  config.set("yppapi", "crash-url", YVar(service.url("/crash/upload")));
  bool saved = config.save(configPath);
  YConfig reread;
  bool loaded = reread.load(configPath);
  step(std::string("configuration ") + (saved && loaded ? "saved and read back: " : "NOT saved: ") + configPath +
       " app-name=" + reread.get("yppapi", "app-name").toString());

  std::string logDir = work + "/logs";
  YLog& log = YLog::Get("global");
  log.Init("demo", logDir, YLOG_LEVEL::DEBUG, 10 << 20);
  log.Write(INFO, YLog::FormatLog(INFO, __FILE__, __func__, __LINE__, "demo started"));
  log.Write(WARN, YLog::FormatLog(WARN, __FILE__, __func__, __LINE__, "a warning line"));
  // The file name carries the log name, the process id and the date.
  char date[16];
  time_t now = time(nullptr);
  strftime(date, sizeof date, "%Y_%m_%d", localtime(&now));
  std::string logFile = logDir + "/demo_" + std::to_string(getpid()) + "_" + date + ".log";
  step("plug-in log " + logFile + ", last line:");
  std::cout << "      " << lastLine(logFile) << std::endl;

  int rc = runCrash(self, service, work);
  service.stop();
  return rc;
}

std::string ownFolder() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (n <= 0) return ".";
  std::string self(path, static_cast<size_t>(n));
  return self.substr(0, self.rfind('/'));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--crash-child") == 0) return crashChild(argv[2], argv[3]);
  std::string run;
  std::vector<std::string> acts;
  bool shortRun = false, moreActs = false, usage = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--act" && i + 1 < argc) acts.push_back(argv[++i]);
    else if (a == "--short") shortRun = true;
    else if (a == "--more-acts") moreActs = true;
    else if (run.empty() && a.compare(0, 2, "--") != 0) run = a;
    else usage = true;
  }
  const std::vector<std::string> known = {"common", "engine", "rtc", "rtmp"};
  for (const std::string& act : acts)
    if (std::find(known.begin(), known.end(), act) == known.end()) {
      std::string list;
      for (const std::string& k : known) list += (list.empty() ? "" : ", ") + k;
      std::cerr << "yalo_demo: no act " << act << "; the acts: " << list << std::endl;
      usage = true;
    }
  if (usage || run.empty()) {
    std::cerr << "usage: yalo_demo <run folder> [--act common|engine|rtc|rtmp]... [--short] [--more-acts]\n"
                 "  runs the live-class demo's acts (all four when no --act is given) and writes every file\n"
                 "  of the run below <run folder>, listed in <run folder>/index.txt" << std::endl;
    return 2;
  }
  if (acts.empty()) acts = known;
  std::filesystem::create_directories(run);
  run = std::filesystem::canonical(run).string();
  // The application-data folders of this process and every process it starts.
  const std::string home = run + "/home";
  setenv("XDG_DATA_HOME", (home + "/local").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home + "/roaming").c_str(), 1);
  // Their temporary files (the peers' folders, the test ports' lock file) and
  // caches (Mesa's shader cache) stay in the run folder too.
  const std::string tmp = run + "/tmp", cache = run + "/cache";
  std::filesystem::create_directories(tmp);
  std::filesystem::create_directories(cache);
  setenv("TMPDIR", tmp.c_str(), 1);
  setenv("XDG_CACHE_HOME", cache.c_str(), 1);
  setenv("MESA_SHADER_CACHE_DIR", (cache + "/mesa_shader_cache").c_str(), 1);
  setenv("MESA_GLSL_CACHE_DIR", (cache + "/mesa_shader_cache").c_str(), 1);
  step("outputs in " + run);

  struct Result {
    std::string act;
    bool ok;
    double seconds;
    std::vector<std::string> summary;
    std::vector<std::string> steps;  // printed as the act ran: into summary.txt only
  };
  std::vector<Result> results;
  std::vector<demo::OutputFile> files;
  std::vector<std::string> secrets, inputs;
  demo::ActOptions options;
  options.bin = ownFolder();
  options.messages = shortRun ? 4 : 10;
  options.recordSeconds = shortRun ? 2 : 4;
  for (const std::string& act : acts) {
    const auto start = std::chrono::steady_clock::now();
    auto seconds = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
    step("---- " + act);
    if (act == "common") {
      const int rc = runCommon(argv[0], run + "/common");
      results.push_back({"common library and crash kit", rc == 0, seconds(), {}, {}});
      files.push_back({"common/logs", "the common library's log file (demo_<pid>_<date>.log)"});
      files.push_back({"common/crashes", "the crash child's report (crash.txt, report.json) and what was uploaded"});
    } else if (act == "engine") {
      const int rc = runEngineStep(run + "/engine", shortRun ? 10 : 20);
      results.push_back({"media engine RTMP room (engine_peer processes)", rc == 0, seconds(), {}, {}});
      files.push_back({"engine/host/recording.mp4", "the engine host's MP4 recording during the publish; ffplay"});
      files.push_back({"engine/host/recording.map", "the recording's marks file beside the MP4"});
      files.push_back({"engine/server-recording.flv",
                       "nginx-rtmp's recording of the host's stream (FLV, side information as SEI); ffplay.\n"
                       "    Standard decoders (ffplay, ffprobe) report errors and show damage at the pictures that\n"
                       "    carry side information (a streak at about 4-5.5 s): the side information is carried\n"
                       "    unescaped, as the product's own peers expect it, which a standard decoder misreads"});
      files.push_back({"engine/host/go", "the demo's signal to the host to start sending side information"});
      files.push_back({"engine/audience/ready", "the audience's signal that it subscribed the stream"});
      for (const char* who : {"host", "audience"}) {
        const std::string dir = std::string("engine/") + who;
        files.push_back({dir + "/engine.log", std::string("the engine ") + who + "'s media-core log lines"});
        files.push_back({dir + "/data/yalo", std::string("the engine ") + who + "'s block log files"});
      }
    } else if (act == "rtc" || act == "rtmp") {
      options.out = run + "/" + (act == "rtc" ? "act1-rtc" : "act2-rtmp");
      const demo::ActReport r = act == "rtc" ? demo::runRtcAct(options) : demo::runRtmpAct(options);
      std::vector<std::string> summary = r.summary, steps;
      for (const auto& s : r.steps) {
        char line[160];
        std::snprintf(line, sizeof line, "step %-44s %6.2f s", s.first.c_str(), s.second);
        steps.push_back(line);
      }
      // The failure was said as it happened; the summary repeats it.
      if (!r.failure.empty()) summary.push_back("FAILED: " + r.failure);
      results.push_back({r.name, r.failure.empty(), seconds(), summary, steps});
      files.insert(files.end(), r.files.begin(), r.files.end());
      secrets.insert(secrets.end(), r.secrets.begin(), r.secrets.end());
      inputs.insert(inputs.end(), r.inputs.begin(), r.inputs.end());
    }
  }

  files.push_back({"tmp", "the run's temporary folder: the test ports' lock file ytesting-ports.lock (empty; its "
                         "locks end with the processes that held them); the peers' own folders go with them"});
  files.push_back({"cache", "the caches of the run's processes (Mesa's shader cache, mesa_shader_cache/)"});
  if (std::filesystem::exists(home))
    files.push_back({"home", "the run's application-data folders (local/ and roaming/): the common act's "
                             "configuration store local/Brisa/Learner/config/demo.json"});

  // No configured credential in clear in any file of the run.
  const std::vector<std::string> leaks = demo::filesHoldingSecrets(run, secrets, inputs);
  results.push_back({"no credential in clear in the run's files", leaks.empty(), 0, leaks, {}});
  // No request to an address the run did not set (each went to a double).
  const std::vector<std::string> elsewhere = demo::requestsElsewhere(run);
  results.push_back({"no request to an address the run did not set", elsewhere.empty(), 0, elsewhere, {}});

  std::ofstream index(run + "/index.txt");
  index << "The live-class demo's outputs (paths below this folder).\n"
           "Pictures: any image viewer; recordings: ffplay <file>, or ffprobe -count_frames <file>;\n"
           "conversations: one JSON object per line (jq -c . <file>).\n\n";
  for (const auto& f : files) index << f.path << "\n    " << f.what << "\n";
  index << "summary.txt\n    the summary printed at the end of the run\n";
  index << "index.txt\n    this list\n";
  std::ofstream summaryFile(run + "/summary.txt");
  bool all = true;
  step("==== summary");
  for (const auto& r : results) {
    char line[200];
    std::snprintf(line, sizeof line, "%s: %s (%.1f s)", r.act.c_str(), r.ok ? "passed" : "FAILED", r.seconds);
    step(line);
    summaryFile << line << "\n";
    for (const auto& s : r.summary) {
      std::cout << "      " << s << std::endl;
      summaryFile << "    " << s << "\n";
    }
    for (const auto& s : r.steps) summaryFile << "    " << s << "\n";
    all = all && r.ok;
  }
  if (!moreActs) step(all ? "every act passed" : "an act failed; see " + run + "/summary.txt");
  return all ? 0 : 1;
}
