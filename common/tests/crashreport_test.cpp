#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "ycommon/ycrashreport.h"
#include "ytesting/process.h"
#include "ytesting/service_double.h"
#include "ytesting/temp_dir.h"

using namespace Yalo::Common;

namespace {

using ytesting::readFile;

void appendTo(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::app) << text; }

TEST(YCrashReport, MonitorLifecycleAndConversionErrors) {
  YCrashReport& r = YCrashReport::Instance();
  EXPECT_EQ(&r, &YCrashReport::Instance());
  ytesting::TempDir dir("ycrash");
  r.SetAppName("yppapi");
  r.SetAppVersion("0.0.0");
  r.SetCrashUrl("http://127.0.0.1:9/upload");
  r.SetCrashDir(dir.path() + "/crash/");
  EXPECT_EQ("yppapi", r.GetAppName());
  EXPECT_EQ("0.0.0", r.GetAppVersion());
  EXPECT_EQ("http://127.0.0.1:9/upload", r.GetCrashUrl());
  EXPECT_EQ(dir.path() + "/crash/", r.GetCrashDir());

  EXPECT_FALSE(r.IsMonitoring());
  r.AddUrlProperty("uid", "1");  // dropped, not an error
  r.StartMonitor();
  EXPECT_TRUE(r.IsMonitoring());
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() + "/crash"));
  r.StartMonitor();  // installs once
  EXPECT_TRUE(r.IsMonitoring());
  EXPECT_THROW(r.AddUrlProperty("uid", "\xff"), std::range_error);
  EXPECT_THROW(r.AddProperty("\x80", "v"), std::range_error);
  EXPECT_THROW(r.AddFile("bad\xc3"), std::range_error);
  r.AddFile(dir.path() + "/not-yet-there.log");
  r.StopMonitor();
  EXPECT_FALSE(r.IsMonitoring());
  r.StopMonitor();
  EXPECT_FALSE(r.IsMonitoring());
}

// The road of a plug-in crash: the crash report is set up, callbacks are
// registered, the process faults; the callbacks run in order and add the URL
// properties, the report folder is written and uploaded.
TEST(YCrashReport, CrashInForkedChildRunsCallbacksWritesAndUploads) {
  ytesting::ServiceDouble::Options opts;
  opts.https = false;
  ytesting::ServiceDouble server(opts);
  // The answer carries four secrets in the forms upload servers write them.
  server.on("/crash/upload",
            ytesting::Reply::text(R"({"url":"https:\/\/cdn\/live\/a.flv?auth=PLANTED1","session":"PLANTED2"})"
                                  "\r\nSet-Cookie: sid=PLANTED3; Path=/\r\n<r><token>PLANTED4</token></r>"));
  server.start();
  ytesting::TempDir dir("ycrash");
  const std::string order = dir.file("order.txt");
  const std::string logFile = dir.write("global.log", "last log line\n");
  const std::string crashDir = dir.path() + "/root/crash/";

  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    umask(022);  // the usual one: the report is private all the same
    YCrashReport& r = YCrashReport::Instance();
    r.SetAppName("yppapi");
    r.SetAppVersion("1.0.2");
    r.SetCrashUrl(server.url("/crash/upload"));
    r.SetCrashDir(crashDir);
    r.AddUrlProperty("early", "dropped");  // before the handler: no effect
    r.StartMonitor();
    if (!r.IsMonitoring()) _exit(20);
    r.AddFile(logFile);
    r.AddCrashCallback([&] {
      appendTo(order, "a");
      YCrashReport::Instance().AddUrlProperty("type", "crash");
      YCrashReport::Instance().AddUrlProperty("source", "win_stu");
    });
    r.AddCrashCallback(std::function<void()>());  // no target: skipped
    r.AddCrashCallback([&] {
      appendTo(order, "b");
      throw std::runtime_error("a failing callback");
    });
    r.AddCrashCallback([&] {
      appendTo(order, "c");
      YCrashReport& cr = YCrashReport::Instance();
      cr.AddUrlProperty("version", "1.0.2");
      cr.AddUrlProperty("vc", "102");
      cr.AddUrlProperty("uid", "138 0000&0000=\xe4\xb8\xad");
      cr.AddProperty("timestamp", "1700000000000");
      cr.AddProperty("total-memory", "42");
    });
    void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    *static_cast<volatile int*>(page) = 1;
    _exit(21);
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << status;
  EXPECT_EQ(SIGSEGV, WTERMSIG(status));
  EXPECT_EQ("abc", readFile(order));

  ASSERT_TRUE(server.waitForRequests("/crash/upload", 1, std::chrono::seconds(5)));
  EXPECT_EQ(1u, server.requestCount("/crash/upload"));
  auto req = server.lastRequest("/crash/upload");
  EXPECT_EQ("POST", req.method);
  // Key order, each name and value percent-encoded.
  EXPECT_EQ("source=win_stu&type=crash&uid=138%200000%260000%3D%E4%B8%AD&vc=102&version=1.0.2", req.rawQuery);
  EXPECT_EQ("138 0000&0000=\xe4\xb8\xad", req.queryValue("uid"));
  EXPECT_EQ("yppapi", req.formValue("appname"));
  EXPECT_EQ("1.0.2", req.formValue("appversion"));
  ASSERT_NE(nullptr, req.part("crashrpt"));
  EXPECT_EQ("PK", req.part("crashrpt")->content.substr(0, 2));

  const std::string folder = crashDir + req.formValue("crashguid");
  ASSERT_TRUE(std::filesystem::is_directory(folder)) << folder;
  std::string crash = readFile(folder + "/crash.txt");
  EXPECT_NE(std::string::npos, crash.find("application: yppapi\nversion: 1.0.2\n"));
  EXPECT_NE(std::string::npos, crash.find("signal: 11 (SIGSEGV)"));
  std::string report = readFile(folder + "/report.json");
  EXPECT_NE(std::string::npos, report.find("\"timestamp\": \"1700000000000\""));
  EXPECT_NE(std::string::npos, report.find("\"total-memory\": \"42\""));
  EXPECT_NE(std::string::npos, report.find("\"flags\": 9")) << "JPEG screenshot of the main window asked";
  EXPECT_NE(std::string::npos, report.find("\"quality\": 95"));
  EXPECT_EQ("last log line\n", readFile(folder + "/global.log"));
  // Folders 0700, files 0600: the report holds the process's logs.
  auto modeOf = [](const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 07777u;
  };
  EXPECT_EQ(modeOf(crashDir), 0700u);
  EXPECT_EQ(modeOf(folder), 0700u);
  for (const char* name : {"/crash.txt", "/report.json", "/global.log"}) EXPECT_EQ(modeOf(folder + name), 0600u) << name;
  EXPECT_TRUE(ytesting::waitForFile(folder + ".upload.txt", std::chrono::seconds(5)));
  EXPECT_EQ(modeOf(folder + ".upload.txt"), 0600u);
  const std::string note = readFile(folder + ".upload.txt");
  EXPECT_EQ(note.rfind("200\n{\"url\":\"https:\\/\\/cdn\\/live\\/***.flv?auth=***\"", 0), 0u) << note;
  EXPECT_EQ(note.find("PLANTED"), std::string::npos) << note;
  server.stop();
}

}  // namespace
