#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "sysutil.h"

namespace {

using SysUtil::WString;

bool IsDir(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

class SysUtilFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/ysysutil_files_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
  }
  void TearDown() override { SysUtil::DeleteDirectoryTree(W(root_), true); }
  static WString W(const std::string& s) { return SysUtil::Utf8ToWide(s); }
  void Write(const std::string& name, const std::string& bytes) {
    std::ofstream(root_ + "/" + name, std::ios::binary) << bytes;
  }
  std::string root_;
};

TEST_F(SysUtilFiles, MakeDirectoryTreeCreatesEveryPieceOfAnAbsolutePath) {
  std::string winStyle = root_ + "\\a\\b";
  ASSERT_TRUE(SysUtil::MakeDirectoryTreeW(W(winStyle)));
  EXPECT_TRUE(IsDir(root_ + "/a"));
  EXPECT_TRUE(IsDir(root_ + "/a/b"));
  EXPECT_TRUE(SysUtil::MakeDirectoryTreeA(root_ + "/c//d/"));  // empty pieces only re-check
  EXPECT_TRUE(IsDir(root_ + "/c/d"));
  EXPECT_TRUE(SysUtil::MakeDirectoryTreeW(u"/"));
  // Relative, network and drive-letter paths are refused and create nothing.
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(root_.c_str()), 0);
  for (const char16_t* p : {u"rel\\x", u"\\\\server\\share\\x", u"C:\\x\\y", u""})
    EXPECT_FALSE(SysUtil::MakeDirectoryTreeW(p)) << SysUtil::WideToUtf8(p);
  EXPECT_FALSE(IsDir(root_ + "/rel"));
  EXPECT_FALSE(IsDir(root_ + "/C:"));
  ASSERT_EQ(chdir(cwd), 0);
  // A file in the way stops the tree.
  Write("file", "x");
  EXPECT_FALSE(SysUtil::MakeDirectoryTreeW(W(root_ + "/file/sub")));
}

TEST_F(SysUtilFiles, MakeParentDirectoriesAndDeleteTree) {
  EXPECT_EQ(SysUtil::MakeParentDirectories(root_ + "/x/y/z.txt"), 0);
  EXPECT_TRUE(IsDir(root_ + "/x/y"));
  EXPECT_FALSE(SysUtil::FileExists(W(root_ + "/x/y/z.txt")));
  EXPECT_EQ(SysUtil::MakeParentDirectories("/" + std::string(260, 'a')), -1);

  Write("x/y/z.txt", "z");
  Write("x/top.txt", "t");
  ASSERT_EQ(symlink("/tmp", (root_ + "/x/link").c_str()), 0);
  EXPECT_TRUE(SysUtil::DeleteDirectoryTree(W(root_ + "/x"), false));
  EXPECT_TRUE(IsDir(root_ + "/x"));
  EXPECT_FALSE(SysUtil::FileExists(W(root_ + "/x/y")));
  EXPECT_FALSE(SysUtil::FileExists(W(root_ + "/x/link")));
  EXPECT_TRUE(IsDir("/tmp"));  // the link's target is left alone
  EXPECT_TRUE(SysUtil::DeleteDirectoryTree(W(root_ + "/x"), true));
  EXPECT_FALSE(SysUtil::FileExists(W(root_ + "/x")));
  EXPECT_FALSE(SysUtil::DeleteDirectoryTree(u"", true));
  EXPECT_FALSE(SysUtil::DeleteDirectoryTree(W(root_ + "/missing"), true));
}

TEST_F(SysUtilFiles, WholeFilesAndEmptiness) {
  WString path = W(root_ + "\\data.bin");
  const std::string bytes("a\0b\r\nc", 6);
  ASSERT_TRUE(SysUtil::WriteFileAll(path, bytes));
  std::string out = "old";
  ASSERT_TRUE(SysUtil::ReadFileAll(path, out));
  EXPECT_EQ(out, bytes);
  ASSERT_TRUE(SysUtil::AppendFile(path, "++"));
  ASSERT_TRUE(SysUtil::ReadFileAll(path, out));
  EXPECT_EQ(out, bytes + "++");
  EXPECT_FALSE(SysUtil::IsFileEmpty(root_ + "/data.bin"));

  Write("empty", "");
  out = "kept";
  EXPECT_FALSE(SysUtil::ReadFileAll(W(root_ + "/empty"), out));
  EXPECT_EQ(out, "kept");
  EXPECT_TRUE(SysUtil::IsFileEmpty(root_ + "/empty"));
  EXPECT_FALSE(SysUtil::IsFileEmpty(root_ + "/missing"));
  EXPECT_FALSE(SysUtil::ReadFileAll(W(root_ + "/missing"), out));
  EXPECT_FALSE(SysUtil::WriteFileAll(W(root_ + "/no/such/folder/f"), "x"));
}

TEST_F(SysUtilFiles, ReadFileLineFromBothEnds) {
  Write("abc", "a\nb\nc\n");
  Write("nolf", "a\nX");
  struct Case {
    const char* file;
    int line;
    int result;
    const char* text;
  } cases[] = {
      {"abc", 1, 0, "a"},  {"abc", 3, 0, "c"},   {"abc", 4, 0, ""},   {"abc", 5, -1, ""},
      {"abc", -1, 0, "c"}, {"abc", -3, 0, "a"},  {"abc", -4, -1, ""}, {"abc", 0, -1, ""},
      {"nolf", -1, 0, "X"}, {"nolf", -2, 0, "a"}, {"nolf", 2, 0, "X"}, {"missing", 1, -2, ""},
  };
  for (const auto& c : cases) {
    std::string out = "untouched";
    EXPECT_EQ(SysUtil::ReadFileLine(W(root_ + "/" + c.file), c.line, out), c.result) << c.file << " " << c.line;
    EXPECT_EQ(out, c.result == 0 ? std::string(c.text) : std::string("untouched")) << c.file << " " << c.line;
  }
  // Lines counted from the end across the 1024-byte reading chunks.
  std::string big;
  for (int i = 0; i < 500; ++i) big += "line" + std::to_string(i) + "\n";
  Write("big", big);
  std::string out;
  ASSERT_EQ(SysUtil::ReadFileLine(W(root_ + "/big"), -500, out), 0);
  EXPECT_EQ(out, "line0");
  ASSERT_EQ(SysUtil::ReadFileLine(W(root_ + "/big"), -123, out), 0);
  EXPECT_EQ(out, "line377");
}

TEST_F(SysUtilFiles, Folders) {
  std::string exeDir = SysUtil::GetExeDirectoryUtf8();
  ASSERT_FALSE(exeDir.empty());
  EXPECT_EQ(exeDir.back(), '/');
  EXPECT_EQ(SysUtil::WideToUtf8(SysUtil::GetExeDirectory()), exeDir);
  EXPECT_EQ(SysUtil::GetExeDirectoryPrefix(), SysUtil::GetExeDirectory());
  EXPECT_TRUE(SysUtil::FileExists(SysUtil::GetExeDirectory() + u"ysysutil_test"));
  // This code is linked into the test program, so its module folder is the program's.
  EXPECT_EQ(SysUtil::GetModuleDirectory(), SysUtil::GetExeDirectory());
  EXPECT_NE(SysUtil::GetCurrentModule(), nullptr);

  const char* data = std::getenv("XDG_DATA_HOME");
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(SysUtil::GetSpecialFolderPathA(), std::string(data) + "/");
  WString product = SysUtil::GetProductTempDirectory();
  EXPECT_EQ(SysUtil::WideToUtf8(product), std::string(data) + "/Brisa/Temp/");
  EXPECT_TRUE(IsDir(SysUtil::WideToUtf8(product)));

  setenv("TMPDIR", root_.c_str(), 1);
  EXPECT_EQ(SysUtil::WideToUtf8(SysUtil::GetTempDirectory()), root_ + "/");
  unsetenv("TMPDIR");

  EXPECT_GT(SysUtil::GetFreeDiskSpaceGiB(u""), 0u);
  EXPECT_EQ(SysUtil::GetFreeDiskSpaceGiB(W(root_)), SysUtil::GetFreeDiskSpaceGiB(W(root_ + "/not/yet")));
  EXPECT_FALSE(SysUtil::IsDiskSpaceLow(W(root_)));
}

}  // namespace
