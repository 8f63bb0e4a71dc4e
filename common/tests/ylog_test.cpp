/*
 * Checks the log class: the text of a formatted line, the level names, and the files written by
 * named log instances. A log drops lines until Init has opened its file; after that Write filters
 * by level, appends a line end, rotates the file by size and keeps the total within a folder
 * limit. Tests that write use their own instance name and folder, because an instance lives on in
 * the process and an open one refuses a second Init. Fatal lines end the process, so they are
 * tried in child processes.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <ctime>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ycommon/yfile.h"
#include "ycommon/ylog.h"
#include "ycommon/ypath.h"
#include "ytesting/temp_dir.h"

using Yalo::Common::YLog;
namespace YC = Yalo::Common;
namespace File = Yalo::Common::File;
namespace Path = Yalo::Common::Path;
using ytesting::listDir;

namespace {

// Only deletes the folder and does not make it again, so Init has to create it. Tests that put
// files there beforehand create it themselves or let File::Write do so.
std::string testDir(const std::string& name) {
  std::string dir = Path::GetAppDataPath() + "ylog_test/" + name + "/";
  Path::Delete(dir);
  return dir;
}

// Builds the name the log gives its current file: the name passed to Init, the process id and the
// local date, as in "player_4321_2024_05_09.log".
std::string expectedFileName(const std::string& name) {
  char date[16];
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  std::strftime(date, sizeof date, "%Y_%m_%d", &tm);
  return name + "_" + std::to_string(getpid()) + "_" + date + ".log";
}

// The kernel's thread id, padded with zeros to six digits: 1234 gives "001234". Longer ids are
// printed in full.
std::string paddedTid() {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%06ld", static_cast<long>(syscall(SYS_gettid)));
  return buf;
}

}  // namespace

TEST(YLogFormat, LineFormat) {
  const std::string stamp = R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3})";
  const std::string tid = paddedTid();
  // Level texts are five wide, which is why INFO and WARN follow two spaces and DEBUG only one.
  // The source is cut to what follows the last slash or backslash; if nothing follows, as in
  // "/src/dir/", the whole source part is left out. An unknown level leaves its text empty but
  // keeps the brackets.
  struct Case {
    int level;
    const char* source;
    const char* expected;  // after the time stamp
  } cases[] = {
      {YC::INFO, "D:/src/app/main", "  INFO[TID] Start:88 ready, source:main"},
      {YC::INFO, "D:\\src\\app\\main.cpp", "  INFO[TID] Start:88 ready, source:main.cpp"},
      {YC::DEBUG, "main.cpp", " DEBUG[TID] Start:88 ready, source:main.cpp"},
      {YC::WARN, "", "  WARN[TID] Start:88 ready"},
      {YC::ERROR, "/src/dir/", " ERROR[TID] Start:88 ready"},
      {YC::FATAL, "x", " FATAL[TID] Start:88 ready, source:x"},
      {7, "", " [TID] Start:88 ready"},
  };
  for (const Case& c : cases) {
    std::string line = YLog::FormatLog(c.level, c.source, "Start", 88, "ready");
    std::string rest = std::regex_replace(std::string(c.expected), std::regex("TID"), tid);
    std::smatch m;
    // Group 1 takes the whole time stamp and group 2 the rest. As '.' does not match a line end,
    // this also shows that FormatLog adds none.
    ASSERT_TRUE(std::regex_match(line, m, std::regex("(" + stamp + ")(.*)"))) << line;
    EXPECT_EQ(m[2].str(), rest) << line;
  }
  // The thread id is the one of the thread that builds the line.
  std::string other;
  std::string otherTid;
  std::thread([&] {
    other = YLog::FormatLog(YC::INFO, "", "f", 1, "m");
    otherTid = paddedTid();
  }).join();
  EXPECT_NE(other.find("[" + otherTid + "]"), std::string::npos) << other;
}

TEST(YLogFormat, LevelTexts) {
  EXPECT_EQ(YLog::Level2String(YC::DEBUG), "DEBUG");
  EXPECT_EQ(YLog::Level2String(YC::INFO), " INFO");
  EXPECT_EQ(YLog::Level2String(YC::WARN), " WARN");
  EXPECT_EQ(YLog::Level2String(YC::ERROR), "ERROR");
  EXPECT_EQ(YLog::Level2String(YC::FATAL), "FATAL");
  EXPECT_EQ(YLog::Level2String(7), "");
  EXPECT_EQ(YLog::Level2String(-1), "");

  // Case and surrounding white space are ignored, but a space inside the word is not. Text that
  // names no level falls back to INFO.
  struct Case {
    const char* text;
    YC::YLOG_LEVEL level;
  } cases[] = {{"debug", YC::DEBUG}, {"  warn \r\n", YC::WARN}, {"\tError", YC::ERROR}, {"FATAL", YC::FATAL},
               {"INFO2", YC::INFO},  {"", YC::INFO},            {"w arn", YC::INFO},    {"Info", YC::INFO}};
  for (const Case& c : cases) EXPECT_EQ(YLog::String2Level(c.text), c.level) << c.text;
}

TEST(YLogFile, InitAndWrite) {
  const std::string dir = testDir("write");
  YLog& log = YLog::Get("writer");
  EXPECT_EQ(&log, &YLog::Get("writer"));
  EXPECT_NE(&log, &YLog::Get("Writer"));

  log.Write(YC::ERROR, "dropped: not open");
  // An empty folder is refused and the log stays closed, so the Init that follows can still
  // succeed.
  EXPECT_FALSE(log.Init("player", "", YC::WARN, 0));
  ASSERT_TRUE(log.Init("player", dir, YC::WARN, 0));
  // Refused because the log is open, and the first settings stay: no "elsewhere" entry appears in
  // the listing below, and the DEBUG line is still filtered out at level WARN.
  EXPECT_FALSE(log.Init("other", dir + "elsewhere", YC::DEBUG, 10));

  const std::string info = YLog::FormatLog(YC::INFO, __FILE__, __func__, __LINE__, "info line");
  const std::string warn = YLog::FormatLog(YC::WARN, __FILE__, __func__, __LINE__, "warn line");
  const std::string error = YLog::FormatLog(YC::ERROR, __FILE__, __func__, __LINE__, "error \xe4\xb8\xad");
  log.Write(YC::INFO, info);
  log.Write(YC::WARN, warn);
  log.Write(YC::ERROR, error);
  log.Write(YC::DEBUG, "debug");

  const std::string name = expectedFileName("player");
  ASSERT_EQ(listDir(dir), std::vector<std::string>{name});
  // Holds neither the line sent before Init nor those below WARN, and each line kept ends in CR
  // LF.
  EXPECT_EQ(File::ReadAll(dir + name), warn + "\r\n" + error + "\r\n");
  EXPECT_NE(warn.find(", source:ylog_test.cpp"), std::string::npos) << warn;
}

// Under the usual umask 022 the log's folders are 0700 and its files 0600,
// as is a file the library writes: a second local user reads none of them.
TEST(YLogFile, FoldersAndFilesArePrivateWhateverTheUmask) {
  // The extra "nested/" level does not exist yet, so the folder whose mode is checked is one that
  // Init makes.
  const std::string dir = testDir("private") + "nested/";
  const mode_t mask = umask(022);
  YLog& log = YLog::Get("private");
  ASSERT_TRUE(log.Init("private", dir, YC::INFO, 0));
  log.Write(YC::ERROR, "line");
  ASSERT_TRUE(File::Write(dir + "settings/a.json", "{}", true));
  umask(mask);
  // A path that cannot be examined gives 07777, which equals none of the expected modes, so a
  // missing file fails the check.
  auto modeOf = [](const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 07777u;
  };
  EXPECT_EQ(modeOf(dir), 0700u);
  EXPECT_EQ(modeOf(dir + expectedFileName("private")), 0600u);
  EXPECT_EQ(modeOf(dir + "settings"), 0700u);
  EXPECT_EQ(modeOf(dir + "settings/a.json"), 0600u);
}

TEST(YLogFile, RelativeFolderAndBadNames) {
  const std::string base = testDir("relative");
  ASSERT_TRUE(Path::CreatePath(base));
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(base.c_str()), 0);
  YLog& log = YLog::Get("relative");
  // The result is held and asserted only after the working folder is restored; a failed assertion
  // here would leave the later tests in the wrong folder.
  bool ok = log.Init("rel", "logs/inner", YC::DEBUG, 0);
  log.Write(YC::INFO, "x");
  ASSERT_EQ(chdir(cwd), 0);
  ASSERT_TRUE(ok);
  EXPECT_EQ(File::ReadAll(base + "logs/inner/" + expectedFileName("rel")), "x\r\n");

  YLog& bad = YLog::Get("bad-utf8");
  // Malformed UTF-8 in the name or the folder throws instead of returning false, and the log is
  // still closed afterwards.
  EXPECT_THROW(bad.Init("bad\xff", base, YC::DEBUG, 0), std::range_error);
  EXPECT_THROW(bad.Init("ok", base + "\xc3", YC::DEBUG, 0), std::range_error);
  // The folder cannot be made: a file stands in the way.
  ASSERT_TRUE(File::Write(base + "plainfile", "x", true));
  EXPECT_FALSE(bad.Init("ok", base + "plainfile/sub", YC::DEBUG, 0));
  // Still closed, so it can be initialised again.
  EXPECT_TRUE(bad.Init("ok", base + "good", YC::DEBUG, 0));
}

TEST(YLogFile, RotationBySizeKeepsEveryFile) {
  const std::string dir = testDir("rotate");
  YLog& log = YLog::Get("rotating");
  ASSERT_TRUE(log.Init("rot", dir, YC::DEBUG, 100));
  const std::string current = expectedFileName("rot");
  // With its line end each line takes 62 bytes. The first leaves the file below the limit of 100;
  // the second brings it to 124 and rotates it at once, so the current file is empty again.
  const std::string line60(60, 'a');
  log.Write(YC::INFO, line60);
  EXPECT_EQ(listDir(dir).size(), 1u);
  log.Write(YC::INFO, line60);

  std::vector<std::string> files = listDir(dir);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(File::ReadAll(dir + current), "");
  std::string rotated = files[0] == current ? files[1] : files[0];
  // Cuts off ".log"; a rotated file adds an underscore and six digits to this stem.
  const std::string stem = current.substr(0, current.size() - 4);
  EXPECT_TRUE(std::regex_match(rotated, std::regex(stem + R"(_\d{6}\.log)"))) << rotated;
  EXPECT_EQ(File::ReadAll(dir + rotated), line60 + "\r\n" + line60 + "\r\n");

  // Many rotations within the same second: none replaces another.
  for (int i = 0; i < 10; ++i) log.Write(YC::INFO, std::string(98, static_cast<char>('b' + i)));
  files = listDir(dir);
  // Each of the ten lines is 98 + 2 = 100 bytes, and reaching the limit exactly is enough to
  // rotate. That makes ten new files beside the earlier rotated one and the empty current one.
  EXPECT_EQ(files.size(), 12u);
  std::string all;
  for (const std::string& f : files) all += File::ReadAll(dir + f);
  EXPECT_EQ(all.size(), 2 * 62u + 10 * 100u);
  for (int i = 0; i < 10; ++i)
    EXPECT_NE(all.find(std::string(98, static_cast<char>('b' + i))), std::string::npos) << i;
  EXPECT_EQ(File::ReadAll(dir + current), "");
}

// The log's files stay within the folder limit at every write while it
// rotates: the oldest go first, an earlier session's before this one's, and
// files of other logs in the folder stay.
TEST(YLogFile, FolderLimitRemovesTheOldestFilesOfTheLog) {
  const std::string dir = testDir("bound");
  ASSERT_TRUE(Path::CreatePath(dir));
  ASSERT_TRUE(File::Write(dir + "bnd_1_2020_01_01.log", std::string(3000, 'e'), true));
  // Sets the file's times back so that it counts as the oldest, although it was written just now.
  const timeval old[2] = {{1577836800, 0}, {1577836800, 0}};
  ASSERT_EQ(utimes((dir + "bnd_1_2020_01_01.log").c_str(), old), 0);
  // Starts with "bnd" but not with "bnd_", so it belongs to another log and must be neither
  // counted nor removed.
  ASSERT_TRUE(File::Write(dir + "bndx_1_2020_01_01.log", std::string(3000, 'x'), true));
  ASSERT_TRUE(File::Write(dir + "other.log", std::string(3000, 'o'), true));
  YLog& log = YLog::Get("bounded");
  // Set before Init, because Init already applies the limit: the 3000-byte file is gone before the
  // first line is written.
  log.SetFolderLimit(1000);
  ASSERT_TRUE(log.Init("bnd", dir, YC::DEBUG, 200));
  auto logBytes = [&] {
    size_t total = 0;
    for (const std::string& f : listDir(dir))
      if (f.rfind("bnd_", 0) == 0) total += File::ReadAll(dir + f).size();
    return total;
  };
  EXPECT_FALSE(Path::Exist(dir + "bnd_1_2020_01_01.log"));
  for (int i = 0; i < 100; ++i) {
    // Each line is 4 + 94 + 2 = 100 bytes, so the file rotates after every second line and the 100
    // lines come to ten times the folder limit. Counting from 1000 keeps the numbers at four
    // digits, and the filler has none, so a search finds only the line meant.
    log.Write(YC::INFO, std::to_string(1000 + i) + std::string(94, 'a'));
    ASSERT_LE(logBytes(), 1000u) << "after line " << i;
  }
  std::string all;
  for (const std::string& f : listDir(dir))
    if (f.rfind("bnd_", 0) == 0) all += File::ReadAll(dir + f);
  EXPECT_NE(all.find("1099"), std::string::npos) << "the newest lines stay";
  EXPECT_NE(all.find("1094"), std::string::npos);
  EXPECT_EQ(all.find("1000"), std::string::npos) << "the oldest went";
  EXPECT_EQ(File::ReadAll(dir + "bndx_1_2020_01_01.log").size(), 3000u);
  EXPECT_EQ(File::ReadAll(dir + "other.log").size(), 3000u);
}

TEST(YLogFile, ConcurrentWritersKeepLinesWhole) {
  const std::string dir = testDir("threads");
  YLog& log = YLog::Get("threads");
  // The limit makes rotation happen while the threads write: 79 lines of 52 bytes reach 4108, so
  // the 400 lines rotate the file five times.
  ASSERT_TRUE(log.Init("thr", dir, YC::DEBUG, 4096));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&log, t] {
      for (int i = 0; i < 100; ++i) log.Write(YC::INFO, std::string(50, static_cast<char>('a' + t)));
    });
  for (auto& th : threads) th.join();
  std::string all;
  for (const std::string& f : listDir(dir)) all += File::ReadAll(dir + f);
  EXPECT_EQ(all.size(), 400u * 52u);
  // Every line must be one letter repeated 50 times. Two writers mixed within a line, or a line
  // split between two files, would break the match.
  std::regex wholeLines("(?:(a{50}|b{50}|c{50}|d{50})\r\n)*");
  EXPECT_TRUE(std::regex_match(all, wholeLines));
}

TEST(YLogDeathTest, FatalEndsTheProcessAfterWriting) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  // In the "threadsafe" style the child runs the test again from its start, so it also empties the
  // folder, but before its log is opened.
  const std::string dir = testDir("fatal");
  // The _exit(0) after Write is reached only if the fatal line did not end the process, and then
  // fails the check for exit code 1.
  EXPECT_EXIT(
      {
        YLog& log = YLog::Get("fatal");
        log.Init("fatal", dir, YC::DEBUG, 0);
        log.Write(YC::FATAL, "the end");
        _exit(0);
      },
      ::testing::ExitedWithCode(1), "Fatal Log: the end");
  // The child wrote the line (its own process id is in the name) before it ended.
  std::vector<std::string> files = listDir(dir);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(File::ReadAll(dir + files[0]), "the end\r\n");

}

TEST(YLogDeathTest, FatalOnClosedLogDoesNothing) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  // Exit code 0 shows that Write returned: on a log that was never opened, even FATAL is dropped
  // and does not end the process.
  EXPECT_EXIT(
      {
        YLog::Get("fatal-closed").Write(YC::FATAL, "ignored");
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}
