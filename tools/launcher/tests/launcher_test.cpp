// The launcher: its command-line rules as one table, and the program itself
// run from a throw-away installation folder (a copy of the program with its
// test libraries and start-shell library beside it).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "host_command_line.h"
#include "launcher.h"
#include "platform_os/process.h"
#include "ytesting/temp_dir.h"

namespace {

using brisahost::HostArguments;

std::string binDir() {
  const char* dir = std::getenv("YALO_BIN_DIR");
  return dir ? dir : "";
}

void copyFile(const std::string& from, const std::string& to, mode_t mode = 0755) {
  std::ifstream in(from, std::ios::binary);
  ASSERT_TRUE(in.good()) << from;
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  out << in.rdbuf();
  out.close();
  chmod(to.c_str(), mode);
}

TEST(HostCommandLine, RulesOfThePieces) {
  struct Case {
    std::u16string line;
    HostArguments expected;
  } cases[] = {
      // Path, Entry and a CmdLine holding "=": the whole text after the first "=".
      {u"C:\\b.exe **Path=C:\\x.dll**Entry=Run**CmdLine=a=b=c",
       {{u"Path", u"C:\\x.dll"}, {u"Entry", u"Run"}, {u"CmdLine", u"a=b=c"}}},
      // A blank before "**" stays part of the value before it.
      {u"prog **Path=x.so **Entry=E", {{u"Path", u"x.so "}, {u"Entry", u"E"}}},
      // An empty value is ignored; with no other Path there is none.
      {u"prog**Path=**Entry=E", {{u"Entry", u"E"}}},
      // The first of two Path pieces wins.
      {u"prog**Path=first**Path=second", {{u"Path", u"first"}}},
      // "=" at the start gives the empty key.
      {u"prog**=v**K=w", {{u"", u"v"}, {u"K", u"w"}}},
      // No "**": nothing at all, also when the program path holds "=".
      {u"prog Path=x Entry=y", {}},
      {u"C:\\a=b\\prog.exe", {}},
      // The first piece is skipped even when it looks like a pair.
      {u"Path=x**Entry=y", {{u"Entry", u"y"}}},
      // Consecutive and trailing "**" add nothing; pieces without "=" are ignored.
      {u"prog****Entry=y****noequals**", {{u"Entry", u"y"}}},
      // Keys are case-sensitive and nothing is trimmed or unquoted.
      {u"prog** path =\"q\"**Path=P", {{u" path ", u"\"q\""}, {u"Path", u"P"}}},
      // Further keys are kept but mean nothing; non-ASCII stays as it is.
      {u"prog**Log=1**Singleton=0**CmdLine=\u5b66 \U0001F600", {{u"Log", u"1"}, {u"Singleton", u"0"},
                                                                  {u"CmdLine", u"\u5b66 \U0001F600"}}},
      {u"", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(brisahost::parseHostCommandLine(c.line), c.expected) << std::string(c.line.begin(), c.line.end());
  }
  EXPECT_EQ(brisahost::hostValue(brisahost::parseHostCommandLine(u"p**A=1"), u"CmdLine"), u"");
}

TEST(HostPaths, FolderAndRelativePathRules) {
  EXPECT_TRUE(brisahost::insideFolder("/opt/app/lib/x.so", "/opt/app"));
  EXPECT_FALSE(brisahost::insideFolder("/opt/app", "/opt/app"));
  EXPECT_FALSE(brisahost::insideFolder("/opt/apple/x.so", "/opt/app"));
  EXPECT_FALSE(brisahost::insideFolder("/etc/x.so", "/opt/app"));
  EXPECT_FALSE(brisahost::insideFolder("", "/opt/app"));
  struct Case {
    const char* path;
    bool ok;
    const char* normalized;
  } cases[] = {{"bin/client", true, "bin/client"}, {"bin\\client.exe", true, "bin/client.exe"},
               {"./client", true, "./client"},    {"../client", false, ""},
               {"bin/../../x", false, ""},        {"bin\\..\\x", false, ""},
               {"/usr/bin/true", false, ""},      {"\\\\server\\x", false, ""},
               {"C:\\x.exe", false, ""},          {"", false, ""},
               {"a..b/c", true, "a..b/c"}};
  for (const auto& c : cases) {
    std::string out;
    EXPECT_EQ(brisahost::safeRelativePath(c.path, out), c.ok) << c.path;
    if (c.ok) {
      EXPECT_EQ(out, c.normalized);
    }
  }
}

// An installation: <root>/inst/Brisahost, the test libraries in inst/libs,
// the start-shell library in inst/core; <root>/outside holds a copy of the
// entry library that the launcher must refuse.
class LauncherProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(binDir().empty()) << "YALO_BIN_DIR is not set: run through ctest";
    inst_ = dir_.subdir("inst");
    dir_.subdir("inst/libs");
    dir_.subdir("inst/core");
    dir_.subdir("outside");
    copyFile(binDir() + "/Brisahost", inst_ + "/Brisahost");
    copyFile(binDir() + "/libbrisahost_test_entries.so", inst_ + "/libs/libentries.so");
    copyFile(binDir() + "/libbrisahost_test_entries.so", dir_.file("outside/libentries.so"));
    copyFile(binDir() + "/libystartshell.so", inst_ + "/core/libystartshell.so");
    out_ = dir_.file("cmdline.bin");
    loaded_ = dir_.file("loaded.txt");
    hook_ = dir_.file("hook.txt");
    setenv("BRISAHOST_TEST_OUT", out_.c_str(), 1);
    setenv("BRISAHOST_TEST_LOADED", loaded_.c_str(), 1);
    setenv("BRISAHOST_ERROR_HOOK", hook_.c_str(), 1);
    unsetenv("YSTARTSHELL_CLIENT_PATH");
  }
  void TearDown() override {
    for (const char* name : {"BRISAHOST_TEST_OUT", "BRISAHOST_TEST_LOADED", "BRISAHOST_ERROR_HOOK",
                             "YSTARTSHELL_CLIENT_PATH"})
      unsetenv(name);
  }

  platform_os::CapturedRun run(const std::vector<std::string>& args) {
    return platform_os::runCaptured(inst_ + "/Brisahost", args, 20000);
  }
  // Exit status as the shell sees it: -1 is 255.
  static int status(const platform_os::CapturedRun& r) { return r.status == platform_os::CapturedRun::Ok ? r.exitCode : -1000; }
  std::u16string delivered() {
    const std::string bytes = ytesting::readFile(out_);
    return std::u16string(reinterpret_cast<const char16_t*>(bytes.data()), bytes.size() / 2);
  }
  int loads() {
    const std::string text = ytesting::readFile(loaded_);
    int n = 0;
    for (size_t at = text.find("loaded"); at != std::string::npos; at = text.find("loaded", at + 1)) ++n;
    return n;
  }

  ytesting::TempDir dir_{"brisahost"};
  std::string inst_, out_, loaded_, hook_;
};

TEST_F(LauncherProgram, EntryOfAnInstalledLibraryGetsItsCommandLineAsUtf16) {
  // The arguments join with single blanks; CmdLine keeps "=", quotes, blanks
  // and characters beyond the basic plane.
  const std::string lib = inst_ + "/libs/libentries.so";
  auto r = run({"**Path=" + lib + "**Entry=RunTest**CmdLine=log=a=b", "\"quoted\"", "\xe5\xad\xa6\xf0\x9f\x98\x80"});
  EXPECT_EQ(status(r), 42) << r.output;
  EXPECT_EQ(delivered(), u"log=a=b \"quoted\" \u5b66\U0001F600");
  // "\" separators and a ".." that stays inside the installation are fine.
  std::string windows = inst_ + "\\libs\\..\\libs\\libentries.so";
  r = run({"**Entry=RunTest**Path=" + windows + "**Version=1**CmdLine=x"});
  EXPECT_EQ(status(r), 42) << r.output;
  EXPECT_EQ(delivered(), u"x");
}

TEST_F(LauncherProgram, MissingEntryOrLibraryOrArgumentsGiveMinusOne) {
  const std::string lib = inst_ + "/libs/libentries.so";
  struct Case {
    std::vector<std::string> args;
  } cases[] = {
      {{"**Path=" + lib + "**Entry=runtest**CmdLine=x"}},       // case differs
      {{"**Path=" + lib + "**Entry=NoSuchEntry"}},
      {{"**Path=" + lib + "**Entry="}},                          // empty value ignored: no entry
      {{"**Path=" + inst_ + "/libs/missing.so**Entry=RunTest"}},
      {{"**Path=**Entry=RunTest"}},
      {{"Path=" + lib, "Entry=RunTest"}},                         // no "**"
  };
  for (const auto& c : cases) {
    auto r = run(c.args);
    EXPECT_EQ(status(r), 255) << c.args[0] << "\n" << r.output;
  }
  EXPECT_FALSE(ytesting::readFile(out_).size()) << "no entry ran";
}

TEST_F(LauncherProgram, LibrariesOutsideTheInstallationAreNeverLoaded) {
  ASSERT_EQ(symlink(dir_.file("outside/libentries.so").c_str(), (inst_ + "/libs/linked.so").c_str()), 0);
  ASSERT_EQ(symlink(dir_.file("outside").c_str(), (inst_ + "/linkdir").c_str()), 0);
  const std::vector<std::string> paths = {
      dir_.file("outside/libentries.so"),
      inst_ + "/libs/linked.so",
      inst_ + "/linkdir/libentries.so",
      inst_ + "/libs/../../outside/libentries.so",
      inst_ + "\\..\\outside\\libentries.so",
  };
  for (const auto& p : paths) {
    auto r = run({"**Path=" + p + "**Entry=RunTest**CmdLine=x"});
    EXPECT_EQ(status(r), 255) << p << "\n" << r.output;
    EXPECT_NE(r.output.find("refused library outside the installation"), std::string::npos) << r.output;
  }
  EXPECT_EQ(loads(), 0);
  EXPECT_TRUE(ytesting::readFile(out_).empty());
  // The same library inside loads once.
  auto r = run({"**Path=" + inst_ + "/libs/libentries.so**Entry=RunTest**CmdLine=x"});
  EXPECT_EQ(status(r), 42) << r.output;
  EXPECT_EQ(loads(), 1);
}

TEST_F(LauncherProgram, DependencyBesideTheLibraryAndOneRetryWhenItIsMissing) {
  copyFile(binDir() + "/libbrisahost_test_needy.so", inst_ + "/libs/libbrisahost_test_needy.so");
  const std::vector<std::string> args = {"**Path=" + inst_ + "/libs/libbrisahost_test_needy.so**Entry=RunNeedy"};
  auto r = run(args);
  EXPECT_EQ(status(r), 255) << r.output;
  size_t retries = 0;
  for (size_t at = r.output.find("trying once more"); at != std::string::npos;
       at = r.output.find("trying once more", at + 1))
    ++retries;
  EXPECT_EQ(retries, 1u) << r.output;
  copyFile(binDir() + "/libbrisahost_test_dependency.so", inst_ + "/libs/libbrisahost_test_dependency.so");
  r = run(args);
  EXPECT_EQ(status(r), 7) << r.output;
}

TEST_F(LauncherProgram, WithoutArgumentsStartsTheClientFromTheLauncherFolder) {
  dir_.subdir("inst/bin");
  const std::string where = dir_.file("where.txt");
  dir_.write("inst/bin/client", "#!/bin/sh\npwd -P > \"" + where + ".tmp\" && mv \"" + where + ".tmp\" \"" + where + "\"\n");
  chmod((inst_ + "/bin/client").c_str(), 0755);
  setenv("YSTARTSHELL_CLIENT_PATH", "bin\\client", 1);
  auto r = run({});
  EXPECT_EQ(status(r), 0) << r.output;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (ytesting::readFile(where).empty() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(ytesting::readFile(where), brisahost::canonicalPath(inst_) + "\n");
  EXPECT_TRUE(ytesting::readFile(hook_).empty());
}

TEST_F(LauncherProgram, ClientThatCannotStartShowsTheErrorAndExitsZero) {
  setenv("YSTARTSHELL_CLIENT_PATH", "bin/missing-client", 1);
  auto r = run({});
  EXPECT_EQ(status(r), 0) << r.output;
  EXPECT_EQ(ytesting::readFile(hook_), std::string("Brisahost\n") + brisahost::kInstallBrokenText + "\n");
  EXPECT_NE(r.output.find(brisahost::kInstallBrokenText), std::string::npos);
}

TEST_F(LauncherProgram, NoStartShellNoRecordOrABadPathGiveMinusOne) {
  struct Case {
    const char* path;  // null: the setting is unset (null record)
    bool shell;
  } cases[] = {{"bin/client", false}, {nullptr, true}, {"", true}, {"../client", true}, {"bin/../../x", true},
               {"/bin/true", true}};
  for (const auto& c : cases) {
    if (c.path) setenv("YSTARTSHELL_CLIENT_PATH", c.path, 1);
    else unsetenv("YSTARTSHELL_CLIENT_PATH");
    if (!c.shell) unlink((inst_ + "/core/libystartshell.so").c_str());
    auto r = run({});
    EXPECT_EQ(status(r), 255) << (c.path ? c.path : "(unset)") << "\n" << r.output;
    if (!c.shell) copyFile(binDir() + "/libystartshell.so", inst_ + "/core/libystartshell.so");
  }
  EXPECT_TRUE(ytesting::readFile(hook_).empty());
}

}  // namespace
