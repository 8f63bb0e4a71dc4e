/*
 * Tests the crash kit through its public calls, in two ways. The early tests install it in the
 * test process and check return codes, URL building and a report made without a crash. The later
 * ones fork: the child installs the kit and dies by a signal, while the parent judges the wait
 * status, the report folder and, where a server double runs, what was uploaded. The installed
 * state belongs to the whole process, so Installed ties it to a scope and lets the next test start
 * from an uninstalled kit.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#include <unzip.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "platform_os/named_sync.h"
#include "ycrashrpt/crashrpt.h"
#include "ytesting/service_double.h"
#include "ytesting/temp_dir.h"

namespace {

using ytesting::readFile;

// Names of the entries of a zip held in memory (written to a file first).
std::set<std::string> zipEntries(const std::string& data, const std::string& scratch) {
  // The stream is a temporary, destroyed at the end of this statement, so the data is flushed and
  // closed before unzOpen64 reads it.
  std::ofstream(scratch, std::ios::binary) << data;
  std::set<std::string> names;
  unzFile uf = unzOpen64(scratch.c_str());
  // Data that is no zip gives an empty set, so the caller's comparison fails instead of the
  // helper.
  if (!uf) return names;
  for (int rc = unzGoToFirstFile(uf); rc == UNZ_OK; rc = unzGoToNextFile(uf)) {
    char name[512];
    unz_file_info64 info;
    if (unzGetCurrentFileInfo64(uf, &info, name, sizeof name, nullptr, 0, nullptr, 0) == UNZ_OK) names.insert(name);
  }
  unzClose(uf);
  return names;
}

// Uninstalls at scope end, also when a failed ASSERT leaves the test early. A constructor can't
// return crInstall's code, so it is kept in rc, which the tests check before relying on the kit.
class Installed {
 public:
  explicit Installed(const std::string& dir, const std::string& url = "", unsigned flags = CR_INST_NO_GUI) {
    CrInstallInfo info;
    info.appName = "kit-test";
    info.appVersion = "1.2.3";
    // info only borrows these characters. An argument may be a temporary such as dir.path() +
    // "/reports", which is gone once the declaration of the Installed object ends.
    info.url = url.c_str();
    info.flags = flags;
    info.saveDir = dir.c_str();
    rc = crInstall(&info);
  }
  // The result is ignored because the kit may already be uninstalled, by the test itself or by a
  // second Installed in the same scope; the call then just returns 1.
  ~Installed() { crUninstall(); }
  int rc;
};

TEST(CrashKit, CallsBeforeInstallAreRefusedWithTheirTexts) {
  // The first half needs a process without the kit, so an install left over from another test
  // stops this one here.
  ASSERT_FALSE(crIsInstalled());
  // Code 1 means the kit is in the wrong state for the call, here and for the second crInstall
  // below; code 2 means the state is right but an argument is refused.
  EXPECT_EQ(1, crAddUrlProperty(u"uid", u"7"));
  EXPECT_EQ("Crash handler wasn't previously installed for current process.", crGetLastErrorMsg());
  EXPECT_EQ(1, crAddProperty(u"a", u"b"));
  EXPECT_EQ(1, crAddFile(u"/etc/hostname", nullptr, nullptr, CR_AF_MAKE_FILE_COPY));
  EXPECT_EQ(1, crUninstall());

  ytesting::TempDir dir("crkit");
  Installed kit(dir.path());
  ASSERT_EQ(0, kit.rc);
  CrInstallInfo again;
  again.saveDir = dir.path().c_str();
  EXPECT_EQ(1, crInstall(&again));
  EXPECT_EQ(2, crAddUrlProperty(u"", u"x"));
  EXPECT_EQ("Invalid property name specified.", crGetLastErrorMsg());
  EXPECT_EQ(0, crAddUrlProperty(u"uid", u"7"));
  // The text belongs to the latest call: a success has to replace the message of the refused empty
  // name.
  EXPECT_EQ("Success.", crGetLastErrorMsg());
  EXPECT_EQ(2, crAddFile(u"/no/such/file", nullptr, nullptr, CR_AF_MAKE_FILE_COPY));
  EXPECT_EQ(0, crAddFile(u"/no/such/file", nullptr, nullptr, CR_AF_MAKE_FILE_COPY | CR_AF_MISSING_FILE_OK));
}

TEST(CrashKit, UrlJoinEncodesAndOrdersProperties) {
  ytesting::TempDir dir("crkit");
  Installed kit(dir.path());
  ASSERT_EQ(0, kit.rc);
  // With no properties the address comes back unchanged, without a trailing '?'.
  EXPECT_EQ("http://h/upload", crUploadUrlFor("http://h/upload"));
  crAddUrlProperty(u"uid", u"7");
  crAddUrlProperty(u"app", u"x");
  // uid was added first but app comes first: the order is by name, not by insertion.
  EXPECT_EQ("http://h/upload?app=x&uid=7", crUploadUrlFor("http://h/upload"));
  EXPECT_EQ("http://h/upload?v=1&app=x&uid=7", crUploadUrlFor("http://h/upload?v=1"));
  crAddUrlProperty(u"uid", u"a b&c=d/\u4e2d");  // replaces, and must not break the query
  // Values are percent-encoded as UTF-8 bytes, so U+4E2D becomes the three bytes E4 B8 AD, and
  // '&', '=' and '/' can't be taken for query syntax.
  EXPECT_EQ("http://h/u?app=x&uid=a%20b%26c%3Dd%2F%E4%B8%AD", crUploadUrlFor("http://h/u"));
  crAddUrlProperty(u"k&y", u"1");
  // Names are encoded too, and "k&y" sorts between app and uid.
  EXPECT_EQ("http://h/u?app=x&k%26y=1&uid=a%20b%26c%3Dd%2F%E4%B8%AD", crUploadUrlFor("http://h/u"));
  // Uninstalling forgets the URL properties.
  crUninstall();
  Installed again(dir.path());
  EXPECT_EQ("http://h/u", crUploadUrlFor("http://h/u"));
}

TEST(CrashKit, GeneratedReportHoldsPropertiesAndFileCopies) {
  ytesting::TempDir dir("crkit");
  std::string attached = dir.write("app.log", "log line\n");
  // The test doesn't create the reports folder itself, so the kit has to. The log file lies
  // outside it, so finding app.log in the report folder proves a copy was made.
  Installed kit(dir.path() + "/reports", "", CR_INST_NO_GUI | CR_INST_DONT_SEND_REPORT);
  ASSERT_EQ(0, kit.rc);
  // Widening byte by byte is right only for an ASCII path.
  crAddFile(std::u16string(attached.begin(), attached.end()).c_str(), nullptr, nullptr, CR_AF_MAKE_FILE_COPY);
  crAddProperty(u"timestamp", u"123");
  crAddProperty(u"name", u"\u4e2d\u6587");
  ASSERT_EQ(0, crGenerateErrorReport("manual"));
  std::string folder = crLastReportFolder();
  ASSERT_FALSE(folder.empty());
  // Position 0 makes this a prefix check: the report must lie below the given save folder.
  EXPECT_EQ(0u, folder.find(dir.path() + "/reports/"));
  std::string crash = readFile(folder + "/crash.txt");
  EXPECT_NE(std::string::npos, crash.find("application: kit-test"));
  EXPECT_NE(std::string::npos, crash.find("reason: manual"));
  EXPECT_NE(std::string::npos, crash.find("backtrace:"));
  std::string report = readFile(folder + "/report.json");
  EXPECT_NE(std::string::npos, report.find("\"timestamp\": \"123\""));
  EXPECT_NE(std::string::npos, report.find("\"name\": \"\u4e2d\u6587\""));
  EXPECT_EQ("log line\n", readFile(folder + "/app.log"));
  // Nothing was sent.
  EXPECT_NE(0, access((folder + ".zip").c_str(), F_OK));
}

struct CrashOrder {
  int calls = 0;
};

// Runs in the crashing child while its report is being put together. The URL properties are
// checked in the upload's query and "calls" in report.json, so both must be written after this
// returns. A second call would turn "calls" from 1 into "more" and fail the test.
int childCallback(const CrCrashInfo* info, void* param) {
  auto* order = static_cast<CrashOrder*>(param);
  ++order->calls;
  // What an application adds at crash time reaches this report.
  crAddUrlProperty(u"stage", info->stage == CR_STAGE_COLLECT_INFO ? u"collect" : u"other");
  crAddUrlProperty(u"sig", info->signal == SIGSEGV ? u"segv" : u"other");
  crAddProperty(u"calls", order->calls == 1 ? u"1" : u"more");
  return CR_CB_CONTINUE;
}

TEST(CrashKit, SegfaultInForkedChildWritesAndUploadsTheReport) {
  ytesting::ServiceDouble::Options opts;
  opts.https = false;
  ytesting::ServiceDouble server(opts);
  server.on("/upload", ytesting::Reply::text("ok"));
  server.start();
  ytesting::TempDir dir("crkit");
  std::string attached = dir.write("attached.txt", "attached content");
  const std::string url = server.url("/upload?v=1");
  const std::string saveDir = dir.path() + "/reports";

  // fork copies only the calling thread, so the server goes on answering in the parent. The child
  // ends by a signal or _exit, neither of which runs destructors, so its copies of server and dir
  // are not cleaned up there.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    static CrashOrder order;
    Installed kit(saveDir, url);
    // Exit codes 10 (install failed) and 11 (survived the crash) tell the failures apart. The
    // message below prints the raw wait status, where they show as 2560 and 2816.
    if (kit.rc != 0) _exit(10);
    crSetCrashCallback(childCallback, &order);
    crAddUrlProperty(u"uid", u"13800000000");
    crAddFile(std::u16string(attached.begin(), attached.end()).c_str(), nullptr, nullptr, CR_AF_MAKE_FILE_COPY);
    // A real fault: a store into a page that allows no access.
    void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    *static_cast<volatile int*>(page) = 1;
    _exit(11);  // not reached
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << status;
  // After reporting, the child must still die of the original signal, so that whoever waits for it
  // sees the true cause.
  EXPECT_EQ(SIGSEGV, WTERMSIG(status));

  ASSERT_TRUE(server.waitForRequests("/upload", 1, std::chrono::seconds(5)));
  auto req = server.lastRequest("/upload");
  EXPECT_EQ("POST", req.method);
  // The address's own v=1 stays in front; the callback's sig and stage are sorted in with the uid
  // set before the crash.
  EXPECT_EQ("v=1&sig=segv&stage=collect&uid=13800000000", req.rawQuery);
  EXPECT_EQ("kit-test", req.formValue("appname"));
  const ytesting::FormPart* zip = req.part("crashrpt");
  ASSERT_NE(nullptr, zip);
  std::string id = req.formValue("crashguid");
  ASSERT_FALSE(id.empty());
  auto entries = zipEntries(zip->content, dir.file("got.zip"));
  // Comparing whole sets also catches an unexpected extra entry. The crashguid field names both
  // the folder inside the zip and the one on disk.
  EXPECT_EQ((std::set<std::string>{id + "/crash.txt", id + "/report.json", id + "/attached.txt"}), entries);

  const std::string folder = saveDir + "/" + id;
  std::string crash = readFile(folder + "/crash.txt");
  EXPECT_NE(std::string::npos, crash.find("signal: 11 (SIGSEGV)"));
  EXPECT_NE(std::string::npos, crash.find("pid: " + std::to_string(child)));
  EXPECT_NE(std::string::npos, crash.find("backtrace:\n"));
  std::string report = readFile(folder + "/report.json");
  EXPECT_NE(std::string::npos, report.find("\"calls\": \"1\""));
  EXPECT_EQ("attached content", readFile(folder + "/attached.txt"));
  server.stop();
}

// A server whose answer to the upload never ends: the reply is not copied to the
// crashed program's standard output, and the upload ends once the answer is past
// what any upload's answer takes, its status noted with the answer's first bytes.
TEST(CrashKit, AnEndlessUploadAnswerIsCutAndNeverReachesStandardOutput) {
  ytesting::ServiceDouble::Options opts;
  opts.https = false;
  ytesting::ServiceDouble server(opts);
  server.on("/upload", ytesting::Reply::endless("answer?token=T0k3n " + std::string(1000, 'x') + "\n"));
  server.start();
  ytesting::TempDir dir("crkit");
  const std::string url = server.url("/upload");
  const std::string saveDir = dir.path() + "/reports";
  int out[2];
  ASSERT_EQ(0, pipe(out));
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child's standard output becomes the pipe, so anything the upload prints there is counted
    // by the parent.
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    Installed kit(saveDir, url);
    if (kit.rc != 0) _exit(10);
    raise(SIGSEGV);
    _exit(11);
  }
  // While the parent holds a write end, read never reports end of file and reader.join() would
  // hang.
  close(out[1]);
  std::atomic<size_t> written{0};
  // Drains the pipe all the time: a full pipe would block a child that writes to it, and that
  // would look like an upload that doesn't end.
  std::thread reader([&] {
    char buffer[65536];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) written += size_t(n);
  });
  int status = 0;
  const auto begin = std::chrono::steady_clock::now();
  pid_t ended = 0;
  while ((ended = waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() - begin < std::chrono::seconds(20))
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Zero means the child still ran at the 20 second limit. Killing it closes its write end, which
  // lets the reader finish.
  if (ended == 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  reader.join();
  close(out[0]);
  EXPECT_EQ(child, ended) << "the upload did not end";
  EXPECT_LT(written.load(), size_t(1) << 20) << "bytes on standard output";
  // The iteration doesn't descend into folders, so this finds the upload's note beside the report
  // folder, not the crash.txt inside it.
  std::string note;
  for (const auto& e : std::filesystem::directory_iterator(saveDir))
    if (e.path().extension() == ".txt") note = readFile(e.path().string());
  EXPECT_EQ(0u, note.rfind("200\nanswer?token=***", 0)) << note.substr(0, 80);
  // One round of the answer is already 1020 bytes, so a note under 400 must have been cut.
  EXPECT_LT(note.size(), 400u);
  server.stop();
}

// Deep enough to run off any thread stack; the frame is kept by the volatile buffer.
volatile int gDepthLimit = 1 << 30;
// The addition after the call keeps this from being a tail call that reuses one frame. At 1 KiB or
// more a level, the stack ends long before 1 << 30 levels.
int recurse(int depth) {
  volatile char frame[1024];
  frame[0] = static_cast<char>(depth);
  if (depth >= gDepthLimit) return frame[0];
  return recurse(depth + 1) + frame[0];
}

// The stack overflow case needs a handler that runs on a stack of its own, since the faulting
// thread has no room left.
TEST(CrashKit, EachKindOfCrashLeavesAReport) {
  struct Case {
    const char* what;
    int signal;
    void (*crash)();
  } cases[] = {
      {"fault", SIGSEGV,
       [] {
         void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
         *static_cast<volatile int*>(page) = 1;
       }},
      {"stack overflow", SIGSEGV, [] { recurse(0); }},
      {"abort", SIGABRT, [] { abort(); }},
      {"raised SIGFPE", SIGFPE, [] { raise(SIGFPE); }},
      {"bus error", SIGBUS, [] { raise(SIGBUS); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh folder for each case, so the report read below can't come from an earlier child.
    ytesting::TempDir dir("crkit");
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      Installed kit(dir.path(), "", CR_INST_NO_GUI | CR_INST_DONT_SEND_REPORT);
      if (kit.rc != 0) _exit(10);
      c.crash();
      _exit(11);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << status;
    EXPECT_EQ(c.signal, WTERMSIG(status));
    std::string crash, report;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
      if (!e.is_directory()) continue;
      crash = readFile(e.path().string() + "/crash.txt");
      report = readFile(e.path().string() + "/report.json");
    }
    // The " (" ends the number, so signal 6 can't match a line that says 64.
    EXPECT_NE(std::string::npos, crash.find("signal: " + std::to_string(c.signal) + " (")) << crash;
    EXPECT_NE(std::string::npos, report.find("\"signal\": " + std::to_string(c.signal))) << report;
  }
}

}  // namespace
