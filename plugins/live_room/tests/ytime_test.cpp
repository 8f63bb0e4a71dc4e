// The call timer: strictly longer than the threshold is logged, on every way out of the scope.
#include <dirent.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ypepper/pp.h"
#include "ypphelper.h"
#include "ytime.h"

namespace {

int64_t g_now = 0;

std::vector<std::string> LogLines() {
    std::string folder = YPPHelper::GetGlobalText("root-path") + "log/";
    std::vector<std::string> lines;
    DIR* d = opendir(folder.c_str());
    if (!d) return lines;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name.rfind("ytime_test_" + std::to_string(getpid()) + "_", 0) != 0) continue;
        std::ifstream in(folder + name);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
    }
    closedir(d);
    return lines;
}

size_t Count(const std::vector<std::string>& lines, const std::string& part) {
    size_t n = 0;
    for (const auto& l : lines) n += l.find(part) != std::string::npos;
    return n;
}

class YTimeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        YPPHelper::LoadConfig("ytime_test");
        YPPHelper::InitLog();
        YTime::SetClock([] { return g_now; });
    }
    static void TearDownTestSuite() { YTime::SetClock(nullptr); }
    // A scope named name that the clock says lasted us microseconds.
    static void Scope(const std::string& name, int64_t us, int threshold = 10) {
        g_now = 1000000;
        YTime t(nullptr, name, threshold);
        g_now += us;
    }
};

TEST_F(YTimeTest, LogsOnlyMeasurementsAboveTheThreshold) {
    Scope("Cut::tenMs", 10000);
    Scope("Cut::tenPointNine", 10900);
    Scope("Cut::eleven", 11000);
    Scope("", 500000);                 // no name: nothing, however long
    Scope("Cut::clockBack", -50000);   // the wall clock set back: negative, never logged
    auto lines = LogLines();
    EXPECT_EQ(Count(lines, "Cut::tenMs"), 0u);
    EXPECT_EQ(Count(lines, "Cut::tenPointNine"), 0u);
    EXPECT_EQ(Count(lines, "Cut::clockBack"), 0u);
    ASSERT_EQ(Count(lines, "Cut::eleven use time 11ms"), 1u);
    for (const auto& l : lines)
        if (l.find("Cut::eleven") != std::string::npos) {
            EXPECT_NE(l.find(" WARN["), std::string::npos) << l;
            EXPECT_NE(l.find("YTime::record"), std::string::npos) << l;
        }
}

TEST_F(YTimeTest, MeasuresScopesLeftByExceptionsAndTellsNestedTimersApart) {
    g_now = 0;
    try {
        YTime t(nullptr, "Cut::throws", 10);
        g_now = 25000;
        throw std::runtime_error("out");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(Count(LogLines(), "Cut::throws use time 25ms"), 1u);

    YTime outer(nullptr, "", 10);
    YTime inner(nullptr, "", 10);
    EXPECT_NE(outer.id(), inner.id());
    EXPECT_EQ(outer.id(), YPPHelper::Int64ToString(reinterpret_cast<intptr_t>(&outer)));
}

}  // namespace

// The plug-in API layer asks every program that links it for a module; this one has none.
namespace pp {
Module* CreateModule() { return nullptr; }
}  // namespace pp
