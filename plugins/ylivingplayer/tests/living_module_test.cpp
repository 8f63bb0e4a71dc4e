// The live player module without a host: events for instances that are gone, the log
// function given to the player support library, the URL check and unloading while an
// instance still lives.
#include <gtest/gtest.h>

#include <string>

#include "YaloAudioDevice.h"
#include "ppapicore.h"
#include "sysutil.h"
#include "vazozizoziza.h"
#include "ynetworkcore.h"
#include "ypphelper.h"
#include "ytesting/temp_dir.h"

namespace {

// The plug-in log in a folder of its own (opened once per process).
const ytesting::TempDir& Logs() {
    // Both statics are set up once, on the first call, and in this order, because the setup of
    // `set` takes paths from `dir`. Later calls only return the folder.
    static ytesting::TempDir dir("living-module");
    static bool set = [] {
        const ytesting::TempDir* d = &dir;
        setenv("XDG_DATA_HOME", d->subdir("data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", d->subdir("config").c_str(), 1);
        // The log path here is the same `log` subfolder that Log() reads back. The lambda holds
        // its own copy of the line, so it does not depend on this local.
        std::string line = "shell --yppapi-config-file=" + d->file("none.json") + " --yppapi-root-path=" + d->path() +
                           "/ --yppapi-log-path=" + d->subdir("log") + "/";
        YPPHelper::SetCommandLineSource([line] { return line; });
        YPPHelper::LoadConfig("ylivingplayer_test");
        // The substitute command line is needed only while LoadConfig runs, so it is taken away
        // again before the log is opened.
        YPPHelper::SetCommandLineSource(nullptr);
        YPPHelper::InitLog();
        return true;
    }();
    (void)set;
    return dir;
}

// Tests note the size of this text as a mark and later look only at what follows it, which keeps
// lines of earlier steps and tests out of their checks.
std::string Log() {
    std::string all;
    for (const auto& name : ytesting::listDir(Logs().path() + "/log")) all += ytesting::readFile(Logs().path() + "/log/" + name);
    return all;
}

// Counts matches that don't overlap: "aa" is found once in "aaa". `what` must not be empty, or the
// search would stay at the same position forever.
size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

class LivingModuleTest : public ::testing::Test {
protected:
    // The log has to be set up before a test creates its first Module.
    static void SetUpTestSuite() { Logs(); }
    static void TearDownTestSuite() { getYaloAudioDevice()->release(); }
};

TEST_F(LivingModuleTest, EventsReachOnlyLivingInstances) {
    auto* module = new Module();
    auto* player = static_cast<YALOVazoziZoziza*>(module->CreateInstance(7));
    size_t mark = Log().size();
    // The address of a local int stands for a player the module never created. With the null
    // player below, that makes two unknown senders, hence the two warnings expected.
    int stranger = 0;
    module->OnPlayerStart(&stranger, 5);
    module->OnMicTrace(nullptr, 1, "x");
    std::string log = Log().substr(mark);
    EXPECT_EQ(Count(log, "old version will crash!~_~"), 2u);
    EXPECT_EQ(log.find("YALOVazoziZoziza::"), std::string::npos) << "no instance was called";
    // Shows that the event did get to the module, so the missing instance line above is not just a
    // call that never ran.
    EXPECT_NE(log.find("Module::OnPlayerStart"), std::string::npos);

    mark = Log().size();
    module->OnPlayerStop(player, 0);
    log = Log().substr(mark);
    EXPECT_EQ(Count(log, "old version will crash"), 0u);
    EXPECT_NE(log.find("YALOVazoziZoziza::OnPlayerStop"), std::string::npos);

    delete player;  // stops the player, releases the entry object, leaves the set
    mark = Log().size();
    // `player` dangles here, so the module may only compare it with the instances it knows and
    // must not follow it.
    module->OnPlayerStop(player, 0);
    EXPECT_EQ(Count(Log().substr(mark), "old version will crash!~_~"), 1u);
    delete module;
}

TEST_F(LivingModuleTest, PlayerLogLevelsMapToPluginLevels) {
    // Levels 1 to 4 have a text of their own; 7 and -1 lie outside and are logged as DEBUG with
    // the number in the line. The "abc" suffix differs per case, so a search can't hit another
    // case's line.
    struct Case {
        int level;
        const char* line;
        const char* levelText;
    } cases[] = {{7, "PlayerLog 7 content: abc7", "DEBUG"},   {-1, "PlayerLog -1 content: abc-1", "DEBUG"},
                 {1, "PlayerLog content: abc1", "DEBUG"},     {2, "PlayerLog content: abc2", "DEBUG"},
                 {3, "PlayerLog content: abc3", "WARN"},      {4, "PlayerLog content: abc4", "ERROR"}};
    for (const auto& c : cases) {
        Module::PlayerSDKLog(static_cast<yalo_player::YALO_LOG_LEVEL>(c.level),
                             ("abc" + std::to_string(c.level)).c_str());
        std::string log = Log();
        size_t at = log.find(c.line);
        ASSERT_NE(at, std::string::npos) << c.line;
        // Cuts out the part of the line before the message, where the level and function name must
        // stand. With no newline before the match, it is the log's first line and the cut starts
        // at 0.
        size_t lineStart = log.rfind('\n', at);
        std::string line = log.substr(lineStart == std::string::npos ? 0 : lineStart, at - lineStart);
        EXPECT_NE(line.find(c.levelText), std::string::npos) << line;
        EXPECT_NE(line.find("Module::PlayerSDKLog"), std::string::npos) << line;
    }
}

TEST_F(LivingModuleTest, UrlCheckKeepsOneAnswerAndLogsNoQuery) {
    auto* module = new Module();
    const char* first = module->OnCheckUrl("rtmp://localhost:1935/live/a?token=TOKENONE");
    // Only the host name changes; the player still gets the full query, which is masked in the log
    // alone. The text is compared before the next call, which may replace the one answer kept.
    EXPECT_STREQ(first, "rtmp://127.0.0.1:1935/live/a?token=TOKENONE");
    const char* second = module->OnCheckUrl("http://user:pw@127.0.0.1/b.flv?sign=TOKENTWO");
    EXPECT_STREQ(second, "http://user:pw@127.0.0.1/b.flv?sign=TOKENTWO");
    std::string log = Log();
    EXPECT_EQ(log.find("TOKENONE"), std::string::npos);
    EXPECT_EQ(log.find("TOKENTWO"), std::string::npos);
    EXPECT_EQ(log.find("user:pw"), std::string::npos);
    // The stream key ("a") is masked too.
    EXPECT_NE(log.find("rtmp://localhost:1935/live/***==>rtmp://127.0.0.1:1935/live/***"), std::string::npos);
    delete module;
    // The last path segment is masked, its extension stays, and query and fragment are dropped.
    // Text that isn't a URL comes back unchanged.
    EXPECT_EQ(UrlForLog("rtmp://h:1/app/s?x=1#f"), "rtmp://h:1/app/***");
    EXPECT_EQ(UrlForLog("http://h:1/app/s.flv?x=1#f"), "http://h:1/app/***.flv");
    EXPECT_EQ(UrlForLog("no url"), "no url");
}

TEST_F(LivingModuleTest, UnloadingWithALiveInstanceClearsItsModuleLink) {
    auto* module = new Module();
    auto* player = static_cast<YALOVazoziZoziza*>(module->CreateInstance(9));
    ASSERT_EQ(player->module(), module);
    // Other tests in this process delete modules too, so only the difference from this count means
    // anything.
    const int ended = ynetworkcore::UninitializeCount();
    size_t mark = Log().size();
    delete module;
    EXPECT_NE(Log().substr(mark).find("~Module() buf players is not null"), std::string::npos);
    EXPECT_EQ(player->module(), nullptr);
    EXPECT_EQ(ynetworkcore::UninitializeCount(), ended + 1);
    mark = Log().size();
    // The player outlives its module here, so its destructor has to cope with the cleared link,
    // and logs that it did.
    delete player;
    EXPECT_NE(Log().substr(mark).find("m_module is null"), std::string::npos);
}

TEST_F(LivingModuleTest, FramesCopyTheShowRectangle) {
    auto* module = new Module();
    auto* player = static_cast<YALOVazoziZoziza*>(module->CreateInstance(11));
    const int w = 1280, h = 540;
    std::vector<uint8_t> frame(size_t(w) * h * 4);
    // All four bytes of a pixel hold its index modulo 251. As 1280 % 251 is 25, each row starts 25
    // further on than the one above, so rows differ.
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = uint8_t(i / 4 % 251);
    OnPlayerFrame(frame.data(), w, h);
    EXPECT_EQ(player->copiedFrames(), 1u) << "whole frame";
    player->SetShowRect(0, 0, 960, 540);
    OnPlayerFrame(frame.data(), w, h);
    EXPECT_EQ(player->copiedFrames(), 2u);
    // The left edge at 1300 is beyond the frame width of 1280, so no overlap remains and the
    // counter must stay at 2.
    player->SetShowRect(1300, 0, 10, 10);
    OnPlayerFrame(frame.data(), w, h);
    EXPECT_EQ(player->copiedFrames(), 2u) << "outside the frame: nothing copied";
    // Reaches past the right and bottom edges: 1280 - 1200 leaves 80 columns and 540 - 500 leaves
    // 40 rows.
    player->SetShowRect(1200, 500, 200, 200);
    OnPlayerFrame(frame.data(), w, h);
    EXPECT_EQ(player->copiedFrames(), 3u) << "clipped to 80 x 40";
    delete player;
    OnPlayerFrame(frame.data(), w, h);  // no instance left
    delete module;
}

}  // namespace
