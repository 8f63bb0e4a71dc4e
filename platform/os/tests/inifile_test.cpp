#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "platform_os/build_stamp.h"
#include "platform_os/inifile.h"

using namespace platform_os;

namespace {

std::string tempFolder() {
    char tmpl[] = "/tmp/initestXXXXXX";
    return mkdtemp(tmpl);
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

TEST(IniFile, ReadsLikeTheProfileFunctions) {
    std::string dir = tempFolder();
    std::string path = dir + "/config.ini";
    std::ofstream(path) << "\xEF\xBB\xBF[other]\r\nuseNewApm=false\r\n[SDK]\r\n UseNewApm = true \r\n"
                           "quoted=\"a b\"\r\nempty=\r\nnoequals\r\n";
    struct Case {
        const char* section;
        const char* key;
        const char* expected;
    } cases[] = {
        {"sdk", "useNewApm", "true"},  // names match without regard to case, blanks trimmed
        {"sdk", "quoted", "a b"},
        {"sdk", "empty", ""},
        {"sdk", "missing", "dflt"},
        {"nosection", "useNewApm", "dflt"},
        {"other", "useNewApm", "false"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, iniReadString(path, c.section, c.key, "dflt")) << c.section << "/" << c.key;
    }
    EXPECT_EQ("dflt", iniReadString(dir + "/absent.ini", "sdk", "x", "dflt"));
    std::system(("rm -rf " + dir).c_str());
}

TEST(IniFile, BufferReadCutsAtCapacityMinusOneCharacter) {
    std::string dir = tempFolder();
    std::string path = dir + "/config.ini";
    std::string longValue(300, 'v');
    std::string wide;
    for (int i = 0; i < 300; ++i) wide += "\xE4\xB8\xAD";  // one CJK character, 3 bytes
    std::ofstream(path) << "[sdk]\nlong=" << longValue << "\nwide=" << wide << "\n";
    char buf[256 * 4];
    EXPECT_EQ(255u, iniReadToBuffer(path, "sdk", "long", "", buf, 256));
    EXPECT_EQ(std::string(255, 'v'), buf);
    // The cut counts characters, not bytes.
    EXPECT_TRUE(cutToChars(iniReadString(path, "sdk", "wide"), 255) == wide.substr(0, 255 * 3));
    EXPECT_EQ(300u, iniReadToBuffer(path, "sdk", "wide", "", buf, sizeof buf));
    // A byte capacity smaller than the text never splits a character.
    EXPECT_EQ(3u, iniReadToBuffer(path, "sdk", "wide", "", buf, 10));
    EXPECT_EQ(wide.substr(0, 9), buf);
    EXPECT_EQ(0u, iniReadToBuffer(path, "sdk", "absent", "", buf, 256));
    EXPECT_EQ(std::string(), buf);
    std::system(("rm -rf " + dir).c_str());
}

TEST(IniFile, WriteCreatesFileAndSectionAndKeepsOtherLines) {
    std::string dir = tempFolder();
    std::string path = dir + "/sub/config.ini";
    ASSERT_TRUE(iniWriteString(path, "sdk", "roomId", "r1"));
    ASSERT_TRUE(iniWriteString(path, "sdk", "uid", "u1"));
    ASSERT_TRUE(iniWriteString(path, "hw", "h264", "1"));
    ASSERT_TRUE(iniWriteString(path, "SDK", "ROOMID", "r2"));
    EXPECT_EQ("r2", iniReadString(path, "sdk", "roomId"));
    EXPECT_EQ("u1", iniReadString(path, "sdk", "uid"));
    EXPECT_EQ("1", iniReadString(path, "hw", "h264"));
    EXPECT_EQ("[sdk]\r\nroomId=r2\r\nuid=u1\r\n[hw]\r\nh264=1\r\n", slurp(path));
    EXPECT_FALSE(iniWriteString(path, "", "k", "v"));
    EXPECT_FALSE(iniWriteString("/proc/nope/config.ini", "sdk", "k", "v"));
    std::system(("rm -rf " + dir).c_str());
}

// A file written by a tool that put its own mark in front of the one already
// there: the decoder probe's verdict and every other value survive the write,
// and the file keeps beginning as it did.
TEST(IniFile, WriteKeepsTheByteOrderMarksAFileBeginsWith) {
    std::string dir = tempFolder();
    std::string path = dir + "/config.ini";
    const std::string marks = "\xEF\xBB\xBF\xEF\xBB\xBF";
    std::ofstream(path, std::ios::binary) << marks << "[hw]\r\nh264=1\r\nh265=\r\n[sdk]\r\nroomId=r1\r\n";
    EXPECT_EQ("1", iniReadString(path, "hw", "h264"));
    ASSERT_TRUE(iniWriteString(path, "hw", "h265", "0"));
    EXPECT_EQ("0", iniReadString(path, "hw", "h265"));
    EXPECT_EQ("1", iniReadString(path, "hw", "h264"));
    EXPECT_EQ("r1", iniReadString(path, "sdk", "roomId"));
    EXPECT_EQ(marks + "[hw]\r\nh264=1\r\nh265=0\r\n[sdk]\r\nroomId=r1\r\n", slurp(path));
    ASSERT_TRUE(iniWriteString(path, "sdk", "uid", "u1"));
    EXPECT_EQ(marks + "[hw]", slurp(path).substr(0, marks.size() + 4));
    std::system(("rm -rf " + dir).c_str());
}

// Two processes writing different keys of one file at the same time: every
// write reports success and every key written is in the file at the end.
TEST(IniFile, ConcurrentWritersInTwoProcessesLoseNoWrite) {
    std::string dir = tempFolder();
    std::string path = dir + "/config.ini";
    const int kWrites = 2000;
    pid_t writers[2];
    for (int w = 0; w < 2; ++w) {
        writers[w] = fork();
        ASSERT_GE(writers[w], 0);
        if (writers[w] == 0) {
            int failed = 0;
            for (int i = 0; i < kWrites; ++i)
                if (!iniWriteString(path, "w" + std::to_string(w), "k" + std::to_string(i), std::to_string(i))) ++failed;
            _exit(failed > 250 ? 250 : failed);
        }
    }
    for (pid_t pid : writers) {
        int status = 0;
        ASSERT_EQ(pid, waitpid(pid, &status, 0));
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(0, WEXITSTATUS(status)) << "writes that failed in one writer";
    }
    // One pass over the file (a look-up per key would read it 4,000 times).
    std::set<std::string> found;
    std::istringstream lines(slurp(path));
    std::string line, section;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line[0] == '[')
            section = line;
        else
            found.insert(section + line);
    }
    int lost = 0;
    for (int w = 0; w < 2; ++w)
        for (int i = 0; i < kWrites; ++i)
            lost += !found.count("[w" + std::to_string(w) + "]k" + std::to_string(i) + "=" + std::to_string(i));
    EXPECT_EQ(0, lost) << "writes reported done but missing from the file";
    std::string leftovers = dir + ".left";
    std::system(("ls " + dir + " | grep -v '^config.ini$' > " + leftovers).c_str());
    EXPECT_EQ("", slurp(leftovers)) << "temporary files left behind";
    std::system(("rm -rf " + dir + " " + leftovers).c_str());
}

// Another process holding the folder's lock: a write waits no longer than
// its bound, fails with one line on standard error and leaves the file as it
// was; once the lock is let go of, the next write goes through. The lock file
// is this user's alone.
TEST(IniFile, WriteFailsWithinItsBoundWhileAnotherProcessHoldsTheLock) {
    std::string dir = tempFolder();
    std::string path = dir + "/config.ini";
    ASSERT_TRUE(iniWriteString(path, "hw", "h264", "1"));
    const std::string lockPath = dir + "/" + kIniLockFileName;
    struct stat st {};
    ASSERT_EQ(0, ::stat(lockPath.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 07777);

    int ready[2], release[2];
    ASSERT_EQ(0, pipe(ready));
    ASSERT_EQ(0, pipe(release));
    pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        int fd = ::open(lockPath.c_str(), O_RDWR);
        char c = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
        (void)!::write(ready[1], &c, 1);
        (void)!::read(release[0], &c, 1);
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(1, read(ready[0], &c, 1));
    ASSERT_EQ('y', c);

    const auto wait = std::chrono::milliseconds(300);
    const auto before = setIniLockWait(wait);
    EXPECT_EQ(kIniLockWaitDefault, before);
    testing::internal::CaptureStderr();
    const auto t0 = std::chrono::steady_clock::now();
    const bool written = iniWriteString(path, "hw", "h265", "0");
    const auto took = std::chrono::steady_clock::now() - t0;
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(written);
    EXPECT_GE(took, wait);
    EXPECT_LT(took, wait + std::chrono::seconds(1));
    EXPECT_EQ(1, std::count(log.begin(), log.end(), '\n')) << log;
    EXPECT_NE(std::string::npos, log.find(path + " not written")) << log;
    EXPECT_EQ("[hw]\r\nh264=1\r\n", slurp(path));

    ASSERT_EQ(1, write(release[1], "x", 1));
    int status = 0;
    ASSERT_EQ(holder, waitpid(holder, &status, 0));
    EXPECT_TRUE(iniWriteString(path, "hw", "h265", "0"));
    EXPECT_EQ("0", iniReadString(path, "hw", "h265"));
    setIniLockWait(before);
    for (int fd : {ready[0], ready[1], release[0], release[1]}) close(fd);
    std::system(("rm -rf " + dir).c_str());
}

// Only a plain file of this user's own is taken as the lock: a link put in its
// place (to a file elsewhere) fails the write at once, and the file it names
// is left alone; a lock file others may read is made this user's alone.
TEST(IniFile, LockFileIsAPlainFileOfThisUserOnly) {
    std::string dir = tempFolder();
    std::string path = dir + "/config.ini";
    const std::string lockPath = dir + "/" + kIniLockFileName;
    const std::string elsewhere = dir + ".target";
    { std::ofstream(elsewhere) << "keep"; }
    ::chmod(elsewhere.c_str(), 0644);
    ASSERT_EQ(0, ::symlink(elsewhere.c_str(), lockPath.c_str()));
    testing::internal::CaptureStderr();
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(iniWriteString(path, "hw", "h264", "1"));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500));
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find(lockPath));
    struct stat st {};
    ASSERT_EQ(0, ::stat(elsewhere.c_str(), &st));
    EXPECT_EQ(0644u, st.st_mode & 07777);
    EXPECT_EQ("keep", slurp(elsewhere));

    ASSERT_EQ(0, ::unlink(lockPath.c_str()));
    { std::ofstream(lockPath) << ""; }
    ASSERT_EQ(0, ::chmod(lockPath.c_str(), 0666));
    EXPECT_TRUE(iniWriteString(path, "hw", "h264", "1"));
    ASSERT_EQ(0, ::stat(lockPath.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 07777);

    // Needs root to be a second user: that user can neither open the lock
    // (so never hold it), nor have a lock file of its own taken.
    if (geteuid() == 0) {
        const uid_t other = 65534;
        ASSERT_EQ(0, ::chmod(dir.c_str(), 0755));  // as the folders of the ini files are made
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (setresgid(other, other, other) != 0 || setresuid(other, other, other) != 0) _exit(2);
            _exit(::open(lockPath.c_str(), O_RDONLY) < 0 && errno == EACCES ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(child, waitpid(child, &status, 0));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "another user opened the lock file";
        ASSERT_EQ(0, ::chown(lockPath.c_str(), other, other));
        testing::internal::CaptureStderr();
        EXPECT_FALSE(iniWriteString(path, "hw", "h264", "2"));
        EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find("not a file of this user"));
        EXPECT_EQ("1", iniReadString(path, "hw", "h264"));
    }
    std::system(("rm -rf " + dir + " " + elsewhere).c_str());
}

TEST(BuildStamp, FormatsCompilerDateAndTime) {
    EXPECT_EQ("SDK_build time : 20201103_091502", buildStampText("Nov  3 2020", "09:15:02"));
    EXPECT_EQ("SDK_build time : 20261217_235959", buildStampText("Dec 17 2026", "23:59:59"));
    EXPECT_EQ("", buildStampText("Foo  3 2020", "09:15:02"));
    EXPECT_EQ("", buildStampText(nullptr, "09:15:02"));
}
