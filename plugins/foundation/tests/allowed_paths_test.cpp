// The folders page-supplied paths must lie in: the default list, a list from ppapi.json,
// and the check against "..", "\" separators and symbolic links.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "sysutil.h"
#include "ycommon/yconfig.h"
#include "ypphelper.h"
#include "ytesting/temp_dir.h"

// The plug-in API classes linked in with the foundation ask the plug-in library for its
// module; this test program has none.
namespace pp {
class Module;
Module* CreateModule() { return nullptr; }
}  // namespace pp

namespace {

class AllowedPathsTest : public ::testing::Test {
protected:
    void load(const std::string& configText) {
        std::string config = dir.write("ppapi.json", configText);
        std::string line = "shell --yppapi-config-file=" + config + " --yppapi-root-path=" + root + "/";
        YPPHelper::SetCommandLineSource([line] { return line; });
        YPPHelper::LoadConfig("ypp_paths_test");
        YPPHelper::SetCommandLineSource(nullptr);
    }
    ytesting::TempDir dir{"allowed-paths"};
    std::string root = dir.subdir("root");
};

TEST_F(AllowedPathsTest, DefaultListIsTheRootAndTheProductTemporaryFolder) {
    load("{}");
    std::string temp = SysUtil::WideToUtf8(SysUtil::GetProductTempDirectory());
    auto folders = YPPHelper::AllowedFolders();
    ASSERT_EQ(folders.size(), 2u);
    EXPECT_EQ(folders[0], YPPHelper::ResolvePath(root));
    EXPECT_EQ(folders[1], YPPHelper::ResolvePath(temp));
    EXPECT_TRUE(YPPHelper::IsPathAllowed(root + "/lesson/config.json"));
    EXPECT_TRUE(YPPHelper::IsPathAllowed(temp + "x.json"));
    EXPECT_FALSE(YPPHelper::IsPathAllowed(dir.file("elsewhere.json")));
}

TEST_F(AllowedPathsTest, ConfiguredListReplacesTheDefault) {
    std::string a = dir.subdir("lessons"), b = dir.subdir("cache");
    load("{\"yppapi-allowed-paths\":[\"" + a + "\",\"" + b + "/\"]}");
    EXPECT_EQ(YPPHelper::AllowedFolders(),
              (std::vector<std::string>{YPPHelper::ResolvePath(a), YPPHelper::ResolvePath(b)}));
    EXPECT_TRUE(YPPHelper::IsPathAllowed(a + "/x.json"));
    EXPECT_TRUE(YPPHelper::IsPathAllowed(b + "/y/z.MYD"));
    EXPECT_FALSE(YPPHelper::IsPathAllowed(root + "/x.json")) << "the root is no longer listed";
    load("{\"yppapi-allowed-paths\":[]}");
    EXPECT_FALSE(YPPHelper::IsPathAllowed(root + "/x.json")) << "an empty list allows nothing";
}

TEST_F(AllowedPathsTest, CheckTable) {
    std::string allowed = dir.subdir("allowed");
    std::string outside = dir.subdir("outside");
    dir.write("outside/secret.txt", "x");
    dir.write("allowed/in.txt", "x");
    ASSERT_EQ(symlink(outside.c_str(), (allowed + "/leak").c_str()), 0);
    ASSERT_EQ(symlink((outside + "/secret.txt").c_str(), (allowed + "/file-link").c_str()), 0);
    ASSERT_EQ(symlink((allowed + "/in.txt").c_str(), (outside + "/back-in").c_str()), 0);
    ASSERT_EQ(symlink("../outside", (allowed + "/relative-leak").c_str()), 0);
    dir.subdir("allowed-more");
    load("{\"yppapi-allowed-paths\":[\"" + allowed + "\"]}");

    std::string winAllowed = allowed;
    for (char& c : winAllowed)
        if (c == '/') c = '\\';
    struct Case {
        std::string path;
        bool ok;
    } cases[] = {
        {allowed + "/in.txt", true},
        {allowed + "/not-yet/created.json", true},
        {allowed, true},
        {allowed + "/", true},
        {allowed + "/./sub/../in.txt", true},
        {winAllowed + "\\in.txt", true},
        {outside + "/secret.txt", false},
        {allowed + "/../outside/secret.txt", false},
        {allowed + "\\..\\outside\\secret.txt", false},
        {allowed + "/sub/../../outside/secret.txt", false},
        {allowed + "/leak/secret.txt", false},
        {allowed + "/file-link", false},
        {allowed + "/relative-leak/secret.txt", false},
        {outside + "/back-in", true},
        {dir.path() + "/allowed-more/x.json", false},
        {allowed + "-more/x.json", false},
        {"", false},
        {"/", false},
        {"relative/in.txt", false},
    };
    for (const auto& c : cases) EXPECT_EQ(YPPHelper::IsPathAllowed(c.path), c.ok) << "'" << c.path << "'";

    // A relative path is taken from the working folder.
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(allowed.c_str()), 0);
    EXPECT_TRUE(YPPHelper::IsPathAllowed("in.txt"));
    EXPECT_FALSE(YPPHelper::IsPathAllowed("../outside/secret.txt"));
    ASSERT_EQ(chdir(cwd), 0);
}

}  // namespace
