// The demo program behind `make demo`.
//
// It brings up the service double on 127.0.0.1 and drives what the native
// layer can do so far, printing each step:
//   - the common library: a page message through YVar, the "global"
//     configuration store saved and read back, the plug-in log file;
//   - the crash kit: a child process that installs the crash report with the
//     plug-in URL properties and then faults; its report reaches the double;
//   - the media engine: two engine processes in an RTMP room on the service
//     double and a local nginx-rtmp; the host publishes the synthetic camera
//     and microphone, records an MP4 and sends side information, the
//     audience subscribes the stream back and hears the messages.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "ycommon/yconfig.h"
#include "ycommon/ycrashreport.h"
#include "ycommon/ylog.h"
#include "ycommon/ypath.h"
#include "ycommon/yvar.h"
#include "engine_step.h"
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

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--crash-child") == 0) return crashChild(argv[2], argv[3]);
  std::string work = argc > 1 ? argv[1] : "/tmp";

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

  int rc = runCrash(argv[0], service, work);
  service.stop();
  if (rc == 0) rc = runEngineStep(work + "/engine", 20);
  step(rc == 0 ? "all steps done" : "a step failed");
  return rc;
}
