/*
 * Checks the settings store: shared named instances, values addressed by a path of keys, and
 * loading and saving as JSON. A failed load must leave the values in memory as they were, and a
 * failed save must leave the file on disk as it was. The file tests each start from an emptied
 * folder below the application data path, and one save runs in a child process so that its file
 * size limit does not touch the other tests.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "ycommon/yconfig.h"
#include "ycommon/yfile.h"
#include "ycommon/ypath.h"
#include "ytesting/temp_dir.h"

using Yalo::Common::YConfig;
using Yalo::Common::YVar;
namespace File = Yalo::Common::File;
namespace Path = Yalo::Common::Path;
using ytesting::listDir;

namespace {

// Deleting first removes what an earlier run left, which would upset the tests that count folder
// entries. The result ends in '/', so callers append names directly.
std::string testDir(const std::string& name) {
  std::string dir = Path::GetAppDataPath() + "yconfig_test/" + name + "/";
  Path::Delete(dir);
  Path::CreatePath(dir);
  return dir;
}

// Runs in the child of a death test and reports through the exit code: 0 only if the save failed,
// the old text is intact and the folder still holds one entry.
[[noreturn]] void saveUnderSizeLimit(const std::string& dir, const std::string& file, const std::string& oldText) {
  YConfig c;
  c.set("new", YVar(std::string(200, 'x')));
  // By default SIGXFSZ ends the process; ignored, it lets the write past the limit fail with an
  // error that save can report.
  signal(SIGXFSZ, SIG_IGN);
  struct rlimit lim;
  lim.rlim_cur = 16;
  lim.rlim_max = 16;
  setrlimit(RLIMIT_FSIZE, &lim);
  bool saved = c.save(file);
  bool intact = File::ReadAll(file) == oldText;
  bool clean = listDir(dir).size() == 1;
  _exit(!saved && intact && clean ? 0 : 1);
}

}  // namespace

TEST(YConfig, NamedStores) {
  YConfig& a = YConfig::Get("player");
  EXPECT_EQ(&a, &YConfig::Get("player"));
  EXPECT_NE(&a, &YConfig::Get("Player"));
  EXPECT_NE(&a, &YConfig::Get(""));
  EXPECT_EQ(&YConfig::Get(""), &YConfig::Get(""));
  a.set("k", 1);
  EXPECT_EQ(YConfig::Get("player").get("k").toInt(), 1);
  EXPECT_TRUE(YConfig::Get("Player").get("k").isNull());
}

TEST(YConfig, PathsGetAndSet) {
  YConfig c;
  EXPECT_TRUE(c.get().isNull());
  c.set("a", "b", 1);
  EXPECT_EQ(c.get().toJsonString(), "{ \"a\" : { \"b\" : 1 } }");
  EXPECT_EQ(c.get("a", "b").toInt(), 1);
  EXPECT_EQ(c.get("a").toJsonString(), "{ \"b\" : 1 }");
  // An empty key ends the path, so "c" is not looked at and the result is the value of "a".
  EXPECT_EQ(c.get("a", "", "c").toJsonString(), "{ \"b\" : 1 }");
  EXPECT_TRUE(c.get("a", "x").isNull());
  EXPECT_TRUE(c.get("a", "b", "c").isNull());

  c.set("a", "b", "c", "d", "e", YVar("deep"));
  EXPECT_EQ(c.get("a", "b").toInt(), 1);  // b is a number: the deeper set did nothing
  c.set("x", "y", "z", "w", "v", YVar("deep"));
  EXPECT_EQ(c.get("x", "y", "z", "w", "v").toString(), "deep");
  // Replaces the object { "v" : "deep" } under "w" with a number; setting "q" next must leave its
  // sibling "z" alone.
  c.set("x", "y", "z", "w", YVar(4));
  c.set("x", "y", "q", YVar(3));
  EXPECT_EQ(c.get("x").toJsonString(), "{ \"y\" : { \"q\" : 3, \"z\" : { \"w\" : 4 } } }");
  c.set("x", "", "ignored", YVar(0));
  EXPECT_EQ(c.get("x").toInt(), 0);

  // A set with keys does nothing when a value on its way, or the root itself, is not an object.
  // Only a set without keys replaces such a root.
  YConfig five;
  five.set(YVar::fromJsonString("{\"a\":5}"));
  five.set("a", "b", 1);
  EXPECT_EQ(five.get().toJsonString(), "{ \"a\" : 5 }");
  five.set(YVar(7));
  EXPECT_EQ(five.get().toInt(), 7);
  five.set("a", 1);
  EXPECT_EQ(five.get().toInt(), 7);
  five.set(YVar::fromJsonString("[1]"));
  five.set("a", 1);
  EXPECT_EQ(five.get().toJsonString(), "[ 1 ]");
}

TEST(YConfig, SaveWritesOneLineJson) {
  const std::string dir = testDir("save");
  YConfig c;
  c.set(YVar::fromJsonString("{\"b\":1,\"a\":[true]}"));
  const std::string file = dir + "sub/folder/settings.json";
  ASSERT_TRUE(c.save(file));
  EXPECT_EQ(File::ReadAll(file), "{ \"a\" : [ true ], \"b\" : 1 }");
  EXPECT_EQ(listDir(dir + "sub/folder/"), std::vector<std::string>{"settings.json"});

  YConfig loaded;
  ASSERT_TRUE(loaded.load(file));
  EXPECT_EQ(loaded.get("a").toJsonString(), "[ true ]");

  // A store that was never set saves as a file of zero bytes, not as "null". Such a file is
  // refused by load, as the empty text in the next test shows.
  YConfig empty;
  const std::string zero = dir + "zero.json";
  ASSERT_TRUE(File::Write(zero, "old text", true));
  EXPECT_TRUE(empty.save(zero));
  EXPECT_TRUE(Path::Exist(zero));
  EXPECT_EQ(File::ReadAll(zero), "");

  // Backslash paths from callers work too.
  std::string windowsStyle = dir + "win\\style.json";
  EXPECT_TRUE(c.save(windowsStyle));
  EXPECT_EQ(File::ReadAll(dir + "win/style.json"), "{ \"a\" : [ true ], \"b\" : 1 }");
}

TEST(YConfig, FailedLoadKeepsTheStore) {
  const std::string dir = testDir("load");
  YConfig c;
  c.set("keep", "me", YVar(1));
  const std::string before = c.get().toJsonString();

  EXPECT_FALSE(c.load(dir + "missing.json"));
  EXPECT_EQ(c.get().toJsonString(), before);

  // "42" and "\"text\"" are valid JSON but still refused: the root of a loaded file has to be an
  // object or an array.
  const char* bad[] = {"", "{\"a\":", "42", "\"text\"", "not json", "{\"a\":1.}"};
  for (const char* text : bad) {
    ASSERT_TRUE(File::Write(dir + "bad.json", text, true));
    EXPECT_FALSE(c.load(dir + "bad.json")) << text;
    EXPECT_EQ(c.get().toJsonString(), before) << text;
  }
  EXPECT_FALSE(c.load(dir));  // a folder

  ASSERT_TRUE(File::Write(dir + "good.json", "[1, {\"x\": \"y\"}]", true));
  EXPECT_TRUE(c.load(dir + "good.json"));
  EXPECT_EQ(c.get().toJsonString(), "[ 1, { \"x\" : \"y\" } ]");
}

TEST(YConfig, FailedSaveLeavesTheOldFile) {
  const std::string dir = testDir("failsave");
  const std::string file = dir + "settings.json";
  const std::string oldText = "{ \"old\" : \"settings that must survive\" }";
  ASSERT_TRUE(File::Write(file, oldText, true));

  // In a child limited to 16-byte files every write past that fails, so the
  // save cannot complete; the target must keep its old content and no
  // temporary file may be left behind.
  EXPECT_EXIT(saveUnderSizeLimit(dir, file, oldText), ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(File::ReadAll(file), oldText);

  // A target that cannot be replaced (a folder) also fails cleanly.
  ASSERT_TRUE(Path::CreatePath(dir + "folder.json"));
  YConfig c;
  c.set("a", 1);
  EXPECT_FALSE(c.save(dir + "folder.json"));
  // The two entries are settings.json and folder.json, so the failed save left no temporary file.
  EXPECT_EQ(listDir(dir).size(), 2u);
}

TEST(YConfig, ConcurrentUse) {
  YConfig& c = YConfig::Get("concurrent");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&c, t] {
      for (int i = 0; i < 200; ++i) {
        // Each thread writes under its own key while reading its neighbour's, with thread 3
        // reading key "t0". The value read depends on timing and is not checked; only the final
        // 199 of each thread is certain.
        c.set("t" + std::to_string(t), "i", YVar(i));
        c.get("t" + std::to_string((t + 1) % 4), "i");
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(c.get("t" + std::to_string(t), "i").toInt(), 199);
}
