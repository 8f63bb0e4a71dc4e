#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "platform_os/appdata.h"
#include "platform_os/inifile.h"
#include "platform_os/registry.h"

using namespace platform_os;

namespace {

std::string tempFolder() {
    char tmpl[] = "/tmp/appdatatestXXXXXX";
    return mkdtemp(tmpl);
}

mode_t modeOf(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 07777;
}

// Sets or clears environment variables for one test, restoring them after.
class ScopedEnv {
public:
    void set(const char* name, const char* value) {
        const char* was = std::getenv(name);
        saved_.push_back({name, was ? std::optional<std::string>(was) : std::nullopt});
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }
    ~ScopedEnv() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second) setenv(it->first.c_str(), it->second->c_str(), 1);
            else unsetenv(it->first.c_str());
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Under the usual umask 022 the settings' folders are 0700 and the files
// 0600, also a settings file that was readable by all before; a link or
// another user's file is never opened as a private file.
TEST(AppData, FoldersAndFilesArePrivateWhateverTheUmask) {
    const std::string root = tempFolder();
    ScopedEnv env;
    env.set("XDG_DATA_HOME", (root + "/data").c_str());
    env.set("XDG_CONFIG_HOME", (root + "/config").c_str());
    const mode_t mask = umask(022);
    const std::string ini = localAppDataDir() + "/YALOLiveStreamStu/config.ini";
    ASSERT_TRUE(iniWriteString(ini, "config", "rtc_info_key", "K"));
    EXPECT_EQ(modeOf(root + "/data"), 0700u);
    EXPECT_EQ(modeOf(root + "/data/YALOLiveStreamStu"), 0700u);
    EXPECT_EQ(modeOf(ini), 0600u);
    ASSERT_EQ(chmod(ini.c_str(), 0644), 0);
    ASSERT_TRUE(iniWriteString(ini, "config", "log_key", "L"));
    EXPECT_EQ(modeOf(ini), 0600u) << "a settings file readable by all before";
    {
        auto key = RegKey::open(RegHive::CurrentUser, "Software\\Yalo", true);
        ASSERT_TRUE(key);
        ASSERT_TRUE(key->setString("Path", "p"));
    }
    const std::string hive = registryHiveFile(RegHive::CurrentUser);
    EXPECT_EQ(modeOf(root + "/config/registry"), 0700u);
    EXPECT_EQ(modeOf(hive), 0600u);

    const std::string logs = root + "/logs/a/b";
    ASSERT_TRUE(makePrivateDirs(logs));
    EXPECT_EQ(modeOf(root + "/logs"), 0700u);
    EXPECT_EQ(modeOf(logs), 0700u);
    const int fd = openPrivateFile(logs + "/x.log", O_WRONLY | O_CREAT | O_APPEND);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(modeOf(logs + "/x.log"), 0600u);
    ASSERT_TRUE(writePrivateFile(logs + "/y.txt", "y"));
    EXPECT_EQ(modeOf(logs + "/y.txt"), 0600u);
    std::FILE* f = openPrivateStream(logs + "/z.log", "w+");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_EQ(modeOf(logs + "/z.log"), 0600u);

    // A link planted in a file's place, another user's file, a FIFO.
    ASSERT_EQ(symlink((logs + "/y.txt").c_str(), (logs + "/link.log").c_str()), 0);
    errno = 0;
    EXPECT_EQ(openPrivateFile(logs + "/link.log", O_WRONLY | O_CREAT | O_APPEND), -1);
    EXPECT_EQ(errno, ELOOP);
    EXPECT_FALSE(writePrivateFile(logs + "/link.log", "over"));
    std::ifstream kept(logs + "/y.txt");
    std::string text;
    std::getline(kept, text);
    EXPECT_EQ(text, "y");
    ASSERT_EQ(mkfifo((logs + "/fifo.log").c_str(), 0600), 0);
    EXPECT_EQ(openPrivateFile(logs + "/fifo.log", O_WRONLY | O_CREAT | O_APPEND), -1);
    if (geteuid() == 0) {
        std::ofstream(logs + "/other.log") << "x";
        ASSERT_EQ(chown((logs + "/other.log").c_str(), 65534, 65534), 0);
        errno = 0;
        EXPECT_EQ(openPrivateFile(logs + "/other.log", O_WRONLY | O_APPEND), -1);
        EXPECT_EQ(errno, EPERM);
    }
    // A folder kept to itself: brought to 0700, refused when it is a link.
    ASSERT_EQ(mkdir((root + "/own").c_str(), 0755), 0);
    EXPECT_TRUE(makePrivateDirs(root + "/own", true));
    EXPECT_EQ(modeOf(root + "/own"), 0700u);
    ASSERT_EQ(symlink("/tmp", (root + "/ownlink").c_str()), 0);
    EXPECT_FALSE(makePrivateDirs(root + "/ownlink", true));
    umask(mask);
    std::system(("rm -rf '" + root + "'").c_str());
}

// Without HOME and XDG_* the folders are in the home the password database
// names, never in a folder of the shared temporary folder; a relative XDG_*
// is no folder.
TEST(AppData, WithoutHomeTheHomeComesFromThePasswordDatabase) {
    struct passwd* pw = getpwuid(geteuid());
    ASSERT_NE(pw, nullptr);
    const std::string home = pw->pw_dir;
    ScopedEnv env;
    env.set("HOME", nullptr);
    env.set("XDG_DATA_HOME", nullptr);
    env.set("XDG_CONFIG_HOME", nullptr);
    EXPECT_EQ(homeDir(), home);
    EXPECT_EQ(localAppDataDir(), home + "/.local/share");
    EXPECT_EQ(roamingAppDataDir(), home + "/.config");
    env.set("HOME", "relative/home");
    env.set("XDG_DATA_HOME", "data");
    EXPECT_EQ(localAppDataDir(), home + "/.local/share");
    EXPECT_NE(localAppDataDir().rfind("/tmp/.local", 0), 0u);
}

}  // namespace
