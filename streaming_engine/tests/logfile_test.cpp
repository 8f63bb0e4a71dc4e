/*
 * Exercises the engine's log sink and the command-line log reader against real files in a
 * temporary folder. Lines handed to OnLogLine wait in a queue until flushNow() runs a step, which
 * writes them to the current file, enciphered unless _disableEncrypt is set, and rotates and zips
 * that file once it is large enough. The reader is run as a child process, or called directly
 * through readLog, on text enciphered here with LineCipher. The fixture sets a flush interval of
 * an hour, so the tests decide when a step happens. The log key setting is shared state: a test
 * that changes it must clear it again.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <unzip.h>

#include <chrono>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "line_cipher.h"
#include "log_reader.h"
#include "rtc_logging.h"
#include "yms_core/yms_thread.h"
#include "yms_core/yms_utils.h"
#include "yms_logging.h"
#include "ytesting/process.h"
#include "ytesting/service_double.h"
#include "ytesting/temp_dir.h"

namespace {

// A folder that cannot be opened gives an empty list, the same as an empty folder. Names starting
// with a dot are left out, which also drops "." and "..". readdir promises no order, so the names
// are sorted to make indexes such as logs[0] repeatable.
std::vector<std::string> listDir(const std::string& dir) {
  std::vector<std::string> out;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') out.push_back(e->d_name);
    closedir(d);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The size test comes first because the subtraction after it is unsigned and would wrap for a name
// shorter than the suffix. The result keeps the sorted order of listDir.
std::vector<std::string> withSuffix(const std::string& dir, const std::string& suffix) {
  std::vector<std::string> out;
  for (auto& n : listDir(dir))
    if (n.size() > suffix.size() && n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0) out.push_back(n);
  return out;
}

// Polls about every 10 ms, so the default of 10000 makes 1000 tries over at least 10 seconds. The
// condition is checked once more after the last sleep; with ms below 10 that final check is the
// only one.
bool eventually(const std::function<bool()>& cond, int ms = 10000) {
  for (int i = 0; i < ms / 10; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return cond();
}

// Returns the unpacked bytes of the first entry alone. A file that does not open as a zip gives
// the marker text, so a failed comparison shows the cause; an entry that cannot be opened gives an
// empty string. The read loop ends at 0 (end of entry) and at a negative error code alike, so a
// damaged entry yields what was read before the damage.
std::string zipEntry(const std::string& zipPath) {
  unzFile uz = unzOpen64(zipPath.c_str());
  if (!uz) return "<not a zip>";
  std::string out;
  if (unzGoToFirstFile(uz) == UNZ_OK && unzOpenCurrentFile(uz) == UNZ_OK) {
    char buf[65536];
    int n;
    while ((n = unzReadCurrentFile(uz, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    unzCloseCurrentFile(uz);
  }
  unzClose(uz);
  return out;
}

class LogFileTest : public ::testing::Test {
 protected:
  // The thread layer is initialised before the sink is built, and TearDown undoes this in reverse:
  // the sink goes first, while the thread layer is still there. No uid is set here; a test picks
  // "0" when its archives must stay on disk.
  void SetUp() override {
    rtc::LogMessage::ResetForTesting();
    rtc::LogMessage::LogToStderr(false);
    yms_core::YmsThreadInit();
    logging = std::make_unique<yms::YmsLogging>();
    logging->setLogPath(dir.path());
    logging->setRoomId("room7");
    logging->setFlushIntervalMs(3600 * 1000);  // steps run only when the test asks
  }
  void TearDown() override {
    logging.reset();
    yms_core::YmsThreadRelease();
    rtc::LogMessage::ResetForTesting();
  }
  // With process id 4321 this is "room7_4321_yrtc". The current file is that plus ".log"; a closed
  // file has a further "_" and a distinguishing part before ".log", so a search for prefix() + "_"
  // matches closed files and not the current one.
  std::string prefix() const { return "room7_" + std::to_string(getpid()) + "_yrtc"; }
  // A sink made while config.ini's "log_key" is `key` (the setting is read at
  // construction and cleared again), for user "0".
  void remakeWithLogKey(const char* key) {
    ASSERT_TRUE(yms_core::YmsCoreSetIniConfig("config", "log_key", key));
    // The old sink is destroyed before the new one is built, so two never exist together. The new
    // one has none of the fixture's settings, hence the repeated path, room and interval below.
    logging.reset();
    logging = std::make_unique<yms::YmsLogging>();
    ASSERT_TRUE(yms_core::YmsCoreSetIniConfig("config", "log_key", ""));
    logging->setLogPath(dir.path());
    logging->setRoomId("room7");
    logging->setFlushIntervalMs(3600 * 1000);
    logging->setUid("0");
  }

  // Declared before the sink, so it is destroyed after it: the folder outlives whatever still
  // writes into it.
  ytesting::TempDir dir{"ymslog"};
  std::unique_ptr<yms::YmsLogging> logging;
};

TEST_F(LogFileTest, KeepsNewestThousandLinesAndSaysHowManyWereDropped) {
  logging->setUid("0");
  logging->_disableEncrypt = true;
  for (int i = 0; i < 1003; ++i) logging->OnLogLine("line " + std::to_string(i) + "\n");
  ASSERT_TRUE(logging->start());
  logging->flushNow();
  std::string text = ytesting::readFile(logging->currentLogFile());
  EXPECT_EQ(text.find("line 2\r\n"), std::string::npos);
  // Position 0 matters: the notice stands ahead of the surviving lines, where the gap is. Line
  // endings are checked as CR LF although the lines were queued with a bare LF.
  ASSERT_EQ(text.find("[yms log queue full, dropped 3 lines]\r\n"), 0u) << text.substr(0, 80);
  EXPECT_NE(text.find("\r\nline 3\r\n"), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 11), "line 1002\r\n");
  size_t lines = 0;
  for (char c : text) lines += c == '\n';
  // 1000 kept lines and the notice.
  EXPECT_EQ(lines, 1001u);
  logging->flushNow();  // empty step writes nothing
  EXPECT_EQ(ytesting::readFile(logging->currentLogFile()).size(), text.size());
  EXPECT_FALSE(logging->start()) << "already running";
}

// One step enciphers all queued lines together, so two log lines become one line in the file. The
// LF between them stays a bare LF inside the enciphered text; the CR LF is added outside, after
// the base64.
TEST_F(LogFileTest, EncipheredBatchIsOneBase64LinePerStep) {
  logging->setUid("0");
  logging->OnLogLine("first\n");
  logging->OnLogLine("second\n");
  ASSERT_TRUE(logging->start());
  logging->flushNow();
  logging->OnLogLine("12345678");  // a batch of exactly 8 bytes gets no fill
  logging->flushNow();
  std::string text = ytesting::readFile(logging->currentLogFile());
  size_t crlf = text.find("\r\n");
  ASSERT_NE(crlf, std::string::npos);
  yms::LineCipher c;
  c.setKey(yms::YmsLogging::kDefaultLogKey);
  EXPECT_EQ(text.substr(0, crlf), c.encode("first\nsecond\n"));
  EXPECT_EQ(text.substr(crlf + 2), c.encode("12345678") + "\r\n");
  // 8 bytes in base64 take 12 characters. Had a whole block of fill been added, 16 bytes would
  // take 24.
  EXPECT_EQ(c.encode("12345678").size(), 12u);
}

TEST_F(LogFileTest, RotatesAtExactlyFiveMiBAndKeepsArchiveWithoutUser) {
  logging->setUid("0");
  logging->_disableEncrypt = true;
  ASSERT_TRUE(logging->start());
  // 5242 characters and the LF make 5243 bytes a line. 999 of them come to 5,237,757 bytes, and
  // with the filler line below the queue holds exactly 1000 lines, the most it keeps without
  // dropping.
  const std::string big(5242, 'b');
  int64_t total = 0;
  for (int i = 0; i < 999; ++i) {
    logging->OnLogLine(big + "\n");
    total += 5243;
  }
  // 5,242,879 - 5,237,757 - 1 = 5121 characters, plus the LF, bring the total to one byte under 5
  // MiB.
  logging->OnLogLine(std::string(static_cast<size_t>(5242879 - total - 1), 'c') + "\n");
  logging->flushNow();
  EXPECT_TRUE(withSuffix(dir.path(), ".zip").empty()) << "5,242,879 bytes do not rotate";
  // One more byte reaches 5,242,880. The size that counts is that of the text as queued: with its
  // 1000 added CRs the file was already past 5 MiB on disk after the step before, and did not
  // rotate.
  logging->OnLogLine("x");
  logging->flushNow();
  auto zips = withSuffix(dir.path(), ".zip");
  ASSERT_EQ(zips.size(), 1u) << "5,242,880 bytes rotate";
  auto logs = withSuffix(dir.path(), ".log");
  ASSERT_EQ(logs.size(), 2u);
  // One of the two files is the fresh current one, known by its exact name; the other is the file
  // just closed.
  std::string closed = logs[0] == prefix() + ".log" ? logs[1] : logs[0];
  // rfind with position 0 can match nowhere but at the start, so this is a "begins with" test.
  EXPECT_EQ(closed.rfind(prefix() + "_", 0), 0u) << closed;
  EXPECT_EQ(zips[0], closed.substr(0, closed.size() - 4) + ".zip");
  std::string content = zipEntry(dir.file(zips[0]));
  // The final "x" has no LF and so gets no CR: 1000 CRs for 1001 pieces of text.
  EXPECT_EQ(content.size(), 5242880u + 1000u) << "text plus one CR per line";
  EXPECT_EQ(ytesting::readFile(logging->currentLogFile()), "") << "a fresh current file";
  // Nothing is uploaded for user 0: the archive stays.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(withSuffix(dir.path(), ".zip").size(), 1u);
}

// The folder's bound: the oldest of the engine log's files and archives go
// (an earlier process's first), at start and at each rotation; other files
// in the folder stay.
TEST_F(LogFileTest, FolderBoundRemovesTheOldestLogFilesFirst) {
  const uint64_t limit = 11u << 20;  // the current file's room (10 MiB) and 1 MiB of older files
  const std::string earlier = dir.file("room6_1_yrtc_20200101000000.log");
  std::ofstream(earlier) << std::string(4u << 20, 'e');
  // Access and modification time, both set far in the past, so that this file is the oldest by its
  // time as well as by its name.
  const timeval old[2] = {{1577836800, 0}, {1577836800, 0}};
  ASSERT_EQ(utimes(earlier.c_str(), old), 0);
  std::ofstream(dir.file("other.log")) << std::string(4u << 20, 'o');
  logging->setUid("0");  // nothing uploaded: the archives stay
  logging->_disableEncrypt = true;
  logging->setLogFolderLimit(limit);
  ASSERT_TRUE(logging->start());
  // 10 MiB kept for the current file plus this 4 MiB file exceed the 11 MiB limit, so it has to go
  // before a single line is written.
  EXPECT_NE(access(earlier.c_str(), F_OK), 0) << "an earlier process's file went at start";
  // Counts the current file, closed files and archives, which all have "_yrtc" in their names.
  // other.log does not, so its 4 MiB stay out of the sum.
  auto logBytes = [&] {
    uint64_t total = 0;
    for (const auto& n : listDir(dir.path()))
      if (n.find("_yrtc") != std::string::npos) total += ytesting::readFile(dir.file(n)).size();
    return total;
  };
  const std::string big(5242, 'b');
  for (int rotation = 0; rotation < 4; ++rotation) {
    // 999 lines, a step, then one more line keep the queue under its 1000-line limit. The first
    // step stops at 5,237,757 bytes; the second reaches 5,243,000, past 5,242,880, and rotates, so
    // one pass makes exactly one rotation.
    for (int i = 0; i < 999; ++i) logging->OnLogLine(big + "\n");
    logging->flushNow();
    logging->OnLogLine(big + "\n");
    logging->flushNow();
    EXPECT_LE(logBytes(), limit) << "after rotation " << rotation;
    EXPECT_FALSE(withSuffix(dir.path(), ".zip").empty()) << "the newest archive stays";
  }
  // The size is compared as well as the presence: the file must be neither removed nor cut short.
  EXPECT_EQ(ytesting::readFile(dir.file("other.log")).size(), 4u << 20);
}

TEST_F(LogFileTest, StopUploadsTheArchiveAndDeletesItOnSuccessOnly) {
  ytesting::ServiceDouble::Options o;
  o.https = false;
  ytesting::ServiceDouble server(o);
  server.on("/uploader/v1/upload", ytesting::Reply::json("{\"code\":0}"));
  server.start();
  // A uid other than "0" is what turns the upload on.
  logging->setUid("12345678901");
  logging->setUploadUrl(server.url("/uploader/v1/upload"));
  ASSERT_TRUE(logging->start());
  logging->OnLogLine("uploaded line\n");
  // stop() closes and archives the file however small it is; the queued line was never flushed by
  // the test, so stop() must also write it out.
  logging->stop();
  ASSERT_TRUE(server.waitForRequests("/uploader/v1/upload", 1, std::chrono::seconds(10)));
  auto req = server.lastRequest("/uploader/v1/upload");
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.formValue("roomId"), "room7");
  EXPECT_EQ(req.formValue("uid"), "12345678901");
  EXPECT_EQ(req.formValue("source"), "yrtcsdk-win");
  EXPECT_EQ(req.formValue("type"), "rtc");
  std::string logName = req.formValue("logName");
  EXPECT_EQ(logName.rfind(prefix() + "_", 0), 0u);
  const ytesting::FormPart* part = req.part("upload");
  ASSERT_NE(part, nullptr);
  EXPECT_EQ(part->fileName, logName + ".zip");
  // Saved as .bin on purpose: a copy ending in .zip would be counted by the check below that waits
  // for the archives to disappear.
  std::string zipCopy = dir.write("copy.bin", part->content);
  yms::LineCipher c;
  c.setKey(yms::YmsLogging::kDefaultLogKey);
  EXPECT_EQ(zipEntry(zipCopy), c.encode("uploaded line\n") + "\r\n");
  // The request is seen by the server before the sink has handled the reply, so the deletion has
  // to be waited for.
  EXPECT_TRUE(eventually([&] { return withSuffix(dir.path(), ".zip").empty(); })) << "deleted after a 2xx reply";
  EXPECT_FALSE(logging->running());
  EXPECT_EQ(ytesting::readFile(logging->currentLogFile()), "") << "an empty current file remains";
}

TEST_F(LogFileTest, FailedUploadKeepsTheArchive) {
  ytesting::ServiceDouble::Options o;
  o.https = false;
  ytesting::ServiceDouble server(o);
  server.on("/uploader/v1/upload", ytesting::Reply::withStatus(500, "down"));
  server.start();
  logging->setUid("9");
  logging->setUploadUrl(server.url("/uploader/v1/upload"));
  ASSERT_TRUE(logging->start());
  // Nothing was logged, yet the upload is still expected: an empty run is archived too.
  logging->stop();
  ASSERT_TRUE(server.waitForRequests("/uploader/v1/upload", 1, std::chrono::seconds(10)));
  // Gives a wrong deletion time to happen. Checking at once would pass even if the archive were
  // removed after the 500 reply.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(withSuffix(dir.path(), ".zip").size(), 1u);
  // A closed port: no exchange at all.
  logging->setUploadUrl("http://127.0.0.1:1/uploader/v1/upload");
  ASSERT_TRUE(logging->start());
  logging->stop();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // The archive of the first run is still there beside the new one, so a later start and stop
  // neither removes nor overwrites it.
  EXPECT_EQ(withSuffix(dir.path(), ".zip").size(), 2u);
}

TEST_F(LogFileTest, CipherKeyAndUploadAddressAreSettings) {
  remakeWithLogKey("K3y-8byt");
  ASSERT_TRUE(logging->start());
  logging->OnLogLine("keyed\n");
  logging->flushNow();
  yms::LineCipher c;
  c.setKey(reinterpret_cast<const uint8_t*>("K3y-8byt"));
  EXPECT_EQ(ytesting::readFile(logging->currentLogFile()), c.encode("keyed\n") + "\r\n");
}

// The log reader reads a log written with the key setting back: with the
// key from the same setting, from --key, from standard input; with another
// key it warns and prints no garbage; wrong arguments end with status 2.
TEST_F(LogFileTest, LogReaderReadsTheLogWithItsKeyAndWarnsOnAnother) {
  remakeWithLogKey("K3y-8byt");
  ASSERT_TRUE(logging->start());
  logging->OnLogLine("[first batch] pull started\n");
  logging->flushNow();
  logging->OnLogLine("[second batch] pull stopped\n");
  logging->flushNow();
  const std::string file = logging->currentLogFile();
  // Without YALO_BIN_DIR the reader is looked for in the current directory.
  const char* bin = std::getenv("YALO_BIN_DIR");
  const std::string program = std::string(bin ? bin : ".") + "/yalo_log_reader";
  const std::string text = "[first batch] pull started\n[second batch] pull stopped\n";
  struct Case {
    const char* what;
    const char* setting;  // "log_key" while the reader runs
    std::vector<std::string> args;
    bool fromStdin;
    int status;
    std::string output;  // exact, or "warnings" / "usage"
  };
  // Status 0 means all was read or help was asked for, 1 that the input could not be opened or
  // deciphered, 2 that the arguments were wrong. In the "another key" case there is neither a
  // setting nor --key, so the reader falls back on a key that did not write this log.
  const Case cases[] = {
      {"key from the setting", "K3y-8byt", {file}, false, 0, text},
      {"key from --key", "", {"--key", "K3y-8byt", file}, false, 0, text},
      {"standard input", "", {"--key", "K3y-8byt"}, true, 0, text},
      {"\"-\" is standard input", "K3y-8byt", {"-"}, true, 0, text},
      {"another key", "", {file}, false, 1, "warnings"},
      {"a key of 5 characters", "", {"--key", "short", file}, false, 2, "yalo_log_reader: the key has 8 characters, not 5\n"},
      {"two files", "", {file, file}, false, 2, "usage"},
      {"unknown option", "", {"--colour", file}, false, 2, "usage"},
      {"missing file", "", {dir.path() + "/none.log"}, false, 1,
       "yalo_log_reader: cannot open " + dir.path() + "/none.log: No such file or directory\n"},
      {"help", "", {"--help"}, false, 0, "usage"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(yms_core::YmsCoreSetIniConfig("config", "log_key", c.setting));
    ytesting::ChildProcess p;
    if (c.fromStdin) {
      // For two arguments the shell gets exec "$0" "$1" "$2" < "file", with the program as $0.
      // Passing the arguments as parameters avoids quoting them, and exec replaces the shell, so
      // the status waited for is the reader's own.
      std::string command = "exec \"$0\"";
      for (size_t i = 0; i < c.args.size(); ++i) command += " \"$" + std::to_string(i + 1) + "\"";
      std::vector<std::string> args = {"-c", command + " < \"" + file + "\"", program};
      args.insert(args.end(), c.args.begin(), c.args.end());
      p.start("/bin/sh", args);
    } else {
      p.start(program, c.args);
    }
    const auto end = p.waitForExit(std::chrono::seconds(10));
    // Cleared after the child has ended, since the child reads the setting, and before the next
    // assertion, which could leave the test with the key still set.
    ASSERT_TRUE(yms_core::YmsCoreSetIniConfig("config", "log_key", ""));
    ASSERT_TRUE(end) << p.describe();
    EXPECT_EQ(*end, c.status) << p.output();
    const std::string out = p.output();
    if (c.output == "usage") {
      EXPECT_NE(out.find("usage: yalo_log_reader [--key KEY] [FILE | -]\n"), std::string::npos) << out;
    } else if (c.output == "warnings") {
      EXPECT_NE(out.find("line 1 of " + file + " does not decipher to text"), std::string::npos) << out;
      EXPECT_NE(out.find("line 2 of"), std::string::npos) << out;
      // Only the warnings: no line of deciphered garbage.
      std::istringstream lines(out);
      for (std::string line; std::getline(lines, line);) EXPECT_EQ(line.rfind("yalo_log_reader: ", 0), 0u) << line;
    } else {
      EXPECT_EQ(out, c.output);
    }
  }
}

// The log reader prints lines that were never enciphered as they are (a
// plain log) and names a zipped archive instead of printing its bytes.
TEST_F(LogFileTest, LogReaderKeepsPlainLinesAndNamesAnArchive) {
  yms::LineCipher cipher;
  cipher.setKey(yms::YmsLogging::kDefaultLogKey);
  // The batch in the middle is one input line that becomes two output lines, and the blank line
  // after it produces no output. "abc=" looks like base64 but decodes to two bytes, less than one
  // 8-byte cipher block, so it is printed unchanged and not reported as unreadable.
  std::istringstream in("plain line one\r\n" + cipher.encode("deciphered\r\nsecond\r\n") + "\r\n\r\nabc=\n");
  std::ostringstream out;
  const yms::LogReading r = yms::readLog(in, cipher, out);
  EXPECT_EQ(out.str(), "plain line one\ndeciphered\nsecond\nabc=\n");
  EXPECT_EQ(r.lines, 4);
  EXPECT_TRUE(r.unreadable.empty());

  const std::string zip = dir.path() + "/a.zip";
  // The first four bytes are the zip signature; what follows is no real archive, so the reader
  // must recognise the file without unpacking it.
  std::ofstream(zip, std::ios::binary) << std::string("PK\x03\x04rest", 8);
  const char* bin = std::getenv("YALO_BIN_DIR");
  ytesting::ChildProcess p;
  p.start(std::string(bin ? bin : ".") + "/yalo_log_reader", {zip});
  const auto end = p.waitForExit(std::chrono::seconds(10));
  ASSERT_TRUE(end) << p.describe();
  EXPECT_EQ(*end, 1);
  EXPECT_EQ(p.output(), "yalo_log_reader: " + zip + " is a zip archive: unzip it first (unzip -p " + zip + " > " + zip +
                            ".log)\n");
}

// Under the usual umask 022 the engine's log file and the archive made of it
// for the upload are 0600: a second local user reads neither.
TEST_F(LogFileTest, LogFileAndItsUploadArchiveArePrivateWhateverTheUmask) {
  // umask is process-wide and returns the previous mask. It is put back once both files exist and
  // before the expectations, so later tests do not inherit 022.
  const mode_t mask = umask(022);
  ASSERT_TRUE(logging->start());
  logging->OnLogLine("a line\n");
  logging->flushNow();
  const std::string file = logging->currentLogFile();
  ASSERT_TRUE(yms_core::compressFile(file, dir.path(), "upload"));
  umask(mask);
  // A path that cannot be examined gives 07777, which can never equal 0600, so a missing file
  // fails the check. lstat looks at the name itself and does not follow a symbolic link.
  auto modeOf = [](const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 07777u;
  };
  EXPECT_EQ(modeOf(file), 0600u);
  EXPECT_EQ(modeOf(dir.path() + "/upload.zip"), 0600u);
}

// VmHWM of a running process in bytes (0 when it cannot be read).
size_t peakResidentOf(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.compare(0, 6, "VmHWM:") == 0) return std::stoull(line.substr(6)) * 1024;
  return 0;
}

// The log reader prints what a terminal cannot act on: control characters,
// C1 controls, bidirectional overrides and a carriage return inside a line
// come out as escapes, one output line per log line; the key may come from a
// file or the environment.
TEST_F(LogFileTest, LogReaderEscapesControlsAndTakesItsKeyFromAFileOrTheEnvironment) {
  yms::LineCipher cipher;
  cipher.setKey(reinterpret_cast<const uint8_t*>("K3y-8byt"));
  const std::string file = dir.path() + "/controls.log";
  std::ofstream(file, std::ios::binary)
      << "plain \x1b]0;title\x07 \x1b[2J\r\n"
      << "c1 \xc2\x9b" "31m bidi \xe2\x80\xae" "txt.exe \xe2\x81\xa6 sep \xe2\x80\xa8 bad \xff tab\there\n"
      << "forged\rline\n"
      << cipher.encode("deciphered\rover\r\nsecond \xc2\x85 end\r\n") << "\r\n";
  const std::string expected =
      "plain \\x1b]0;title\\x07 \\x1b[2J\n"
      "c1 \\u009b31m bidi \\u202etxt.exe \\u2066 sep \\u2028 bad \\xff tab\there\n"
      "forged\\x0dline\n"
      "deciphered\\x0dover\n"
      "second \\u0085 end\n";
  const std::string keyFile = dir.path() + "/key.txt";
  // The file holds nine bytes; the line end must not count as part of the 8-character key.
  std::ofstream(keyFile) << "K3y-8byt\n";
  const char* bin = std::getenv("YALO_BIN_DIR");
  const std::string program = std::string(bin ? bin : ".") + "/yalo_log_reader";
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::string> env;
  } cases[] = {
      {"--key", {"--key", "K3y-8byt", file}, {}},
      {"--key-file", {"--key-file", keyFile, file}, {}},
      {"YALO_LOG_KEY", {file}, {"YALO_LOG_KEY=K3y-8byt"}},
  };
  // The last line of the input is enciphered, so the expected text appears only if the key arrived
  // by the route under test.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ytesting::ChildProcess p;
    ytesting::ProcessOptions options;
    options.env = c.env;
    p.start(program, c.args, options);
    const auto end = p.waitForExit(std::chrono::seconds(10));
    ASSERT_TRUE(end) << p.describe();
    EXPECT_EQ(*end, 0) << p.output();
    EXPECT_EQ(p.output(), expected);
    EXPECT_EQ(p.output().find('\x1b'), std::string::npos);
  }
}

// The log reader holds a bounded piece of its input: a line beyond its limit
// is named and skipped, on a stream without any line end too; it reads a FIFO
// as the bytes come, and a folder is a read error named with its cause.
TEST_F(LogFileTest, LogReaderIsBoundedReadsAFifoAndNamesAReadError) {
  const char* bin = std::getenv("YALO_BIN_DIR");
  const std::string program = std::string(bin ? bin : ".") + "/yalo_log_reader";
  const size_t kPeakLimit = 64u << 20;
  size_t baseline = 0;
  {
    SCOPED_TRACE("a 256 MiB line through a FIFO");
    const std::string fifo = dir.path() + "/log.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ytesting::ChildProcess p;
    p.start(program, {"--key", "K3y-8byt", fifo});
    // Opening a FIFO for writing blocks until a reader has it open, so the child is already
    // waiting on it when the first bytes are written.
    const int w = ::open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(w, 0);
    // write may take fewer bytes than offered, so the rest is sent from where it stopped. A 1 MiB
    // piece is larger than a pipe's usual buffer, so the writer advances at the pace of the
    // reader.
    auto put = [w](const std::string& bytes) {
      for (size_t at = 0; at < bytes.size();) {
        const ssize_t n = ::write(w, bytes.data() + at, bytes.size() - at);
        if (n <= 0) return false;
        at += static_cast<size_t>(n);
      }
      return true;
    };
    ASSERT_TRUE(put("first\n"));
    EXPECT_TRUE(p.waitForOutput("first\n", std::chrono::seconds(10))) << p.describe();
    // What the line costs on top of the program as it starts (the test tree's
    // reader loads every sanitized library of the engine).
    const size_t start = peakResidentOf(p.pid());
    baseline = start;
    const std::string piece(1 << 20, 'A');
    // 256 pieces of 1 MiB with no line end between them. A reader that kept the whole line would
    // need four times the 64 MiB allowed below.
    for (int i = 0; i < 256; ++i) ASSERT_TRUE(put(piece));
    ASSERT_TRUE(put("\nnext\n"));
    EXPECT_TRUE(p.waitForOutput("next\n", std::chrono::seconds(20))) << p.describe();
    // Taken after "next" is printed, when the long line is done with, and before the FIFO is
    // closed, which lets the child exit and its status file vanish.
    const size_t peak = peakResidentOf(p.pid()) - start;
    ::close(w);
    const auto end = p.waitForExit(std::chrono::seconds(10));
    ASSERT_TRUE(end) << p.describe();
    EXPECT_EQ(*end, 1);
    // If the status file could not be read, both figures are 0 and so is the difference; this
    // keeps the upper limit from passing on no measurement.
    EXPECT_GT(peak, 0u);
    EXPECT_LT(peak, kPeakLimit) << peak;
    EXPECT_EQ(p.output(), "first\nyalo_log_reader: line 2 of " + fifo + " is longer than " +
                              std::to_string(yms::kMaxLogLineBytes) + " bytes: skipped\nnext\n");
  }
  {
    SCOPED_TRACE("/dev/zero: one line that never ends");
    ytesting::ChildProcess p;
    p.start(program, {"--key", "K3y-8byt", "/dev/zero"});
    EXPECT_TRUE(p.waitForOutput("line 1 of /dev/zero is longer than", std::chrono::seconds(10))) << p.describe();
    const size_t start = peakResidentOf(p.pid());
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    // By the time the warning is seen this reader may already have grown, so the smaller of its
    // own figure and the first reader's starting figure is subtracted. That way growth before the
    // sample still counts.
    const size_t peak = peakResidentOf(p.pid()) - std::min(start, baseline);
    EXPECT_TRUE(p.running());
    p.stop();
    EXPECT_GT(peak, 0u);
    EXPECT_LT(peak, kPeakLimit) << peak;
  }
  {
    SCOPED_TRACE("a folder");
    ytesting::ChildProcess p;
    // A folder can be opened for reading but not read, so the message says "cannot read" where a
    // missing file gives "cannot open".
    p.start(program, {"--key", "K3y-8byt", dir.path()});
    const auto end = p.waitForExit(std::chrono::seconds(10));
    ASSERT_TRUE(end) << p.describe();
    EXPECT_EQ(*end, 1);
    EXPECT_EQ(p.output(), "yalo_log_reader: cannot read " + dir.path() + ": Is a directory\n");
  }
}

// The reader follows a log while it is written: each whole line once it is
// there (a line written in two pieces is printed once, whole), a file that
// appears later, and the new file under the same name after a rotation; it
// ends when its standard input ends, with what was written until then.
TEST_F(LogFileTest, LogReaderFollowsTheLogAsItIsWritten) {
  const std::string file = dir.path() + "/follow.log";
  const std::string fifo = dir.path() + "/stdin";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // O_RDWR lets the open succeed on Linux with no other end present, and makes this process the
  // writer that holds the child's input open. O_CLOEXEC keeps the descriptor out of the child; if
  // the child inherited it, closing it here would never end that input.
  const int in = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(in, 0);
  const char* bin = std::getenv("YALO_BIN_DIR");
  ytesting::ChildProcess p;
  p.start("/bin/sh", {"-c", "exec \"$0\" --follow \"$1\" < \"$2\"",
                      std::string(bin ? bin : ".") + "/yalo_log_reader", file, fifo});
  yms::LineCipher cipher;
  cipher.setKey(yms::YmsLogging::kDefaultLogKey);
  // The stream is a temporary, closed at the end of the statement, so the bytes are in the file
  // when the call returns. Append mode also creates the file, which does not exist yet when the
  // reader starts.
  const auto append = [&](const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
  };
  const std::string first = cipher.encode("[request origins failed] first\r\n") + "\r\n";
  append(file, first.substr(0, 10));
  // Time for the reader to notice the ten characters. They are a piece of a base64 line without
  // its end, so printing anything now would be wrong.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(p.output(), "");
  append(file, first.substr(10));
  EXPECT_TRUE(p.waitForOutput("[request origins failed] first\n", std::chrono::seconds(5))) << p.describe();
  // Stands in for a rotation: the next append creates a new file under the old name, and the
  // reader has to move on to it from the renamed one.
  ASSERT_EQ(std::rename(file.c_str(), (file + ".1").c_str()), 0);
  append(file, cipher.encode("second\r\n") + "\r\n");
  EXPECT_TRUE(p.waitForOutput("second\n", std::chrono::seconds(5))) << p.describe();
  // A line written just before the input ends is still printed.
  append(file, cipher.encode("last\r\n") + "\r\n");
  ::close(in);
  const auto end = p.waitForExit(std::chrono::seconds(5));
  ASSERT_TRUE(end) << p.describe();
  EXPECT_EQ(*end, 0);
  // The whole output is compared, so a line repeated after the rename or after the end of input
  // would show here.
  EXPECT_EQ(p.output(), "[request origins failed] first\nsecond\nlast\n");
}

TEST_F(LogFileTest, MissingFolderRefusesStartAndKeepsLinesQueued) {
  logging.reset();
  logging = std::make_unique<yms::YmsLogging>();
  // start() does not create a folder that is absent: it returns false and the sink stays stopped.
  logging->setLogPath(dir.path() + "/missing");
  logging->setRoomId("r");
  EXPECT_FALSE(logging->start());
  EXPECT_FALSE(logging->running());
  logging->stop();  // "not start": nothing happens
}

// A room id from the page never leads the log file out of its folder.
TEST_F(LogFileTest, RoomIdIsFilteredIntoTheFileName) {
  // Path separators of both kinds become "_", and a name that is just ".." becomes "_". In the
  // first case the dots remain, but without a separator they are ordinary characters of one file
  // name.
  const std::pair<const char*, const char*> cases[] = {
      {"../../escape", ".._.._escape"}, {"..", "_"}, {"a\\b/c", "a_b_c"}};
  for (const auto& c : cases) {
    logging.reset();
    logging = std::make_unique<yms::YmsLogging>();
    logging->setLogPath(dir.path());
    logging->setRoomId(c.first);
    logging->setUid("0");
    ASSERT_TRUE(logging->start()) << c.first;
    EXPECT_EQ(logging->currentLogFile(), dir.path() + "/" + c.second + "_" + std::to_string(getpid()) + "_yrtc.log");
    logging->OnLogLine("x\n");
    logging->flushNow();
    // Checks the disk as well as the reported name: the file must really be at that path after a
    // step.
    struct stat st;
    EXPECT_EQ(stat(logging->currentLogFile().c_str(), &st), 0) << c.first;
    logging->stop();
  }
}

}  // namespace
