// The recorded signal data reader: loading the index and map files, reading records from
// the page data files, forged offsets and lengths, and the folders lesson files may lie in.
#include <gtest/gtest.h>

#include <unistd.h>

#include "playback_fixture.h"
#include "yppplayback_signal.h"

using namespace playback_test;

// The plug-in API classes linked in with the foundation ask the plug-in library for its
// module; this test program has none.
namespace pp {
class Module;
Module* CreateModule() { return nullptr; }
}  // namespace pp

namespace {

// Members are built in the order declared, so dir must come before root and root before
// foundation. Each reader is given the address of owner; the tests keep readers in local
// variables, which are gone before owner is.
class SignalReaderTest : public ::testing::Test {
protected:
    // Nothing is loaded yet: the caller runs init() itself, so that it can check both the result
    // and what a failed load leaves behind.
    std::unique_ptr<YPPPlaybackSignal> Reader(const std::string& configPath) {
        std::string text = ytesting::readFile(configPath);
        return std::make_unique<YPPPlaybackSignal>(YPPHelper::ParseJson(text), nullptr, &owner);
    }
    std::unique_ptr<YPPPlaybackSignal> Reader(const json& config) {
        return std::make_unique<YPPPlaybackSignal>(YPPHelper::ParseJson(config.dump()), nullptr, &owner);
    }
    ytesting::TempDir dir{"signal-reader"};
    std::string root = dir.subdir("root");
    Foundation foundation{root};
    Listener owner{7};
    ytesting::TempDir lessons{"signal-lessons"};  // for lessons written outside the root
};

TEST_F(SignalReaderTest, LoadsIndexAndMapWithTheirOddLines) {
    // The first 64 characters are the ten of "9,p1,0,1,1" and 54 of the 80 x, so the tail can
    // reach the log only if the cut fails.
    std::string longBad = "9,p1,0,1,1" + std::string(80, 'x') + "TAIL_NOT_LOGGED";
    std::string index = "packId,pageId,offset,length,ts,sigNo\n"  // header: skipped
                        "1,p1,0,2,100,11\n"
                        "2,p1,6,2,200,12\r\n"  // sigNo reads "12\r": 0
                        + longBad + "\n"        // five fields
                        "2,p2,0,2,250,13\n"     // same pack id: the later line wins
                        "3,p1,12,2,300,14\n"
                        "\n";
    // A map line gives the time first and the pack id second, and its time replaces the ts of the
    // index: pack 1 goes from 100 to 1000, while pack 3 keeps 300 because its line does not read
    // as 3.
    std::string map = "1000,1\n"
                      "2000,3\r\n"   // pack id "3\r" reads as 0: no entry
                      "3000,77\n"    // unknown pack: nothing
                      "1,2,3\n"      // three fields: logged, skipped
                      "2500,2,\n";   // a final comma makes no empty field: pack 2 gets 2500
    Lesson l = Lesson::Write(dir, "root/lessonA", {}, map, index);
    auto reader = Reader(l.config);
    ASSERT_TRUE(reader->init());
    const auto& packs = reader->packs();
    ASSERT_EQ(packs.size(), 3u);
    EXPECT_EQ(packs.at(1).ts, 1000);
    EXPECT_EQ(packs.at(1).sigNo, 11);
    EXPECT_EQ(packs.at(2).pageId, "p2");
    EXPECT_EQ(packs.at(2).ts, 2500);
    EXPECT_EQ(packs.at(2).sigNo, 13);
    EXPECT_EQ(packs.at(3).ts, 300);
    // A later line that moves a pack does not correct the page lists: pack 2 stays under p1
    // although its entry now says p2.
    EXPECT_EQ(reader->pages().at("p1"), (std::vector<int64_t>{1, 2, 3}));
    EXPECT_EQ(reader->pages().at("p2"), (std::vector<int64_t>{2}));

    std::string log = foundation.Log();
    EXPECT_NE(log.find("Signal Index Feild Error, Error Signal: " + longBad.substr(0, 64)), std::string::npos);
    EXPECT_EQ(log.find("TAIL_NOT_LOGGED"), std::string::npos) << "bad lines are cut";
    EXPECT_NE(log.find("Signal Index Feild Error, Error Signal: , source"), std::string::npos) << "empty line";
    EXPECT_NE(log.find("Signal Map Feild Error, Error Signal: 1,2,3"), std::string::npos);

    // A first line that is no header of six fields is reported too.
    Lesson h = Lesson::Write(dir, "root/lessonB", {}, "", "packId,pageId\n1,p1,0,2,100,11\n");
    auto second = Reader(h.config);
    ASSERT_TRUE(second->init());
    EXPECT_EQ(second->packs().size(), 1u);
    EXPECT_NE(foundation.Log().find("Signal Index Feild Error, Error Signal: packId,pageId"), std::string::npos);
}

TEST_F(SignalReaderTest, LoadingFailures) {
    Lesson l = Lesson::Write(dir, "root/lessonC", {{1, "p", "ab", 10, 1}}, "5,1\n");
    // Each variant below changes one setting in a copy of this working configuration, so a failure
    // has a single cause.
    json config = json::parse(ytesting::readFile(l.config));

    json noIndex = config;
    noIndex["data"]["indexFileName"] = "missing.csv";
    EXPECT_FALSE(Reader(noIndex)->init());
    EXPECT_NE(foundation.Log().find("Not Found Index File."), std::string::npos);

    json noMap = config;
    noMap["media"]["signalFile"] = l.folder + "missing.map";
    auto reader = Reader(noMap);
    EXPECT_FALSE(reader->init());
    EXPECT_EQ(reader->packs().size(), 1u) << "the index stays loaded";
    EXPECT_NE(foundation.Log().find("Not Found Map File."), std::string::npos);

    json emptyMap = config;
    emptyMap["media"]["signalFile"] = "";
    EXPECT_FALSE(Reader(emptyMap)->init());
    EXPECT_NE(foundation.Log().find("Init Error."), std::string::npos);

    // The folder is used as written: without its separator the names are glued to it.
    json glued = config;
    glued["data"]["path"] = root + "/glued";
    // The six h fields form a header, which is skipped. The map is still the one of lessonC and
    // names pack 1, which this index lacks, so it changes nothing.
    dir.write("root/gluedindex.csv", "h,h,h,h,h,h\n4,p,0,2,10,1\n");
    auto g = Reader(glued);
    ASSERT_TRUE(g->init());
    EXPECT_EQ(g->packs().count(4), 1u);
    // The name is built from the path, the file prefix, "_", the page id of pack 4 and ".MYD"; no
    // such data file is written here.
    EXPECT_EQ(g->GetDataFileName(4), root + "/gluedlesson_p.MYD");
}

TEST_F(SignalReaderTest, ReadsRecordsAndRefusesBadOnes) {
    Lesson l = Lesson::Write(dir, "root/lessonD",
                             {{1, "a", "first", 10, 1}, {2, "a", "second", 20, 2}, {3, "b", "third", 30, 3}},
                             "15,1\n");
    auto reader = Reader(l.config);
    ASSERT_TRUE(reader->init());
    json one = json::parse(reader->GetSignalForPackId(1));
    EXPECT_EQ(one, (json{{"packId", 1}, {"pageId", "a"}, {"msg", "first"}, {"ts", 15}}));
    EXPECT_EQ(json::parse(reader->GetSignalForPackId(2))["msg"], "second");
    EXPECT_EQ(reader->openCount(), 1) << "one page, one open";
    EXPECT_EQ(json::parse(reader->GetSignalForPackId(3))["msg"], "third");
    EXPECT_EQ(reader->openCount(), 2);
    reader->GetSignalForPackId(1);
    EXPECT_EQ(reader->openCount(), 3) << "another page closes and reopens";
    EXPECT_EQ(reader->GetSignalForPackId(99), "");
    EXPECT_NE(foundation.Log().find("Not Found Signal For PackId [99]"), std::string::npos);
    EXPECT_EQ(reader->GetPageIdForPackId(3), "b");
    EXPECT_EQ(reader->GetPageIdForPackId(4), "");
}

TEST_F(SignalReaderTest, ForgedOffsetsAndLengthsAreRefusedBeforeReading) {
    // Page "a" holds "hello" (9 bytes with its length field).
    struct Case {
        // Kept as text so that the numbers reach the index file exactly as written.
        const char* offset;
        const char* length;
        const char* logged;
    } cases[] = {
        {"0", "4", "ByteSize Incorrect."},
        {"2", "5", "greater than size"},
        {"-4", "5", "out of range"},
        {"0", "-1", "Record Length Error"},
        {"0", "-4", "Record Length Error"},
        {"3000000000", "5", "greater than size"},
        {"4294967296", "5", "greater than size"},
        {"9223372036854775807", "5", "greater than size"},
        {"4", "9223372036854775800", "Record Length Error"},
        {"0", "4294967291", "Record Length Error"},
        {"0", "1099511627776", "Record Length Error"},
    };
    // A record is a 4-byte length field and its bytes, so offset 2 with length 5 needs 2 + 4 + 5 =
    // 11 bytes of a 9-byte file. The large values guard the arithmetic: 4294967296 cut to 32 bits
    // would be the valid offset 0, 4294967291 would become length -5, and 4 + 4 +
    // 9223372036854775800 is one more than a signed 64-bit value holds.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.offset) + "," + c.length);
        std::string index = std::string("h,h,h,h,h,h\n1,a,") + c.offset + "," + c.length + ",10,1\n";
        // Only the index is forged. The data file keeps its real length field of 5, which is what
        // an index length of 4 fails to match.
        Lesson l = Lesson::Write(dir, "root/forged", {{1, "a", "hello", 10, 1}}, "", index);
        auto reader = Reader(l.config);
        // init() accepts the forged numbers; they are checked when the record is asked for.
        ASSERT_TRUE(reader->init());
        // Several cases expect the same message, so only log text added after this point may
        // count.
        size_t before = foundation.Log().size();
        EXPECT_EQ(reader->GetSignalForPackId(1), "");
        EXPECT_NE(foundation.Log().substr(before).find(c.logged), std::string::npos);
    }
}

TEST_F(SignalReaderTest, LessonFilesOutsideTheAllowedFoldersAreRefused) {
    std::string outside = lessons.subdir("outside");
    Lesson out = Lesson::Write(lessons, "outside/lesson", {{1, "p", "x", 1, 1}});
    Lesson in = Lesson::Write(dir, "root/lessonE", {{1, "p", "x", 1, 1}});
    ASSERT_EQ(symlink((outside + "/lesson").c_str(), (root + "/link").c_str()), 0);
    json base = json::parse(ytesting::readFile(in.config));

    std::string lessonsName = lessons.path().substr(lessons.path().rfind('/') + 1);
    struct Case {
        const char* what;
        json config;
        // True where the refusal must leave no pack loaded. The map case sets false: its index
        // lies inside the root and only the map is refused.
        bool indexRefused;
    };
    std::vector<Case> cases;
    json c = base;
    c["data"]["path"] = out.folder;
    cases.push_back({"index and data outside", c, true});
    c = base;
    // The text begins with the root's own path, so comparing prefixes would let it pass:
    // lessonE/.. is root again, the next two steps leave root and dir, and the rest leads down
    // into the lesson outside.
    c["data"]["path"] = root + "/lessonE/../../../" + lessonsName + "/outside/lesson/";
    cases.push_back({"through ..", c, true});
    c = base;
    c["data"]["path"] = root + "/link/";
    cases.push_back({"through a symbolic link", c, true});
    c = base;
    // The prefix becomes part of the data file names, so it can lead out of the folder although
    // index.csv lies inside. init() refuses it before a record is asked for.
    c["data"]["filePrefix"] = "../../../outside/lesson/lesson";
    cases.push_back({"data files outside", c, true});
    c = base;
    c["media"]["signalFile"] = out.folder + "map.csv";
    cases.push_back({"map outside", c, false});
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        auto reader = Reader(k.config);
        size_t before = foundation.Log().size();
        EXPECT_FALSE(reader->init());
        EXPECT_NE(foundation.Log().substr(before).find("Path Not Allowed: "), std::string::npos);
        if (k.indexRefused) {
            EXPECT_TRUE(reader->packs().empty());
            EXPECT_EQ(reader->GetSignalForPackId(1), "");
        }
    }
    EXPECT_NE(foundation.Log().find("Path Not Allowed: " + out.folder + "index.csv"), std::string::npos);

    // Page ids that would leave the folder.
    for (const char* page : {"../outside", "a/b", "a\\b", ".."}) {
        SCOPED_TRACE(page);
        // Pack 1 has a proper page id and stands before the bad line, so the empty packs() below
        // shows that one bad id discards the whole index, not just its own line.
        std::string index = std::string("h,h,h,h,h,h\n1,ok,0,1,1,1\n2,") + page + ",0,1,1,1\n";
        Lesson l = Lesson::Write(dir, "root/pages", {{1, "ok", "x", 1, 1}}, "", index);
        auto reader = Reader(l.config);
        EXPECT_FALSE(reader->init());
        EXPECT_TRUE(reader->packs().empty()) << "nothing of a refused index stays readable";
        EXPECT_EQ(reader->GetSignalForPackId(1), "");
    }
}

}  // namespace
