// The player wrapper over the playback core (synthetic media) with test listeners:
// set-up and shutdown, attaching instances, the page methods that drive a player, lesson
// files and their folders, and the signal queries with their chunked answers.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <thread>

#include "YaloAudioDevice.h"
#include "playback_fixture.h"
#include "yffmpeg/tls.h"
#include "yppplayback_signal.h"
#include "ytesting/net.h"
#include "ytesting/peers.h"
#include "ytesting/service_double.h"
#include "ytesting/test_ca.h"

using namespace playback_test;
using namespace std::chrono_literals;

// The plug-in API classes linked in with the foundation ask the plug-in library for its
// module; this test program has none.
namespace pp {
class Module;
Module* CreateModule() { return nullptr; }
}  // namespace pp

namespace {

// The part of an answer that names its request. The default callback has to match the one
// Request() uses when none is given, or comparisons with such requests fail.
json UserData(const std::string& method, const std::string& callback = "cb") {
    return {{"method", method}, {"callback", callback}};
}

// Two instances, a with id 1 and b with id 2, share one host, so a test can see which of them an
// answer reaches. The order of the members matters: root needs dir, and foundation needs root.
class PlayerTest : public ::testing::Test {
protected:
    static void TearDownTestSuite() { getYaloAudioDevice()->release(); }
    void SetUp() override {
        host.Add(&a);
        host.Add(&b);
    }
    // Players were given pointers to a and b, which are destroyed after this, so the players are
    // detached first.
    void TearDown() override {
        for (auto& [player, listener] : attached) YPPPlayer::detach(player, listener);
    }
    // Both instances are answered, so both are emptied here and a later TakeOne() sees only its
    // own answer. A failed assertion leaves only this function, not the test that called it.
    void Init(json params = json::object()) {
        YPPPlayer::init(Request("init", params, 1, "initA"));
        a.Take();
        b.Take();
        ASSERT_TRUE(YPPPlayer::IsSdkSetUp());
    }
    // Notes the pair for TearDown; a refused attach gives null and notes nothing. A test that
    // detaches by itself must also take the pair out of attached, or TearDown detaches it a second
    // time.
    YPPPlayer* Attach(int32_t id, Listener* l) {
        YPPPlayer* p = YPPPlayer::attach(id, l);
        if (p) {
            attached.emplace_back(p, l);
            host.Track(p);
        }
        return p;
    }

    ytesting::TempDir dir{"player-wrapper"};
    std::string root = dir.subdir("root");
    Foundation foundation{root};
    Host host;
    Listener a{1}, b{2};
    std::vector<std::pair<YPPPlayer*, Listener*>> attached;
};

TEST_F(PlayerTest, InitAndReleaseAnswerEveryInstance) {
    // Without a host there is nobody to answer, so the request is only logged. An instance id the
    // host does not know ends the same way.
    YPPPlayer::SetHost(nullptr);
    YPPPlayer::init(Request("init"));
    YPPPlayer::SetHost(&host);
    YPPPlayer::init(Request("init", json::object(), 9));  // no such instance
    EXPECT_TRUE(a.Take().empty());
    EXPECT_TRUE(b.Take().empty());
    EXPECT_FALSE(YPPPlayer::IsSdkSetUp());
    EXPECT_NE(foundation.Log().find("Module Is Empty."), std::string::npos);
    EXPECT_NE(foundation.Log().find("Instance Is Empty."), std::string::npos);

    // A refused set-up answers every instance and leaves the core down.
    YPPPlayer::init(Request("init", {{"playerConfig", {{"maxPlayers", 0}}}}, 2, "initB"));
    // The request comes from instance 2, yet both instances receive the answer with its userData.
    json expected = {{"errNo", -1}, {"errMsg", "Init Failed."}, {"userData", UserData("init", "initB")}};
    EXPECT_EQ(a.TakeOne(), expected);
    EXPECT_EQ(b.TakeOne(), expected);
    EXPECT_FALSE(YPPPlayer::IsSdkSetUp());

    for (int round = 0; round < 2; ++round) {  // the second init must not set the core up again
        YPPPlayer::init(Request("init", json::object(), 2, "initB"));
        expected = {{"errNo", 0}, {"errMsg", ""}, {"userData", UserData("init", "initB")}};
        EXPECT_EQ(a.TakeOne(), expected) << round;
        EXPECT_EQ(b.TakeOne(), expected) << round;
        EXPECT_TRUE(YPPPlayer::IsSdkSetUp());
    }
    // The second release finds the core already down and still answers with success.
    for (int round = 0; round < 2; ++round) {
        YPPPlayer::release(Request("release", json::object(), 1, "rel"));
        expected = {{"errNo", 0}, {"errMsg", ""}, {"userData", UserData("release", "rel")}};
        EXPECT_EQ(a.TakeOne(), expected);
        EXPECT_EQ(b.TakeOne(), expected);
        EXPECT_FALSE(YPPPlayer::IsSdkSetUp());
    }
    YPPPlayer::init(Request("init"));
    EXPECT_EQ(a.TakeOne()["errNo"], 0) << "init after release sets the core up again";
    EXPECT_TRUE(YPPPlayer::IsSdkSetUp());
}

TEST_F(PlayerTest, ConfigurationRecordsFromRequests) {
    YPPSdkConfigTexts t;
    PlayerSdkConfig c = BuildPlayerSdkConfig(Request("init"), &t);
    EXPECT_EQ(c.maxPlayers, 1);
    // An absent text stays a null pointer instead of becoming an empty text.
    EXPECT_EQ(c.logPath, nullptr);
    EXPECT_EQ(c.uId, nullptr);
    EXPECT_EQ(c.lessonId, nullptr);
    EXPECT_EQ(c.useWebrtcPlayerAudio, 0);
    EXPECT_EQ(c.reserved4, 2);
    ASSERT_NE(c.serviceUrl, nullptr);
    EXPECT_EQ(std::string(c.serviceUrl).rfind("https://", 0), 0u);
    ASSERT_NE(c.signalUrl, nullptr);

    c = BuildPlayerSdkConfig(Request("init", {{"logPath", "/logs/"},
                                              {"useWebrtcPlayerAudio", true},
                                              {"appName", "learner"},
                                              {"playerConfig", {{"maxPlayers", "3"}, {"uId", 42}, {"lessonId", "L1"}}}}),
                             &t);
    // Values are converted both ways: the text "3" becomes a number and the number 42 a text.
    // maxPlayers, uId and lessonId are read from playerConfig, logPath and useWebrtcPlayerAudio
    // from the top level.
    EXPECT_EQ(c.maxPlayers, 3);
    EXPECT_STREQ(c.logPath, "/logs/");
    EXPECT_STREQ(c.uId, "42");
    EXPECT_STREQ(c.lessonId, "L1");
    EXPECT_EQ(c.useWebrtcPlayerAudio, 1);
    EXPECT_EQ(t.appName, "learner");

    // The flag is set when the value, taken as a whole number, is 1: true counts as 1 and 1.7 is
    // cut to 1, whereas "2" gives 2 and "true" is no number.
    struct Case {
        json value;
        uint8_t flag;
    } flags[] = {{true, 1}, {1, 1}, {"1", 1}, {1.7, 1}, {"2", 0}, {false, 0}, {"true", 0}};
    for (const auto& f : flags)
        EXPECT_EQ(BuildPlayerSdkConfig(Request("init", {{"useWebrtcPlayerAudio", f.value}}), &t).useWebrtcPlayerAudio,
                  f.flag)
            << f.value.dump();
    // A playerConfig that is a text and not an object is ignored, so the default of one player
    // stays.
    EXPECT_EQ(BuildPlayerSdkConfig(Request("init", {{"playerConfig", "maxPlayers=4"}}), &t).maxPlayers, 1);

    PrepareOption o = BuildPrepareOption(Request("open"));
    EXPECT_EQ(o.bLive, 0);
    EXPECT_EQ(o.reserved0, 1);
    // These flags follow another rule than useWebrtcPlayerAudio: there "true" gave 0, here even
    // "false" sets bLive. The comma in startPos is dropped, so "1,500" gives 1500.
    o = BuildPrepareOption(Request("open", {{"option", {{"bLive", "false"}, {"bHardware", 0}, {"startPos", "1,500"}}}}));
    EXPECT_EQ(o.bLive, 1) << "a non-empty text is true";
    EXPECT_EQ(o.bHardware, 0);
    EXPECT_EQ(o.startPos, 1500);
}

TEST_F(PlayerTest, AttachSharesPlayersAndFreesRefusedOnes) {
    // With room for a single player in the core, the next request for a new one has to fail.
    Init({{"playerConfig", {{"maxPlayers", 1}}}});
    YPPPlayer* p = Attach(-1, &a);
    ASSERT_NE(p, nullptr);
    int id = p->GetPlayerId();
    EXPECT_GE(id, 0);
    // An id the table does not hold asks the core for a new player, which it refuses here.
    EXPECT_EQ(Attach(id + 77, &b), nullptr);
    EXPECT_NE(foundation.Log().find("YP_DistributePlayer Failed."), std::string::npos);
    // The same id is shared, and every listener hears the answers with the requester's userData.
    EXPECT_EQ(Attach(id, &b), p);
    EXPECT_EQ(Attach(id, &b), p) << "a listener is listed once";
    // pause returns false although errNo is 0: the result does not report a failure, and the
    // answer has already been sent.
    EXPECT_FALSE(p->pause(Request("pause", json::object(), 2, "pauseB")));
    json expected = {{"errNo", 0}, {"errMsg", ""}, {"userData", UserData("pause", "pauseB")}};
    EXPECT_EQ(a.TakeOne(), expected);
    EXPECT_EQ(b.TakeOne(), expected) << "listed once, answered once";
    p->volume(Request("volume", {{"value", "35"}}));
    EXPECT_EQ(a.TakeOne()["value"], 35);
    EXPECT_EQ(b.TakeOne()["value"], 35);

    YPPPlayer::detach(p, &a);
    // YP_GetStatus gives -1 for a player the core does not hold, which makes the release visible
    // below.
    EXPECT_NE(YP_GetStatus(id), -1) << "kept while an instance listens";
    YPPPlayer::detach(p, &b);
    // These pairs were detached by hand; left in the list, TearDown would detach a released
    // player.
    attached.clear();
    EXPECT_EQ(YP_GetStatus(id), -1) << "released with its last instance";
    // The core has room again: an unknown id makes a new player with the core's id.
    YPPPlayer* q = Attach(1234, &a);
    ASSERT_NE(q, nullptr);
    EXPECT_NE(q->GetPlayerId(), 1234);
}

TEST_F(PlayerTest, PageMethodsDriveTheCore) {
    Init();
    Lesson l = Lesson::Write(dir, "root/lesson", {{1, "p", "m1", 0, 1}}, "100,1\n200,2\n", "",
                             "scripted:duration=300&width=64&height=48");
    // Replaces the index written with the lesson. Packs 1 and 2 now both point to the record at
    // offset 0, so either pack id of the map yields "m1".
    dir.write("root/lesson/index.csv", "h,h,h,h,h,h\n1,p,0,2,0,1\n2,p,0,2,0,1\n");
    YPPPlayer* p = Attach(-1, &a);
    ASSERT_NE(p, nullptr);
    int id = p->GetPlayerId();
    EXPECT_FALSE(p->getSignal(Request("getSignal", {{"mode", "pack-id"}})));
    EXPECT_EQ(a.TakeOne(), (json{{"errNo", -1}, {"errMsg", "has not signal data."}, {"userData", UserData("getSignal")}}));

    // For open, true means that the answer is still to come with an event; the false further down
    // goes with an answer sent at once.
    ASSERT_TRUE(p->open(Request("open", {{"file", l.config}})));
    EXPECT_TRUE(a.Take().empty()) << "answered by the prepared event";
    ASSERT_TRUE(host.WaitFor(id, "prepared"));
    EXPECT_FALSE(p->open(Request("open", {{"file", l.config}})));
    EXPECT_EQ(a.TakeOne(), (json{{"errNo", 0}, {"errMsg", "Already Opened."}, {"userData", UserData("open")}}));

    p->getMediaInfo(Request("getMediaInfo"));
    json info = a.TakeOne();
    EXPECT_EQ(info["duration"], 300);
    EXPECT_EQ(info["width"], 64);
    EXPECT_EQ(info["height"], 48);
    p->status(Request("status"));
    EXPECT_EQ(a.TakeOne()["status"], YP_STATUS_PREPARED);

    // "msPos" wins over "pos"; with neither nothing happens.
    EXPECT_TRUE(p->seek(Request("seek", {{"msPos", 250}, {"pos", 50}})));
    ASSERT_TRUE(host.WaitFor(id, "seekCompleted"));
    EXPECT_EQ(host.Events().back().value, 2);
    EXPECT_TRUE(p->seek(Request("seek", {{"pos", 150}})));
    // The last argument counts such events since the start of the test, not since the previous
    // wait, so it grows with each seek.
    ASSERT_TRUE(host.WaitFor(id, "seekCompleted", 2));
    EXPECT_EQ(host.Events().back().value, 1);
    EXPECT_TRUE(p->seek(Request("seek")));
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(host.WaitFor(id, "seekCompleted", 3, 1ms));
    // Goes back to the start, so that playing passes both map entries, 100 and 200, before the
    // media ends at 300.
    p->seek(Request("seek", {{"pos", 0}}));
    ASSERT_TRUE(host.WaitFor(id, "seekCompleted", 3));

    EXPECT_TRUE(p->play(Request("play")));
    EXPECT_TRUE(a.Take().empty()) << "answered by the first picture";
    ASSERT_TRUE(host.WaitFor(id, "firstVideo"));
    // The player is already playing and no new first picture will come, so this call is answered
    // at once, as a resume.
    EXPECT_FALSE(p->play(Request("play")));
    EXPECT_EQ(a.TakeOne(), (json{{"op", "resume"}, {"errNo", 0}, {"errMsg", ""}, {"userData", UserData("play")}}));

    p->mute(Request("mute", {{"bMute", "false"}}));
    EXPECT_EQ(a.TakeOne()["bMute"], true) << "a non-empty text mutes";
    p->mute(Request("mute"));
    EXPECT_EQ(a.TakeOne()["bMute"], false);
    p->speed(Request("speed", {{"speed", "1.5"}}));
    EXPECT_DOUBLE_EQ(a.TakeOne()["speed"].get<double>(), 1.5);
    p->speed(Request("speed"));
    EXPECT_DOUBLE_EQ(a.TakeOne()["speed"].get<double>(), 1.5) << "read back from the core";
    // volume insists on its value, unlike mute, which takes an absent one as false, and speed,
    // which reports the current one.
    p->volume(Request("volume"));
    EXPECT_EQ(a.TakeOne(), (json{{"errNo", -1}, {"errMsg", "param error."}, {"userData", UserData("volume")}}));
    p->audioEnergy(Request("audioEnergy"));
    EXPECT_EQ(a.TakeOne()["errMsg"], "param energy not exist.");
    p->audioEnergy(Request("audioEnergy", {{"energy", 0.5}}));
    EXPECT_DOUBLE_EQ(a.TakeOne()["energy"].get<double>(), 0.5);
    p->getCurrentPos(Request("getCurrentPos"));
    EXPECT_TRUE(a.TakeOne().contains("pos"));

    // The media-info road: the core's pack id read from the signal data.
    ASSERT_TRUE(host.WaitFor(id, "completed"));
    auto records = host.SignalRecords();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(json::parse(records.front())["msg"], "m1");

    // "close" keeps the player; "open" prepares again and "play" starts with YP_Play.
    EXPECT_TRUE(p->close(Request("close")));
    // STOPPED and not -1: the core still holds the player, so the same p can be opened again.
    EXPECT_EQ(YP_GetStatus(id), YP_STATUS_STOPPED);
    p->getSignal(Request("getSignal", {{"mode", "pack-id"}, {"packId", 1}}));
    EXPECT_EQ(a.TakeOne()["errMsg"], "has not signal data.") << "close drops the signal data";
    ASSERT_TRUE(p->open(Request("open", {{"video", "scripted:duration=200"}})));
    ASSERT_TRUE(host.WaitFor(id, "prepared", 2));
    EXPECT_TRUE(p->play(Request("play")));
    ASSERT_TRUE(host.WaitFor(id, "firstVideo", 2));
    // A play taken for a resume would have left an answer here.
    EXPECT_TRUE(a.Take().empty());
}

TEST_F(PlayerTest, OpenRefusals) {
    Init();
    YPPPlayer* p = Attach(-1, &a);
    ASSERT_NE(p, nullptr);
    ytesting::TempDir outside("player-outside");
    Lesson out = Lesson::Write(outside, "lesson", {{1, "p", "x", 0, 1}});
    ASSERT_EQ(symlink(out.config.c_str(), (root + "/linked.json").c_str()), 0);
    Lesson broken = Lesson::Write(dir, "root/broken", {{1, "p", "x", 0, 1}});
    // The configuration stays readable, so the open gets as far as the signal data before it
    // fails.
    unlink((broken.folder + "index.csv").c_str());
    Lesson noMedia = Lesson::Write(dir, "root/nomedia", {{1, "p", "x", 0, 1}}, "", "", "");

    // -4 stands for a configuration file that is not allowed or cannot be read, -2 for one that
    // was read but whose signal data or media fails.
    struct Case {
        std::string file;
        int errNo;
        std::string errMsg;
    } cases[] = {
        {out.config, -4, "path not allowed."},
        {root + "/../../" + out.config.substr(out.config.find("player-outside")), -4, "path not allowed."},
        {root + "/linked.json", -4, "path not allowed."},
        {root + "/missing.json", -4, "Read Config File Failed."},
        {broken.config, -2, "Signal Data Error."},
        {noMedia.config, -2, "open failed."},
    };
    // One player goes through all the cases. A refused open must leave it closed, or the next case
    // would be answered with "Already Opened."
    for (const auto& c : cases) {
        EXPECT_FALSE(p->open(Request("open", {{"file", c.file}}))) << c.file;
        EXPECT_EQ(a.TakeOne(), (json{{"errNo", c.errNo}, {"errMsg", c.errMsg}, {"userData", UserData("open")}})) << c.file;
    }
    // The page is told only the short text; the full path goes to the log.
    EXPECT_NE(foundation.Log().find("path not allowed: " + out.config), std::string::npos);
}

// The page's media paths: local files only inside the allowed folders,
// network media only over http(s); refused with the plug-in's reply.
TEST_F(PlayerTest, PageMediaPathsAreChecked) {
    ytesting::TempDir outside("player-outside-media");
    const std::string clip = outside.file("clip.mp4");
    Init();
    YPPPlayer* p = Attach(-1, &a);
    ASSERT_NE(p, nullptr);
    // Counts the connections made to it. The zero checked below shows that the tcp and rtmp
    // addresses are refused before anything connects.
    ytesting::CountingTcpListener peer;
    const std::string port = std::to_string(peer.port());
    // The configuration lies inside the root but the media it names does not: an allowed lesson
    // file must not exempt its media from the check.
    Lesson viaConfig = Lesson::Write(dir, "root/viaconfig", {{1, "p", "x", 0, 1}}, "", "", clip);
    // "concat:" and "subfile,,...:" are FFmpeg protocols that take a path after their own prefix,
    // so the local path does not stand at the start of the text.
    for (const std::string& video : {clip, "file://" + clip, root + "/../../" + clip.substr(clip.find("player-outside-media")),
                                     "tcp://127.0.0.1:" + port + "/x.flv", "rtmp://127.0.0.1:" + port + "/live/s",
                                     "concat:" + clip, "subfile,,start,0,end,0,,:" + clip}) {
        EXPECT_FALSE(p->open(Request("open", {{"video", video}}))) << video;
        EXPECT_EQ(a.TakeOne(), (json{{"errNo", -4}, {"errMsg", "path not allowed."}, {"userData", UserData("open")}}))
            << video;
    }
    EXPECT_FALSE(p->open(Request("open", {{"file", viaConfig.config}})));
    EXPECT_EQ(a.TakeOne()["errMsg"], "path not allowed.");
    EXPECT_EQ(0, peer.accepted());
    EXPECT_NE(foundation.Log().find("media not allowed: " + clip), std::string::npos);
    // Allowed: synthetic media, and files inside the allowed folders (opening may still fail later).
    EXPECT_TRUE(p->open(Request("open", {{"video", "scripted:duration=200"}})));
}

// ppapi.json's "playback-ca-file" is what the core checks HTTPS media
// servers against, taken when the core is set up: without it (the system's
// store) or naming another authority the page's media is refused with the
// error event; naming the server's authority it plays.
TEST_F(PlayerTest, CaFileSettingChecksHttpsMedia) {
    std::string out;
    const std::string clip = dir.file("lesson.flv");
    // One second of generated picture and sound. The program's output is shown if it fails, since
    // without the clip the HTTPS cases below would prove nothing.
    ASSERT_EQ(ytesting::runFfmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=10", "-f", "lavfi", "-i",
                                   "sine=frequency=440:sample_rate=48000", "-t", "1", "-c:v", "libx264", "-pix_fmt",
                                   "yuv420p", "-c:a", "aac", "-f", "flv", clip},
                                  &out),
              0)
        << out;
    ytesting::ServiceDouble server;
    ytesting::Reply media;
    media.body = ytesting::readFile(clip);
    media.contentType = "video/x-flv";
    server.on("/media/lesson.flv", media);
    server.start();
    // An authority with a certificate file of its own, but not the one behind the server's
    // certificate.
    ytesting::TestCertificateAuthority other(dir.subdir("other-ca"));
    const std::string url = server.httpsUrl("/media/lesson.flv");
    struct Case {
        const char* name;
        json settings;
        bool plays;
    } cases[] = {
        {"no setting", json::object(), false},
        {"another authority", {{"playback-ca-file", other.caCertPath()}}, false},
        {"the server's authority", {{"playback-ca-file", server.caPath()}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Has to stand before Init(), because the setting is taken when the core is set up.
        Foundation settings(root, "", c.settings);
        // An init on a core that is already up does not set it up again, so without this shutdown
        // the round would keep the authority of the round before.
        YPPPlayer::shutdownSdk();
        Init();
        YPPPlayer* p = Attach(-1, &a);
        ASSERT_NE(p, nullptr);
        const int id = p->GetPlayerId();
        server.clearRequests();
        // The address is accepted in each case. The certificate is judged only while connecting,
        // so a refusal arrives later as an event.
        ASSERT_TRUE(p->open(Request("open", {{"video", url}})));
        if (c.plays) {
            EXPECT_TRUE(host.WaitFor(id, "prepared", 1, 10s));
            EXPECT_GE(server.requests().size(), 1u);
        } else {
            ASSERT_TRUE(host.WaitFor(id, "error", 1, 10s));
            EXPECT_EQ(server.requests().size(), 0u) << "no request passes a refused handshake";
            for (const auto& e : host.Events())
                EXPECT_FALSE(e.player == id && e.name == "prepared");
        }
        a.Take();
        // Detached at the end of the round, before the core is shut down again; the pair leaves
        // the list so that TearDown does not repeat it.
        YPPPlayer::detach(p, &a);
        attached.pop_back();
    }
    YPPPlayer::shutdownSdk();
    // The authority is set for the whole process and would otherwise carry over to tests that run
    // later.
    yffmpeg::setTlsCaFile("");
    server.stop();
}

TEST_F(PlayerTest, CloseWhilePreparingLeavesThePlayerClosed) {
    Init();
    YPPPlayer* p = Attach(-1, &a);
    ASSERT_NE(p, nullptr);
    // Preparing takes 300 here, so the close below falls into the middle of it.
    ASSERT_TRUE(p->open(Request("open", {{"video", "scripted:openDelay=300&duration=200"}})));
    EXPECT_TRUE(p->close(Request("close")));  // before the core reports the player prepared
    // Longer than the delay of 300: a prepared event that close failed to prevent would have
    // arrived by then.
    std::this_thread::sleep_for(400ms);
    EXPECT_FALSE(host.WaitFor(p->GetPlayerId(), "prepared", 1, 1ms)) << "stopped while preparing";
    EXPECT_TRUE(p->open(Request("open", {{"video", "scripted:duration=200"}}))) << "not left opened";
    EXPECT_TRUE(a.Take().empty());
}

TEST_F(PlayerTest, SignalDataReplacedWhileCoreThreadsReadIt) {
    Init();
    Lesson l = Lesson::Write(dir, "root/swap", {{1, "p", "payload", 0, 1}}, "", "", "scripted:duration=5000");
    YPPPlayer* p = Attach(-1, &a);
    ASSERT_NE(p, nullptr);
    std::atomic<bool> stop{false};
    // The swaps may be over before the reader thread has run at all, so the test waits for one
    // hit. It can count on one, because the last step of the loop is an open that leaves the
    // record readable.
    std::atomic<int> hits{0};
    // A core thread reading records, as the media-info event does.
    std::thread reader([&] {
        while (!stop) {
            // Between close and open there is no signal data and the text is empty, which is
            // allowed. A record that does come must be whole, so it is parsed.
            std::string record = p->getSignalForPackId(1);
            if (!record.empty()) {
                EXPECT_EQ(json::parse(record)["msg"], "payload");
                ++hits;
            }
        }
    });
    for (int i = 0; i < 30; ++i) {
        p->close(Request("close"));
        p->open(Request("open", {{"file", l.config}}));
    }
    while (hits.load() == 0) std::this_thread::yield();
    stop = true;
    // The thread uses p and local variables, so it must end before they go out of use; a
    // std::thread destroyed without join ends the program.
    reader.join();
    a.Take();
}

class SignalQueryTest : public PlayerTest {
protected:
    void SetUp() override {
        PlayerTest::SetUp();
        Init();
        std::vector<Record> records;
        // The signal numbers are 1, 2, 0, 1, 2. Each text has two characters, so with its 4-byte
        // length field a record takes 6 bytes and the offsets are 0, 6, 12, 18 and 24.
        for (int i = 1; i <= 5; ++i) records.push_back({i, "a", "a" + std::to_string(i), i * 10, i % 3});
        records.push_back({6, "b", "b6", 60, 1});
        records.push_back({3000000000LL, "c", "big", 70, 9});
        // Pack 0 exists so that an id read as 0 finds a record instead of an error.
        records.push_back({0, "c", "zero", 80, 9});
        lesson = Lesson::Write(dir, "root/queries", records, "5,1\n");
        player = Attach(-1, &a);
        ASSERT_NE(player, nullptr);
        ASSERT_TRUE(player->open(Request("open", {{"file", lesson.config}})));
    }
    // The answers are sent during the call, so they can be taken without waiting. An empty result
    // means that no answer was sent at all.
    std::vector<json> Query(json params) {
        player->getSignal(Request("getSignal", params));
        return a.Take();
    }
    // Only for answers that carry "signals": reading an absent key from a const json object is
    // undefined, so error answers are compared in other ways.
    static std::vector<int64_t> Packs(const json& answer) {
        std::vector<int64_t> out;
        for (const auto& s : answer["signals"]) out.push_back(s["packId"]);
        return out;
    }
    Lesson lesson;
    YPPPlayer* player = nullptr;
};

TEST_F(SignalQueryTest, InPageChunks) {
    auto answers = Query({{"mode", "in-page-before-pack-id"}, {"packId", 5}, {"maxCount", 2}});
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(Packs(answers[0]), (std::vector<int64_t>{1, 2}));
    EXPECT_EQ(Packs(answers[1]), (std::vector<int64_t>{3, 4}));
    EXPECT_EQ(Packs(answers[2]), (std::vector<int64_t>{5}));
    EXPECT_EQ(answers[0]["done"], false);
    EXPECT_EQ(answers[1]["done"], false);
    EXPECT_EQ(answers[2]["done"], true);
    EXPECT_EQ(answers[0]["userData"], UserData("getSignal"));
    // The ts of 5 comes from the map line "5,1" and replaces the record's own 10.
    EXPECT_EQ(answers[0]["signals"][0], (json{{"packId", 1}, {"pageId", "a"}, {"msg", "a1"}, {"ts", 5}}));

    answers = Query({{"mode", "in-page-before-pack-id"}, {"packId", 5}, {"maxCount", 5}});
    ASSERT_EQ(answers.size(), 1u) << "a full chunk goes out only when another record follows";
    EXPECT_EQ(answers[0]["signals"].size(), 5u);
    EXPECT_EQ(answers[0]["done"], true);

    // A maxCount of 0 does not mean no records: pack 6, alone on its page, is still sent.
    answers = Query({{"mode", "in-page-before-pack-id"}, {"packId", 6}, {"maxCount", 0}});
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(Packs(answers[0]), (std::vector<int64_t>{6}));
    EXPECT_EQ(answers[0]["done"], true);

    // A pack id above the 32-bit range: "in-page-before-pack-id" reads it whole.
    answers = Query({{"mode", "in-page-before-pack-id"}, {"packId", 3000000000LL}});
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(Packs(answers[0]), (std::vector<int64_t>{3000000000LL}));
    // "pack-id" reads it as a 32-bit value: 0, which names another record here.
    answers = Query({{"mode", "pack-id"}, {"packId", 3000000000LL}});
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(Packs(answers[0]), (std::vector<int64_t>{0}));
    EXPECT_EQ(answers[0]["done"], true);

    answers = Query({{"mode", "pack-id"}, {"packId", 99}});
    EXPECT_EQ(answers, (std::vector<json>{{{"errNo", -2}, {"errMsg", "get signal failed."}, {"userData", UserData("getSignal")}}}));
    answers = Query({{"mode", "in-page-before-pack-id"}, {"packId", 99}});
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0]["errNo"], -2);
    answers = Query({{"mode", "whatever"}});
    EXPECT_EQ(answers, (std::vector<json>{{{"errNo", -1}, {"errMsg", "unknow mode."}, {"userData", UserData("getSignal")}}}));
}

TEST_F(SignalQueryTest, InPageOffsetInsideARecord) {
    // Pack 3's offset points into the middle of record 2 (bytes 6..11): the query ends there.
    std::string index = "h,h,h,h,h,h\n1,a,0,2,10,1\n2,a,6,2,20,2\n3,a,8,2,30,3\n";
    Lesson l = Lesson::Write(dir, "root/mid", {{1, "a", "r1", 10, 1}, {2, "a", "r2", 20, 2}, {3, "a", "r3", 30, 3}}, "",
                             index);
    // An open player would answer "Already Opened." and keep the old lesson.
    ASSERT_TRUE(player->close(Request("close")));
    ASSERT_TRUE(player->open(Request("open", {{"file", l.config}})));
    auto answers = Query({{"mode", "in-page-before-pack-id"}, {"packId", 3}});
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(Packs(answers[0]), (std::vector<int64_t>{1, 2}));
    // An offset past the data file's end.
    dir.write("root/mid/index.csv", "h,h,h,h,h,h\n1,a,0,2,10,1\n2,a,600,2,20,2\n");
    ASSERT_TRUE(player->close(Request("close")));
    ASSERT_TRUE(player->open(Request("open", {{"file", l.config}})));
    answers = Query({{"mode", "in-page-before-pack-id"}, {"packId", 2}});
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0]["errNo"], -2);
    EXPECT_NE(foundation.Log().find("Offset Error."), std::string::npos);
}

TEST_F(SignalQueryTest, SignalNumberQueries) {
    // sigNo: pack 1 -> 1, 2 -> 2, 3 -> 0, 4 -> 1, 5 -> 2, 6 -> 1, 0 and 3000000000 -> 9.
    auto answers = Query({{"mode", "signal-no-section"}, {"beginSigNo", 1}, {"endSigNo", 2}, {"maxCount", 3}});
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(Packs(answers[0]), (std::vector<int64_t>{1, 2, 4}));
    EXPECT_EQ(Packs(answers[1]), (std::vector<int64_t>{5, 6}));
    EXPECT_EQ(answers[1]["done"], true);

    // When nothing matches there is no answer at all, not even an empty one with "done"; an
    // unknown pack id, in contrast, is answered with an error.
    EXPECT_TRUE(Query({{"mode", "signal-no-section"}, {"beginSigNo", 2}, {"endSigNo", 1}}).empty());

    // The list only selects; the order comes from the pack ids. Number 9 matches packs 0 and
    // 3000000000, number 0 matches pack 3.
    answers = Query({{"mode", "signal-no-array"}, {"sigNoList", {9, 0, 9}}});
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(Packs(answers[0]), (std::vector<int64_t>{0, 3, 3000000000LL})) << "pack order, each once";
    EXPECT_TRUE(Query({{"mode", "signal-no-array"}, {"sigNoList", "[9]"}}).empty()) << "a text is no list";
    // These braces build the object {"a": 9}, not a list.
    EXPECT_TRUE(Query({{"mode", "signal-no-array"}, {"sigNoList", {{"a", 9}}}}).empty());
    EXPECT_TRUE(Query({{"mode", "signal-no-array"}, {"sigNoList", {42}}}).empty());

    // A matching record that cannot be read stops the query after the chunks sent so far.
    std::string data = ytesting::readFile(lesson.folder + "lesson_a.MYD");
    // Record 4 would begin at byte 18, the new end of the file, while the index already loaded
    // still lists packs 4 and 5.
    dir.write("root/queries/lesson_a.MYD", data.substr(0, 18));  // records 1 to 3 only
    // Packs 1 and 2 go out when pack 3 follows. Pack 3 then waits for its chunk to fill, pack 4
    // cannot be read, and the error is sent in place of that chunk, so pack 3 is not delivered.
    answers = Query({{"mode", "signal-no-section"}, {"beginSigNo", 0}, {"endSigNo", 2}, {"maxCount", 2}});
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(Packs(answers[0]), (std::vector<int64_t>{1, 2}));
    EXPECT_EQ(answers[1], (json{{"errNo", -2}, {"errMsg", "get signal failed."}, {"userData", UserData("getSignal")}}));
}

}  // namespace
