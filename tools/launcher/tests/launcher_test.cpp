// The launcher: its command-line rules as one table, and the program itself
// run from a throw-away installation folder (a copy of the program with its
// test libraries and start-shell library beside it).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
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
  int loads(const std::string& word = "loaded") {
    const std::string text = ytesting::readFile(loaded_);
    int n = 0;
    for (size_t at = text.find(word + "\n"); at != std::string::npos; at = text.find(word + "\n", at + 1)) ++n;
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

// A name inside the installation swapped, as fast as it goes, with a link to
// a library outside (the file itself, and a folder on its path): whatever the
// timing, what is loaded is what was checked, so the outside library's
// constructor never runs.
TEST_F(LauncherProgram, SwappedLinksNeverLoadALibraryFromOutside) {
  copyFile(binDir() + "/libbrisahost_test_outsider.so", dir_.file("outside/liboutsider.so"));
  dir_.subdir("inst/d");
  copyFile(binDir() + "/libbrisahost_test_entries.so", inst_ + "/d/swap.so");
  copyFile(binDir() + "/libbrisahost_test_entries.so", inst_ + "/d/lib.so");
  ASSERT_EQ(symlink(dir_.file("outside/liboutsider.so").c_str(), (inst_ + "/d/away.so").c_str()), 0);
  ASSERT_EQ(symlink(dir_.file("outside").c_str(), (inst_ + "/away").c_str()), 0);
  dir_.subdir("outside/d");
  copyFile(binDir() + "/libbrisahost_test_outsider.so", dir_.file("outside/lib.so"));
  const struct {
    std::string path, a, b;
  } cases[] = {
      {inst_ + "/d/swap.so", inst_ + "/d/swap.so", inst_ + "/d/away.so"},  // the file
      {inst_ + "/d/lib.so", inst_ + "/d", inst_ + "/away"},                // a folder on its path
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::atomic<bool> stop{false};
    std::atomic<int> swaps{0};
    std::thread swapper([&] {
      while (!stop) {
        if (renameat2(AT_FDCWD, c.a.c_str(), AT_FDCWD, c.b.c_str(), RENAME_EXCHANGE) == 0) ++swaps;
      }
    });
    int loaded = 0;
    for (int i = 0; i < 1000; ++i) {
      brisahost::LoadedEntry e = brisahost::loadEntry(std::u16string(c.path.begin(), c.path.end()), u"RunTest", inst_);
      if (!e.function) continue;
      ++loaded;
      EXPECT_EQ(e.function(nullptr, nullptr, u"", 10), 1) << "the entries library, not the outsider";
      brisahost::unloadEntry(e);
    }
    stop = true;
    swapper.join();
    EXPECT_GT(swaps.load(), 100);
    EXPECT_GT(loaded, 0);
    EXPECT_EQ(loads("outsider"), 0) << loaded << " loads, " << swaps.load() << " swaps";
  }
}

// Only a function the library defines itself is an entry: not one of libc's
// nor one of the library's own dependencies.
TEST_F(LauncherProgram, EntryMustBeDefinedByTheLibraryItself) {
  copyFile(binDir() + "/libbrisahost_test_needy.so", inst_ + "/libs/libbrisahost_test_needy.so");
  copyFile(binDir() + "/libbrisahost_test_dependency.so", inst_ + "/libs/libbrisahost_test_dependency.so");
  const std::string needy = "**Path=" + inst_ + "/libs/libbrisahost_test_needy.so**Entry=";
  for (const char* entry : {"abort", "getpid", "exit", "brisahostTestDependency", "dlopen"}) {
    auto r = run({needy + entry});
    EXPECT_EQ(status(r), 255) << entry << "\n" << r.output;
  }
  EXPECT_EQ(status(run({needy + "RunNeedy"})), 7);
}

// A dependency the installation holds beside the library is taken from there,
// also when LD_LIBRARY_PATH names a folder with another library of that name.
TEST_F(LauncherProgram, DependencyBesideTheLibraryWinsOverLdLibraryPath) {
  copyFile(binDir() + "/libbrisahost_test_needy.so", inst_ + "/libs/libbrisahost_test_needy.so");
  copyFile(binDir() + "/libbrisahost_test_dependency.so", inst_ + "/libs/libbrisahost_test_dependency.so");
  copyFile(binDir() + "/libbrisahost_test_outsider.so", dir_.file("outside/libbrisahost_test_dependency.so"));
  setenv("LD_LIBRARY_PATH", dir_.file("outside").c_str(), 1);
  auto r = run({"**Path=" + inst_ + "/libs/libbrisahost_test_needy.so**Entry=RunNeedy"});
  unsetenv("LD_LIBRARY_PATH");
  EXPECT_EQ(status(r), 7) << r.output;
  EXPECT_EQ(loads("outsider"), 0);
}

// -1 stays silent unless BRISAHOST_VERBOSE=1 asks why; --help gives the usage.
TEST_F(LauncherProgram, VerboseSaysWhyAndHelpGivesTheUsage) {
  const std::string lib = inst_ + "/libs/libentries.so";
  const struct {
    std::vector<std::string> args;
    std::string why;
  } cases[] = {
      {{"**Entry=RunTest"}, "no library named"},
      {{"**Path=" + inst_ + "/libs/missing.so**Entry=RunTest"}, "no library at " + inst_ + "/libs/missing.so"},
      {{"**Path=" + lib + "**Entry=NoSuchEntry"}, "does not define the entry \"NoSuchEntry\""},
      {{"**Path=" + lib + "**Entry=getpid"}, "does not define the entry \"getpid\""},
  };
  for (const auto& c : cases) {
    auto quiet = run(c.args);
    EXPECT_EQ(status(quiet), 255);
    EXPECT_EQ(quiet.output, "") << c.args[0];
    setenv("BRISAHOST_VERBOSE", "1", 1);
    auto told = run(c.args);
    unsetenv("BRISAHOST_VERBOSE");
    EXPECT_EQ(status(told), 255);
    EXPECT_NE(told.output.find("Brisahost: "), std::string::npos) << told.output;
    EXPECT_NE(told.output.find(c.why), std::string::npos) << c.args[0] << "\n" << told.output;
  }
  auto help = run({"--help"});
  EXPECT_EQ(status(help), 0);
  EXPECT_EQ(help.output.rfind("usage: Brisahost '**Path=<library>**Entry=<function>**CmdLine=<text>'", 0), 0u)
      << help.output;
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
