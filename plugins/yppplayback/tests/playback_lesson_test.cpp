// A lesson made by ffmpeg (test pattern and tone, 10 s) with recorded signal data, played
// through the plug-in in the headless host: the answers of open, play, seek and getSignal
// and the "onMediaInfo" events in step with the media.
#include <map>
#include <mutex>

#include "lesson_fixture.h"
#include "plugin_host.h"
#include "ytesting/peers.h"

namespace playback_test {
namespace {

const std::vector<Record> kRecords = {{1, "p1", "first", 300, 1},  {2, "p1", "second", 900, 2},
                                      {3, "p2", "third", 1500, 3}, {4, "p2", "fourth", 2100, 4},
                                      {5, "p2", "fifth", 5000, 5}};

class Lessons : public PluginTest {
protected:
    static void SetUpTestSuite() {
        PluginTest::SetUpTestSuite();
        clip_ = Allowed().file("lesson.mp4");
        std::string out;
        int rc = ytesting::runFfmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-f", "lavfi", "-i",
                                      "sine=frequency=440:sample_rate=48000", "-t", "10", "-c:v", "libx264", "-preset",
                                      "ultrafast", "-g", "25", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", clip_},
                                     &out);
        ASSERT_EQ(rc, 0) << out;
    }
    void SetUp() override {
        lesson_ = Lesson::Write(Allowed(), "lesson", kRecords, "300,1\n900,2\n1500,3\n2100,4\n5000,5\n", "", clip_);
        host.SetMessageListener([this](const ypp::PostedMessage& m) {
            json j = json::parse(m.text, nullptr, false);
            if (j.is_discarded()) return;
            std::lock_guard<std::mutex> l(mu_);
            auto now = std::chrono::steady_clock::now();
            std::string cb = j.value("callback", "");
            if (cb == "onFirstVideo" && firstVideo_ == decltype(firstVideo_)()) firstVideo_ = now;
            if (cb == "onMediaInfo") arrival_[j["parameters"].value("packId", int64_t(0))] = now;
        });
        load();
    }

    static std::string clip_;
    Lesson lesson_;
    std::mutex mu_;
    std::chrono::steady_clock::time_point firstVideo_;
    std::map<int64_t, std::chrono::steady_clock::time_point> arrival_;
};
std::string Lessons::clip_;

TEST_F(Lessons, SignalsFollowTheMediaAndQueriesAnswerInChunks) {
    PP_Instance a = create(320, 240);
    ASSERT_EQ(call(a, "init").value("errNo", 1), 0);
    send(a, "open", {{"file", lesson_.config}}, "open1");
    json opened = reply(a, "open1");
    ASSERT_EQ(opened.value("errNo", 1), 0) << opened;
    EXPECT_GE(opened.value("playerId", -1), 0);
    EXPECT_EQ(opened.value("nativeMethod", ""), "open");

    send(a, "play", json::object(), "play1");
    json played = reply(a, "play1");
    EXPECT_EQ(played.value("op", ""), "play");
    for (size_t k = 0; k < 4; ++k) {
        json info = reply(a, "onMediaInfo", std::chrono::seconds(5));
        ASSERT_FALSE(info.is_null()) << k;
        const Record& r = kRecords[k];
        EXPECT_EQ(info, (json{{"errNo", 0}, {"errMsg", ""}, {"packId", r.pack}, {"pageId", r.page}, {"msg", r.msg},
                              {"ts", r.ts}}));
    }
    {
        std::lock_guard<std::mutex> l(mu_);
        for (size_t k = 1; k < 4; ++k) {
            // Spacing of the events against the data's time stamps (the first one sets the start).
            auto media = std::chrono::milliseconds(kRecords[k].ts - kRecords[0].ts);
            auto real = arrival_[kRecords[k].pack] - arrival_[kRecords[0].pack];
            auto off = std::chrono::duration_cast<std::chrono::milliseconds>(real - media).count();
            EXPECT_LE(std::abs(off), 100) << "pack " << kRecords[k].pack;
        }
    }

    // Signal numbers 1 to 5 in chunks of two.
    send(a, "getSignal", {{"mode", "signal-no-section"}, {"beginSigNo", 1}, {"endSigNo", 5}, {"maxCount", 2}}, "sig");
    std::vector<std::string> msgs;
    for (int chunk = 0; chunk < 3; ++chunk) {
        json part = reply(a, "sig");
        ASSERT_FALSE(part.is_null()) << chunk;
        EXPECT_EQ(part.value("done", false), chunk == 2);
        for (const auto& s : part["signals"]) msgs.push_back(s.value("msg", ""));
    }
    EXPECT_EQ(msgs, (std::vector<std::string>{"first", "second", "third", "fourth", "fifth"}));

    send(a, "seek", {{"pos", 5500}}, "seek1");
    json sought = reply(a, "seek1");
    EXPECT_EQ(sought.value("pos", 0), 5500);
    EXPECT_EQ(sought.value("packId", 0), 5);
    EXPECT_EQ(sought.value("ts", 0), 5000);

    EXPECT_EQ(call(a, "close").value("errNo", 1), 0);
    send(a, "open", {{"file", lesson_.config}}, "open2");
    EXPECT_EQ(reply(a, "open2").value("errNo", 1), 0);
}

}  // namespace
}  // namespace playback_test
