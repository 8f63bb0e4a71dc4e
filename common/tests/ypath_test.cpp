/*
 * Checks the path, file and string helpers against a small real folder tree, because several path
 * results depend on what exists on disk. The fixture rebuilds that tree before each of its tests,
 * so they may change or delete parts of it freely. Backslashes are mixed into many paths, as the
 * helpers must treat them like slashes. The folder and string tests at the end need no tree.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ycommon/yfile.h"
#include "ycommon/ypath.h"
#include "ycommon/ystring.h"
#include "ycommon/yvar.h"

namespace Path = Yalo::Common::Path;
namespace File = Yalo::Common::File;
namespace Str = Yalo::Common::String;

namespace {

// Offers dir/file.txt and dir/sub/inner.bin below root_, which ends in '/' so that names can be
// appended.
class PathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = Path::GetAppDataPath() + "ypath_test/";
    // Succeeds on the first run too, since deleting something that does not exist counts as
    // success.
    ASSERT_TRUE(Path::Delete(root_));
    ASSERT_TRUE(Path::CreatePath(root_ + "dir/sub"));
    ASSERT_TRUE(File::Write(root_ + "dir/file.txt", "hello", true));
    // The content holds a NUL and a CR LF, so a copy that stops at the NUL or changes line ends is
    // noticed.
    ASSERT_TRUE(File::Write(root_ + "dir/sub/inner.bin", std::string("a\0b\r\n", 5), true));
  }
  std::string root_;
};

}  // namespace

TEST_F(PathTest, FormatPath) {
  // The flag matters only for a path that does not exist. An existing folder gets a final slash
  // and an existing file gets none, whatever the flag says; a missing path keeps a slash it
  // already has. "." and ".." are resolved, and ".." at the root stays at the root.
  struct Case {
    std::string in;
    bool slash;
    std::string out;
  } cases[] = {
      {"", true, ""},
      {root_ + "dir", false, root_ + "dir/"},
      {root_ + "dir", true, root_ + "dir/"},
      {root_ + "dir/file.txt", true, root_ + "dir/file.txt"},
      {root_ + "dir/file.txt", false, root_ + "dir/file.txt"},
      {root_ + "missing", false, root_ + "missing"},
      {root_ + "missing", true, root_ + "missing/"},
      {root_ + "missing/", false, root_ + "missing/"},
      {root_ + "dir\\sub\\..\\.\\file.txt", false, root_ + "dir/file.txt"},
      {root_ + "dir//sub///", false, root_ + "dir/sub/"},
      {"/", false, "/"},
      {"/..", true, "/"},
  };
  for (const Case& c : cases) EXPECT_EQ(Path::FormatPath(c.in, c.slash), c.out) << c.in;

  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir((root_ + "dir").c_str()), 0);
  // Relative paths are resolved against the working folder at the time of the call, so all three
  // calls come before the change back and their results are compared after it.
  std::string relFile = Path::FormatPath("file.txt", true);
  std::string relDir = Path::FormatPath("sub", false);
  std::string relMissing = Path::FormatPath("..\\nothing", false);
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_EQ(relFile, root_ + "dir/file.txt");
  EXPECT_EQ(relDir, root_ + "dir/sub/");
  EXPECT_EQ(relMissing, root_ + "nothing");
}

TEST_F(PathTest, NameParts) {
  ASSERT_TRUE(File::Write(root_ + "a.tar.gz", "", true));
  ASSERT_TRUE(File::Write(root_ + "a.", "", true));
  ASSERT_TRUE(File::Write(root_ + ".profile", "", true));
  // The base name ends at the first dot and the complete base name at the last one; the suffixes
  // are what follows the last and the first dot. In ".profile" the dot comes first, so both base
  // names are empty. "dir" is an existing folder and has no file name, while "noext" does not
  // exist and is taken as a file.
  struct Case {
    std::string path, file, base, completeBase, suffix, completeSuffix;
  } cases[] = {
      {root_ + "a.tar.gz", "a.tar.gz", "a", "a.tar", "gz", "tar.gz"},
      {root_ + "a.", "a.", "a", "a", "", ""},
      {root_ + ".profile", ".profile", "", "", "profile", "profile"},
      {root_ + "dir\\file.txt", "file.txt", "file", "file", "txt", "txt"},
      {root_ + "noext", "noext", "noext", "noext", "", ""},
      {root_ + "dir", "", "", "", "", ""},
      {root_ + "dir/sub/", "", "", "", "", ""},
      {"", "", "", "", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Path::GetFileName(c.path), c.file) << c.path;
    EXPECT_EQ(Path::GetBaseName(c.path), c.base) << c.path;
    EXPECT_EQ(Path::GetCompleteBaseName(c.path), c.completeBase) << c.path;
    EXPECT_EQ(Path::GetSuffix(c.path), c.suffix) << c.path;
    EXPECT_EQ(Path::GetCompleteSuffix(c.path), c.completeSuffix) << c.path;
  }

  // A final slash does not count as a level of its own: "dir/sub/" and "dir/sub" have the same
  // parent. The root and the empty path have none.
  struct Parent {
    std::string path, parent;
  } parents[] = {
      {"/x/y.txt", "/x/"},
      {root_ + "dir/sub", root_ + "dir/"},
      {root_ + "dir/sub/", root_ + "dir/"},
      {root_ + "dir\\file.txt", root_ + "dir/"},
      {"/x", "/"},
      {"/", ""},
      {"", ""},
  };
  for (const Parent& p : parents) EXPECT_EQ(Path::GetParentPath(p.path), p.parent) << p.path;
}

TEST_F(PathTest, CreateExistDelete) {
  EXPECT_FALSE(Path::Exist(""));
  EXPECT_FALSE(Path::CreatePath(""));
  EXPECT_TRUE(Path::Exist(root_ + "dir\\file.txt"));
  EXPECT_TRUE(Path::Exist(root_ + "dir/sub"));
  EXPECT_FALSE(Path::Exist(root_ + "nothing"));

  EXPECT_TRUE(Path::CreatePath(root_ + "new\\a\\b"));
  EXPECT_TRUE(Path::Exist(root_ + "new/a/b/"));
  // Creating a folder that is already there is a success, so callers need not check first.
  EXPECT_TRUE(Path::CreatePath(root_ + "new/a/b"));
  EXPECT_TRUE(Path::CreatePath(root_ + "dir/file.txt"));     // exists as a file
  EXPECT_FALSE(Path::CreatePath(root_ + "dir/file.txt/x"));  // a file in the way

  EXPECT_TRUE(Path::Delete(root_ + "nothing"));
  // Deletes the folder with the folders inside it.
  EXPECT_TRUE(Path::Delete(root_ + "new"));
  EXPECT_FALSE(Path::Exist(root_ + "new"));
  EXPECT_TRUE(Path::Delete(root_ + "dir/file.txt"));
  EXPECT_FALSE(Path::Exist(root_ + "dir/file.txt"));
}

TEST_F(PathTest, CopyMoveRename) {
  // A destination that does not exist names a folder; the folder must exist
  // when the source is a file.
  EXPECT_FALSE(Path::Copy(root_ + "dir/file.txt", root_ + "other.txt"));
  EXPECT_FALSE(Path::Exist(root_ + "other.txt"));
  EXPECT_TRUE(Path::Copy(root_ + "dir/file.txt", root_ + "dir/sub"));
  EXPECT_EQ(File::ReadAll(root_ + "dir/sub/file.txt"), "hello");
  // The old text is longer than "hello", so a copy that overwrote without truncating would leave a
  // tail behind.
  ASSERT_TRUE(File::Write(root_ + "existing.txt", "old content", true));
  EXPECT_TRUE(Path::Copy(root_ + "dir\\file.txt", root_ + "existing.txt"));
  EXPECT_EQ(File::ReadAll(root_ + "existing.txt"), "hello");

  // Folders are copied with their contents under their own name.
  ASSERT_TRUE(Path::CreatePath(root_ + "target"));
  EXPECT_TRUE(Path::Copy(root_ + "dir", root_ + "target"));
  EXPECT_EQ(File::ReadAll(root_ + "target/dir/sub/inner.bin"), std::string("a\0b\r\n", 5));
  EXPECT_FALSE(Path::Copy(root_ + "nothing", root_ + "target"));

  // The target is an existing folder, so the source goes inside it under its own name, as
  // dir/sub/dir.
  EXPECT_TRUE(Path::Move(root_ + "target/dir", root_ + "dir/sub"));
  EXPECT_FALSE(Path::Exist(root_ + "target/dir"));
  EXPECT_TRUE(Path::Exist(root_ + "dir/sub/dir/file.txt"));

  EXPECT_TRUE(Path::Rename(root_ + "existing.txt", root_ + "renamed.txt"));
  EXPECT_FALSE(Path::Exist(root_ + "existing.txt"));
  ASSERT_TRUE(File::Write(root_ + "second.txt", "second", true));
  EXPECT_TRUE(Path::Rename(root_ + "second.txt", root_ + "renamed.txt"));  // replaces
  EXPECT_EQ(File::ReadAll(root_ + "renamed.txt"), "second");
  EXPECT_FALSE(Path::Rename(root_ + "dir/sub", root_ + "subrenamed"));  // folders are refused
  EXPECT_FALSE(Path::Rename(root_ + "nothing", root_ + "x"));
  // Rename does not create missing folders, whereas File::Write below does.
  EXPECT_FALSE(Path::Rename(root_ + "renamed.txt", root_ + "no/such/folder/x"));
}

TEST_F(PathTest, ReadAndWriteFiles) {
  // 24593 bytes, not a multiple of 8192, so the last block is a partial one. As 31 is odd, i * 31
  // runs through all 256 byte values, NUL included.
  std::string big(3 * 8192 + 17, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31);
  EXPECT_TRUE(File::Write(root_ + "deep\\er\\big.bin", big, true));
  EXPECT_EQ(File::ReadAll(root_ + "deep/er/big.bin"), big);
  // With false as the last argument the text is appended; with true the old content is replaced,
  // and an empty text then empties the file.
  EXPECT_TRUE(File::Write(root_ + "deep/er/big.bin", "tail", false));
  EXPECT_EQ(File::ReadAll(root_ + "deep/er/big.bin"), big + "tail");
  EXPECT_TRUE(File::Write(root_ + "deep/er/big.bin", "", true));
  EXPECT_EQ(File::ReadAll(root_ + "deep/er/big.bin"), "");
  EXPECT_TRUE(File::Write(root_ + "empty.txt", "", false));
  EXPECT_TRUE(Path::Exist(root_ + "empty.txt"));

  // A missing file, a folder and an empty path all read as "", just like an empty file. A caller
  // that must tell them apart has to ask Path::Exist.
  EXPECT_EQ(File::ReadAll(root_ + "nothing"), "");
  EXPECT_EQ(File::ReadAll(root_ + "dir"), "");
  EXPECT_EQ(File::ReadAll(""), "");
  EXPECT_FALSE(File::Write(root_ + "dir/file.txt/x", "x", true));
  EXPECT_FALSE(File::Write(root_ + "dir", "x", true));
  EXPECT_FALSE(File::Write("", "x", true));
}

TEST(PathFolders, WellKnownFolders) {
  const char* xdg = getenv("XDG_DATA_HOME");
  ASSERT_NE(xdg, nullptr) << "the test runs with its own XDG_DATA_HOME";
  EXPECT_EQ(Path::GetAppDataPath(), Path::FormatPath(xdg, true));
  EXPECT_EQ(Path::GetAppDataPath().back(), '/');
  std::string tmp = Path::GetAppTempPath();
  EXPECT_FALSE(tmp.empty());
  EXPECT_EQ(tmp.back(), '/');

  // A null handle stands for the running program, so the name expected next must match that of the
  // test executable.
  std::string self = Path::GetModuleFile(nullptr);
  EXPECT_EQ(Path::GetFileName(self), "ycommon_ypath_test");
  // Any address inside a module names that module.
  std::string lib = Path::GetModuleFile(reinterpret_cast<void*>(&Path::FormatPath));
  EXPECT_EQ(Path::GetFileName(lib), "libycommon.so") << lib;
  // RTLD_NOLOAD gives a handle only if the library is already loaded, so a non-null result
  // confirms that the path found above is the loaded one. The handle still counts as a reference
  // and needs its dlclose.
  void* handle = dlopen(lib.c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(handle, nullptr);
  // GetModuleFile takes a dlopen handle as well as an address inside the module.
  EXPECT_EQ(Path::GetModuleFile(handle), lib);
  dlclose(handle);
}

TEST(StringHelpers, Replace) {
  // Inserted text is not searched again, so replacing "a" by "aa" in "aaa" ends with six letters
  // and does not loop. An empty search text changes nothing.
  struct Case {
    const char *text, *search, *replacement, *out;
  } cases[] = {
      {"aaa", "a", "aa", "aaaaaa"}, {"a.b.c", ".", "::", "a::b::c"}, {"abc", "x", "y", "abc"},
      {"", "a", "b", ""},           {"abab", "ab", "", ""},           {"xaby", "ab", "ab", "xaby"},
      {"abc", "", "z", "abc"},
  };
  for (const Case& c : cases) EXPECT_EQ(Str::Replace(c.text, c.search, c.replacement), c.out) << c.text;
}

TEST(StringHelpers, Split) {
  using V = std::vector<std::string>;
  // An empty text gives no parts at all, but a separator at either end gives an empty part there
  // unless skip is set. An empty separator returns the text whole.
  struct Case {
    const char *text, *sep;
    bool skip;
    V out;
  } cases[] = {
      {"a,,b", ",", false, V{"a", "", "b"}},
      {"a,,b", ",", true, V{"a", "b"}},
      {"", ",", false, V{}},
      {"a,", ",", false, V{"a", ""}},
      {",a", ",", false, V{"", "a"}},
      {",", ",", true, V{}},
      {"a--b--", "--", false, V{"a", "b", ""}},
      {"abc", ";", false, V{"abc"}},
      {"abc", "", false, V{"abc"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Str::Split(c.text, c.sep, c.skip), c.out) << c.text;
}

TEST(StringHelpers, CaseAndTrim) {
  // Only ASCII letters change: the bytes C3 84, a capital A with diaeresis, stay as they are, and
  // so multi-byte characters are not damaged.
  EXPECT_EQ(Str::Tolower("AbC-1\xc3\x84"), "abc-1\xc3\x84");
  EXPECT_EQ(Str::Toupper("aBc-1\xe4\xb8\xad"), "ABC-1\xe4\xb8\xad");
  // A text of nothing but spaces comes back unchanged, so an empty result is no test for blank
  // input. The vertical tab is not trimmed.
  struct Case {
    const char *in, *out;
  } cases[] = {{"   ", "   "}, {"\tx\n", "x"}, {" a b ", "a b"}, {"\r\n\t x", "x"}, {"", ""}, {"x\v", "x\v"}};
  for (const Case& c : cases) EXPECT_EQ(Str::Trim(c.in), c.out) << c.in;
}
