// Zipped logs and purged recordings on a temporary tree; archives are checked
// with the unzip program.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>

#include "media_utils.h"
#include "shell_run.h"

namespace {


bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

void writeFile(const std::string& path, const std::string& text, time_t mtime = 0) {
    std::ofstream(path, std::ios::binary) << text;
    if (mtime) {
        utimbuf t{mtime, mtime};
        utime(path.c_str(), &t);
    }
}

struct TempTree {
    std::string root;
    TempTree() {
        char tmpl[] = "/tmp/mcutilXXXXXX";
        root = mkdtemp(tmpl);
    }
    ~TempTree() { std::system(("rm -rf " + root).c_str()); }
};

}  // namespace

TEST(ZipFiles, PacksDeflatedEntriesAndDeletesSourcesAfterClosing) {
    int status = 0;
    run("unzip -v", &status);
    ASSERT_EQ(0, status) << "the unzip program is needed (scripts/install-deps.sh)";
    TempTree t;
    std::string big(300000, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 23);
    writeFile(t.root + "/a_log.txt", big);
    writeFile(t.root + "/b_log.txt", "second\n");
    std::vector<std::string> files = {t.root + "/a_log.txt", t.root + "/b_log.txt", t.root + "/missing.txt"};
    ASSERT_TRUE(Utils::zipFiles(files, t.root, "logs"));
    const std::string zip = t.root + "/logs.zip";
    std::string out = run("unzip -t '" + zip + "'", &status);
    // Entry names carry the leading backslash; unzip only warns about it (1).
    EXPECT_TRUE(status == 0 || status == 1) << out;
    EXPECT_NE(std::string::npos, out.find("No errors detected")) << out;
    std::string list = run("unzip -Z1 '" + zip + "'", &status);
    EXPECT_EQ("\\a_log.txt\n\\b_log.txt\n", list);
    std::string content = run("unzip -p '" + zip + "' '\\\\a_log.txt'", &status);
    EXPECT_TRUE(content == big) << content.size();
    std::string verbose = run("unzip -v '" + zip + "'", &status);
    EXPECT_NE(std::string::npos, verbose.find("Defl:S")) << verbose;  // level 1: super-fast
    EXPECT_FALSE(exists(t.root + "/a_log.txt"));
    EXPECT_FALSE(exists(t.root + "/b_log.txt"));
    EXPECT_FALSE(Utils::zipFiles({}, t.root, "empty"));
}

TEST(ZipFiles, SourcesStayWhenTheArchiveCannotBeWritten) {
    TempTree t;
    writeFile(t.root + "/c_log.txt", "keep me");
    EXPECT_FALSE(Utils::zipFiles({t.root + "/c_log.txt"}, t.root + "/no/such/folder", "x"));
    EXPECT_TRUE(exists(t.root + "/c_log.txt"));
    // The archive opens but the device is full: writing fails, sources stay.
    if (exists("/dev/full")) {
        ASSERT_EQ(0, symlink("/dev/full", (t.root + "/full.zip").c_str()));
        EXPECT_FALSE(Utils::zipFiles({t.root + "/c_log.txt"}, t.root, "full"));
        EXPECT_TRUE(exists(t.root + "/c_log.txt"));
    }
    // Windows-style separators from callers are accepted.
    std::string windowsStyle = t.root + "\\c_log.txt";
    ASSERT_TRUE(Utils::zipFiles({windowsStyle}, t.root, "w"));
    int status = 0;
    EXPECT_EQ("\\c_log.txt\n", run("unzip -Z1 '" + t.root + "/w.zip'", &status));
}

TEST(CreateFolder, MakesMissingParentsAndLeavesWhatExists) {
    TempTree t;
    const std::string deep = t.root + "/data/yalo/record/";
    Utils::createFolderIfMissing(deep);
    struct stat st;
    ASSERT_EQ(0, stat(deep.c_str(), &st));
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    writeFile(deep + "kept.flv", "x");
    Utils::createFolderIfMissing(t.root + "/data/yalo/record");
    EXPECT_TRUE(exists(deep + "kept.flv"));
}

TEST(RecordPurge, DeletesOldRecordingsWithoutLeavingTheFolder) {
    TempTree t;
    const time_t now = std::time(nullptr);
    const time_t old = now - 8 * 86400;
    std::string rec = t.root + "/rec";
    std::string outside = t.root + "/outside";
    mkdir(rec.c_str(), 0755);
    mkdir((rec + "/sub").c_str(), 0755);
    mkdir(outside.c_str(), 0755);
    writeFile(rec + "/old.flv", "x", old);
    writeFile(rec + "/new.flv", "x", now - 3600);
    writeFile(rec + "/sub/old2.flv", "x", old);
    writeFile(rec + "/keep.flv.txt", "x", old);
    writeFile(outside + "/victim.flv", "x", old);
    ASSERT_EQ(0, symlink(outside.c_str(), (rec + "/link").c_str()));
    ASSERT_EQ(0, symlink((outside + "/victim.flv").c_str(), (rec + "/victim_link.flv").c_str()));
    std::vector<std::string> ignored;
    Utils::deleteOldRecordFiles(ignored, rec, ".flv", true, 7, static_cast<int64_t>(now));
    EXPECT_FALSE(exists(rec + "/old.flv"));
    EXPECT_FALSE(exists(rec + "/sub/old2.flv"));
    EXPECT_TRUE(exists(rec + "/new.flv"));
    EXPECT_TRUE(exists(rec + "/keep.flv.txt"));
    EXPECT_TRUE(exists(outside + "/victim.flv"));
    EXPECT_TRUE(ignored.empty());

    // Other extensions: listed without delete mode, deleted regardless of age.
    writeFile(rec + "/a.txt", "x", now);
    writeFile(rec + "/sub/b.txt", "x", now);
    writeFile(outside + "/c.txt", "x", now);
    std::vector<std::string> listed;
    Utils::deleteOldRecordFiles(listed, rec + "\\", ".txt", false, 7, static_cast<int64_t>(now));
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ((std::vector<std::string>{rec + "/a.txt", rec + "/keep.flv.txt", rec + "/sub/b.txt"}), listed);
    Utils::deleteOldRecordFiles(ignored, rec, ".txt", true, 7, static_cast<int64_t>(now));
    EXPECT_FALSE(exists(rec + "/a.txt"));
    EXPECT_FALSE(exists(rec + "/sub/b.txt"));
    EXPECT_TRUE(exists(outside + "/c.txt"));
}
