#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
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

TEST(BuildStamp, FormatsCompilerDateAndTime) {
    EXPECT_EQ("SDK_build time : 20201103_091502", buildStampText("Nov  3 2020", "09:15:02"));
    EXPECT_EQ("SDK_build time : 20261217_235959", buildStampText("Dec 17 2026", "23:59:59"));
    EXPECT_EQ("", buildStampText("Foo  3 2020", "09:15:02"));
    EXPECT_EQ("", buildStampText(nullptr, "09:15:02"));
}
