// The live player plug-in in the headless host: request dispatch and reply texts, the
// player core's events (raised through the core's test control) as page messages, the
// automatic restart, the page commands with their edge cases, snapshots and the module's
// handling of the entry object.
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstring>
#include <thread>

#include "living_fixture.h"
#include "ytesting/peers.h"

namespace living_test {
namespace {

// Reads an expected reply from the folder that LIVING_GOLDEN_DIR names. The tests compare it with
// the raw reply text as a whole string, so a change in key order or spacing fails as much as a
// changed value does.
std::string Golden(const std::string& name) { return ytesting::readFile(std::string(LIVING_GOLDEN_DIR) + "/" + name); }

// True for a folder as well as a file, because stat only has to succeed. It follows symbolic
// links, and a failure of any kind reads as absent.
bool Exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// Count of non-overlapping occurrences.
size_t Count(const std::string& text, const std::string& what) {
    // Each step moves on by the length of the match, so "aa" is found twice in "aaaa" and not
    // three times. The searched text must not be empty: the step would then be zero and the loop
    // would not end.
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

using Control = yalo_player_interface::IYALOPlayerTestControl;

// How many times the calling thread has given up the processor by itself (a sleep,
// a wait on a lock or a condition): a handler that waits for a busy lock shows here.
long VoluntarySwitches() {
    // RUSAGE_THREAD limits the figures to the calling thread, so sleeps and waits in the host's or
    // the player's own threads do not disturb a measurement. Only the difference between two calls
    // on the same thread means something.
    struct rusage use {};
    ::getrusage(RUSAGE_THREAD, &use);
    // ru_nvcsw counts the switches the thread caused by blocking. Being preempted at the end of a
    // time slice goes into another counter, so a loaded machine does not raise this one.
    return use.ru_nvcsw;
}

// Adds to the shared fixture what the event and restart tests need: a start whose first messages
// are out of the way, an instance with the restart setting on, and a view of the messages posted
// since a remembered point.
class LivingPluginTest : public LivingTest {
protected:
    // An instance playing from the silent server, with the player's own buffering
    // notice already posted (so later messages come only from the test).
    Control* startQuiet(PP_Instance id, const SilentServer& server, json extra = json::object()) {
        // The checks below use EXPECT and not ASSERT, because a googletest ASSERT returns without
        // a value and so cannot stand in a function that returns one. Tests that use the pointer
        // check it themselves.
        Control* control = startSilent(id, server, extra);
        EXPECT_FALSE(event(id, "OnBuffering").is_null());
        EXPECT_FALSE(event(id, "OnBuffering").is_null()) << "the player's own buffering notice";
        return control;
    }
    // An instance of a freshly loaded plug-in with the automatic restart on.
    PP_Instance createRestarting() {
        // The setting is written ahead of load(), so it is already in place when the plug-in
        // starts and when the instance is made.
        SetSetting("liveRestartplay", "1");
        load();
        return create();
    }
    // A test remembers sequence(id).size() as its mark, causes something and then asks for the
    // names past the mark. The list is taken once into a local, so both iterators belong to the
    // same vector. A mark at or past the end gives an empty list instead of an iterator out of
    // range.
    std::vector<std::string> after(PP_Instance id, size_t from) {
        auto all = sequence(id);
        return from < all.size() ? std::vector<std::string>(all.begin() + from, all.end()) : std::vector<std::string>();
    }
};

// The requests in the first loop carry no parameters, so many of them may be answered with an
// error. What counts is that a reply comes, has a msg and does not hold -63515, the code that the
// unknown names get further down.
TEST_F(LivingPluginTest, DispatchesEveryCommandAndRepliesWithTheRequestsCallback) {
    load();
    PP_Instance id = create();
    const char* methods[] = {"start_player", "stop_player", "set_volumn", "get_volumn", "set_mode",
                             "snipping", "get_player_utcTime", "start_mic", "leave_room", "mute_mic",
                             "close", "updateSdp", "SetTargetDelay", "setMute"};
    for (const char* m : methods) {
        SCOPED_TRACE(m);
        json r = call(id, m);
        ASSERT_FALSE(r.is_null()) << "no reply";
        EXPECT_NE(r.value("code", 0), -63515);
        EXPECT_TRUE(r.contains("msg"));
    }
    // The log shows that a request reached its own handler and not just some handler. mute_mic and
    // close are missing from this list; they are checked through the core's record of calls below.
    std::string log = ReadAllLogs();
    for (const char* handler : {"StartPlayer", "StopPlayer", "SetVolumn", "GetVolumn", "SetMode", "Snipping",
                                "GetPlayerUtcTime", "StartMic", "LeaveRoom", "UpdateSdp", "SetTargetDelay", "setMute"})
        EXPECT_NE(log.find(std::string("YALOVazoziZoziza::") + handler), std::string::npos) << handler;
    char calls[4096];
    // The lookup takes no instance id and gives the latest core. This works here because the test
    // has made a single instance.
    Control* control = yalo_player_interface::YALOPlayerTestControl(yalo_player_interface::YALOPlayerTestLatest());
    ASSERT_NE(control, nullptr);
    control->GetCalls(calls, sizeof(calls));
    // No mute parameter was sent, so the 0 shows that a missing boolean reaches the core as false.
    // The same holds for SetMute below.
    EXPECT_NE(std::strstr(calls, "MuteMic 0"), nullptr) << calls;
    EXPECT_NE(std::strstr(calls, "CloseMic"), nullptr) << calls;
    EXPECT_NE(std::strstr(calls, "UpdateSdp sdp="), nullptr) << calls;
    EXPECT_NE(std::strstr(calls, "SetMute 0"), nullptr) << calls;

    // Unknown and case-differing names; the exact reply text.
    for (const char* unknown : {"Start_Player", "START_PLAYER", "play"}) {
        // Names are matched by exact case: start_player is known while Start_Player is not. One
        // expected text fits all three names, so the reply does not repeat the name it was asked
        // for.
        send(id, unknown, json::object(), "cb_unknown");
        std::string raw;
        json r = reply(id, "cb_unknown", &raw);
        EXPECT_EQ(r.value("code", 0), -63515) << unknown;
        EXPECT_EQ(raw, Golden("unknown_method.json"));
    }
    // A numeric callback gives an empty name; two requests in a row answer with their own.
    send(id, "get_volumn", json::object(), 42);
    json r = reply(id, "");
    // Still the full volume, although the loop above sent set_volumn: without a value that request
    // passes -0.01 to the core, which refuses it and keeps what it had.
    EXPECT_EQ(r.value("volumn", 0), 100);
    // Both requests go out before either reply is read, so a plug-in that kept just one callback
    // name for its replies would leave "first" unanswered.
    send(id, "get_volumn", json::object(), "first");
    send(id, "get_volumn", json::object(), "second");
    EXPECT_FALSE(reply(id, "first").is_null());
    EXPECT_FALSE(reply(id, "second").is_null());
    std::string raw;
    send(id, "get_volumn");
    // With no callback given, the fixture's send uses the method's name followed by _cb, which is
    // the name to wait for here.
    reply(id, "get_volumn_cb", &raw);
    EXPECT_EQ(raw, Golden("get_volumn.json"));
    send(id, "start_player", {{"url", ""}});
    reply(id, "start_player_cb", &raw);
    EXPECT_EQ(raw, Golden("start_player_empty_url.json"));
    // A message that is no dictionary.
    ASSERT_TRUE(host.PostText(id, "{\"method\":\"get_volumn\"}"));
    // The posted text spells out a request, but it arrives as a string and is not parsed. There is
    // no callback to read from it, so the answer goes out under the empty name.
    EXPECT_EQ(reply(id, "").value("code", 0), -63515);
}

// The same plug-in is loaded twice, first without and then with 3D graphics, and the renderId in
// its log tells which way of drawing the new instance took.
TEST_F(LivingPluginTest, DrawingModeFollowsTheHostsGraphics) {
    load();  // no 3D devices
    // Log text is compared from this length on, so the renderId found below was written after this
    // point.
    size_t mark = ReadAllLogs().size();
    PP_Instance id = create();
    host.Sync();
    // The message has to come from this instance and at error level. The same text from elsewhere
    // or at a lower level does not count.
    bool consoleError = false;
    for (const auto& line : host.TakeConsole())
        if (line.instance == id && line.level == PP_LOGLEVEL_ERROR && line.text.find("Unable to initialize GL PPAPI!") != std::string::npos)
            consoleError = true;
    EXPECT_TRUE(consoleError);
    EXPECT_NE(ReadAllLogs().substr(mark).find("renderId: 0"), std::string::npos);
    // The plug-in is taken down before the graphics setting changes, so the second half starts
    // from a fresh load and an instance made under the new setting.
    host.Shutdown();

    host.SetGraphics3DEnabled(true);
    std::string error;
    ASSERT_TRUE(host.Load(YLIVINGPLAYER_PLUGIN, &error)) << error;
    // A new mark is needed because the log still holds the lines of the first half.
    mark = ReadAllLogs().size();
    create();
    host.Sync();
    EXPECT_NE(ReadAllLogs().substr(mark).find("renderId: 1"), std::string::npos);
}

// The module's start-up loads the RTC library by full path from the plug-in's own folder
// (the plug-in does not link it).
TEST_F(LivingPluginTest, ModuleStartLoadsTheRtcLibraryFromThePluginsFolder) {
    const std::string plugin = YLIVINGPLAYER_PLUGIN;
    // Cuts the file name off the plug-in's path and puts the library's name in its place:
    // "/p/plugin.so" gives "/p/libyrtc.so".
    const std::string wanted = plugin.substr(0, plugin.rfind('/')) + "/libyrtc.so";
    // Checked before loading, so a library missing from the build folder is told apart from a
    // plug-in that did not load it.
    ASSERT_TRUE(Exists(wanted)) << wanted;
    load();
    // The kernel lists the files mapped into this process here by full path, so a library of the
    // same name from another folder does not match. The paths are listed with links resolved, so
    // the plug-in's path must be given in that form too.
    EXPECT_NE(ytesting::readFile("/proc/self/maps").find(wanted), std::string::npos) << wanted;
}

// Plays the core's part: RaiseEvent hands the plug-in an event number with two integers and two
// texts, and the test reads what the page gets. Where the order matters, the whole list after a
// mark is compared, which also shows that nothing extra was posted.
TEST_F(LivingPluginTest, CoreEventsBecomePageMessages) {
    load();
    PP_Instance id = create();
    SilentServer server;
    Control* c = startQuiet(id, server);
    ASSERT_NE(c, nullptr);

    size_t mark = sequence(id).size();
    c->RaiseEvent(0, 120, 0, nullptr, nullptr);
    c->RaiseEvent(0, 80, 0, nullptr, nullptr);
    // The same core event gives a different report the second time, 10003 and then 10009. Each
    // report comes ahead of its OnPlayerStart.
    EXPECT_EQ(after(id, mark), (std::vector<std::string>{"dotData:10003", "OnPlayerStart", "dotData:10009", "OnPlayerStart"}));

    mark = sequence(id).size();
    std::string raw;
    c->RaiseEvent(13, 1, 0, nullptr, nullptr);
    // The first integer of event 13 picks the outcome. With 1, completion is followed by a stop;
    // with 0, further down, it is followed by report 10008 and a new OnBuffering.
    EXPECT_EQ(after(id, mark), (std::vector<std::string>{"OnCompleted", "OnPlayerStop"}));
    event(id, "OnCompleted", std::chrono::seconds(1), &raw);
    EXPECT_EQ(raw, Golden("on_completed.json"));
    mark = sequence(id).size();
    c->RaiseEvent(13, 0, 0, nullptr, nullptr);
    EXPECT_EQ(after(id, mark), (std::vector<std::string>{"OnCompleted", "dotData:10008", "OnBuffering"}));

    c->RaiseEvent(9, 37, 0, nullptr, nullptr);
    event(id, "OnPlayerVolumn", std::chrono::seconds(1), &raw);
    EXPECT_EQ(raw, Golden("on_player_volumn.json"));

    c->RaiseEvent(24, 7, 0, "trace", nullptr);
    // This message is recognised by its own callback name, so the search looks at the callback and
    // not at an event type.
    waitFor(id, [](const json& m) { return m.value("callback", "") == "micDotPoint"; }, std::chrono::seconds(1), &raw);
    EXPECT_EQ(raw, Golden("mic_trace.json"));

    // Errors without the restart setting go to the page at once.
    c->RaiseEvent(10, 10010, 0, nullptr, nullptr);
    // 10010 is the code that starts a restart when liveRestartplay is set. This test leaves the
    // setting alone, so the error is passed on.
    EXPECT_EQ(event(id, "OnError", std::chrono::seconds(1))["parameters"].value("code", 0), 10010);
    c->RaiseEvent(11, 5, 0, nullptr, nullptr);
    EXPECT_EQ(event(id, "OnWarning", std::chrono::seconds(1))["parameters"].value("code", 0), 5);

    // Reports and their extra data.
    auto dot = [&](int action) {
        // Finds the report with the given action, so other messages in between do not matter. A
        // null result means that none came within a second.
        json m = waitFor(
            id,
            [&](const json& j) {
                // The order of the tests matters: the callback is compared first, and parameters
                // is looked up only for an "event" message. Using [] on a const json object with a
                // key it lacks is undefined, so messages of another shape must be sorted out
                // before.
                return j.value("callback", "") == "event" && j["parameters"].value("type", "") == "dotData" &&
                       j["parameters"]["data"].value("action", 0) == action;
            },
            std::chrono::seconds(1));
        return m.is_null() ? m : m["parameters"]["data"];
    };
    c->RaiseEvent(16, int(0x80000005u), 0, nullptr, nullptr);
    json d = dot(10012);
    ASSERT_FALSE(d.is_null());
    // extData is itself JSON written as text, so it is parsed a second time. The event's value was
    // 0x80000005, negative as an int; the page gets it as unsigned, 2147483648 + 5 = 2147483653.
    EXPECT_EQ(json::parse(d.value("extData", "{}")).value("msg", ""), "2147483653");
    EXPECT_FALSE(d.contains("cost"));
    EXPECT_EQ(d.value("pullIp", ""), "127.0.0.1") << "the stream host's address";
    EXPECT_TRUE(d.contains("network") && d.contains("device"));
    c->RaiseEvent(14, 0, 0, "stall createTime=17", nullptr);
    // The text of event 14 decides the report. With createTime= in it, action 10014 carries the
    // text unchanged; without it, action 10010 wraps the text as msg in a JSON object.
    EXPECT_EQ(dot(10014).value("extData", ""), "stall createTime=17");
    c->RaiseEvent(14, 0, 0, "stall", nullptr);
    EXPECT_EQ(json::parse(dot(10010).value("extData", "{}")).value("msg", ""), "stall");
    c->RaiseEvent(15, 0, 0, "", nullptr);
    // The fallback "x" tells a missing extData from one that is present and empty.
    EXPECT_EQ(dot(10011).value("extData", "x"), "");
    c->RaiseEvent(1, 5, 0, nullptr, nullptr);
    // The event's first integer arrives as cost. The report 10012 above had to come without that
    // key.
    EXPECT_EQ(dot(10002).value("cost", 0), 5);
    mark = sequence(id).size();
    c->RaiseEvent(2, 9, 0, nullptr, nullptr);
    EXPECT_EQ(after(id, mark), (std::vector<std::string>{"dotData:10004", "OnConnectFailed"}));

    // Link-mic events.
    c->RaiseEvent(21, 1, 0, "room", "u7");
    json m = event(id, "OnMicConnected", std::chrono::seconds(1));
    EXPECT_EQ(m["parameters"].value("roomid", ""), "room");
    EXPECT_EQ(m["parameters"].value("falseMic", 0), 1);
    EXPECT_FALSE(m.contains("liveevent"));
    c->RaiseEvent(23, -3, 0, "bad", nullptr);
    EXPECT_EQ(event(id, "OnMicFailed", std::chrono::seconds(1))["parameters"].value("msg", ""), "bad");
    mark = sequence(id).size();
    c->RaiseEvent(20, 1, 0, nullptr, nullptr);
    c->RaiseEvent(4, 1, 0, nullptr, nullptr);
    EXPECT_TRUE(after(id, mark).empty()) << "reserved and duration events post nothing";
    // The URL check answers with the host's address; its query stays out of the log.
    const char* checked = c->RaiseEvent(26, 0, 0, "rtmp://localhost:1935/live/a?sign=QUERYSECRET", nullptr);
    // The handler's return value is the answer here, passed back through RaiseEvent, so it is
    // checked for null before the text is compared.
    ASSERT_NE(checked, nullptr);
    EXPECT_STREQ(checked, "rtmp://127.0.0.1:1935/live/a?sign=QUERYSECRET");
    std::string log = ReadAllLogs();
    // Both addresses are logged with everything after the last slash of the path, stream name and
    // query alike, replaced by three stars.
    EXPECT_NE(log.find("rtmp://localhost:1935/live/***==>rtmp://127.0.0.1:1935/live/***"), std::string::npos);
    EXPECT_EQ(log.find("QUERYSECRET"), std::string::npos);
    EXPECT_EQ(log.find("SECRETSIGN42"), std::string::npos);
}

// Follows the limit on restarts: one for each start asked for by the page. The restart itself does
// not renew it, so a stream that keeps failing reaches the page as an error and does not restart
// without end.
TEST_F(LivingPluginTest, ReadErrorRestartsOnceWithTheResolvedHost) {
    PP_Instance id = createRestarting();
    SilentServer server;
    Control* c = startQuiet(id, server);
    ASSERT_NE(c, nullptr);
    // Makes "latest" the callback of the newest request. Its own reply is taken here, so the one
    // awaited after the error can only come from the restart.
    send(id, "get_volumn", json::object(), "latest");
    ASSERT_FALSE(reply(id, "latest").is_null());

    size_t mark = sequence(id).size();
    c->RaiseEvent(10, 10010, 0, nullptr, nullptr);
    ASSERT_FALSE(event(id, "OnRestartPlay").is_null());
    json r = reply(id, "latest");
    ASSERT_FALSE(r.is_null()) << "the restart answers with the latest request's callback";
    // The fallback differs from the expected value, so a reply without a code fails. The checks
    // for success in these tests use the same pattern.
    EXPECT_EQ(r.value("code", 1), 0);
    auto seq = after(id, mark);
    ASSERT_FALSE(seq.empty());
    EXPECT_EQ(seq.front(), "OnRestartPlay") << "no OnError before the restart";
    EXPECT_EQ(std::count(seq.begin(), seq.end(), "OnError"), 0);
    std::string log = ReadAllLogs();
    // The restart connects to the address already looked up but keeps the original name as host.
    // The query does not appear in this line.
    EXPECT_NE(log.find("restart url:tcp://127.0.0.1:" + std::to_string(server.port()) + "/live/class1 host:localhost:" +
                       std::to_string(server.port())),
              std::string::npos);
    EXPECT_EQ(log.find("SECRETSIGN42"), std::string::npos);
    // Waits until the restarted player is buffering, so the next error belongs to the new run.
    ASSERT_FALSE(event(id, "OnBuffering").is_null());

    // The second read error of this start goes to the page.
    c->RaiseEvent(10, 10010, 0, nullptr, nullptr);
    EXPECT_EQ(event(id, "OnError", std::chrono::seconds(2))["parameters"].value("code", 0), 10010);
    // A new start allows one restart again.
    startQuiet(id, server);
    c->RaiseEvent(10, 10010, 0, nullptr, nullptr);
    EXPECT_FALSE(event(id, "OnRestartPlay").is_null());
    // Another code never restarts.
    c->RaiseEvent(10, 10011, 0, nullptr, nullptr);
    EXPECT_EQ(event(id, "OnError", std::chrono::seconds(2))["parameters"].value("code", 0), 10011);
}

// A read error while another thread holds the instance (a page command inside the
// player): the lock is tried once, without waiting for the holder, there is no
// restart, and the error reaches the page; while the instance is being destroyed
// nothing is posted, and the handler returns without waiting for it.
TEST_F(LivingPluginTest, ReadErrorWhileTheInstanceIsBusyIsNotLost) {
    // The busy state is made with the core's test control: HoldCalls stops the named core call
    // half way, and the command that made the call keeps the instance until the hold is lifted.
    PP_Instance id = createRestarting();
    SilentServer server;
    Control* c = startQuiet(id, server);
    ASSERT_NE(c, nullptr);

    c->HoldCalls("SetVolumn");
    // send and not call, because the reply cannot come before the held core call is let go.
    send(id, "set_volumn", {{"volumn", 30}});
    // Without this wait the error could be raised before the command has entered the core, and the
    // instance would not be busy yet.
    ASSERT_TRUE(c->WaitForHeldCall(5000));
    size_t mark = sequence(id).size();
    // The event is raised on this thread and handled before RaiseEvent returns, so a wait inside
    // the handler shows in this thread's own count. The difference is taken before the hold is
    // lifted to leave that step out.
    const long switches = VoluntarySwitches();
    c->RaiseEvent(10, 10010, 0, nullptr, nullptr);  // returns while the page command waits
    const long waits = VoluntarySwitches() - switches;
    c->HoldCalls(nullptr);
    // Writing the log lines and posting may meet a lock held for a moment; retrying
    // the instance's lock every few milliseconds for a while gives up the processor
    // dozens of times.
    EXPECT_LT(waits, 10) << "the handler waited for the busy instance";
    json error = event(id, "OnError", std::chrono::seconds(2));
    ASSERT_FALSE(error.is_null()) << "the read error reached the page";
    EXPECT_EQ(error["parameters"].value("code", 0), 10010);
    // The command that was held still finishes with success, so the error did not disturb it.
    EXPECT_EQ(reply(id, "set_volumn_cb").value("code", 1), 0);
    // Lets outstanding work finish first, so a restart that was merely late would be in the list
    // as well.
    host.Sync();
    auto seq = after(id, mark);
    EXPECT_EQ(std::count(seq.begin(), seq.end(), "OnRestartPlay"), 0);
    EXPECT_NE(ReadAllLogs().find("read failed while the instance was busy"), std::string::npos);

    startQuiet(id, server);  // one restart allowed again
    c->HoldCalls("Stop");
    // The destruction needs its own thread: it blocks in the held Stop while this one raises the
    // error.
    std::thread destroy([&] { host.DestroyInstance(id); });
    // Kept in a variable and asserted later. An ASSERT here would leave the test with the thread
    // unjoined, and destroying a joinable std::thread ends the process.
    const bool held = c->WaitForHeldCall(5000);
    mark = sequence(id).size();
    if (held) c->RaiseEvent(10, 10010, 0, nullptr, nullptr);
    // The hold has to be lifted before the join, since the destroying thread is waiting for it.
    c->HoldCalls(nullptr);
    destroy.join();
    ASSERT_TRUE(held) << "the destructor stops the player";
    seq = after(id, mark);
    EXPECT_EQ(std::count(seq.begin(), seq.end(), "OnError"), 0) << "nothing from a dying instance";
    EXPECT_EQ(std::count(seq.begin(), seq.end(), "OnRestartPlay"), 0);
    EXPECT_EQ(Count(ReadAllLogs(), "old version will crash"), 0u);
}

TEST_F(LivingPluginTest, PlaybackCommandsReadTheirParametersByType) {
    load();
    PP_Instance id = create();
    auto* core = yalo_player_interface::YALOPlayerTestLatest();
    ASSERT_NE(core, nullptr);
    // The refusal comes from the plug-in itself: the core's URL is still empty afterwards, which
    // the next line checks. The second address fails the same way because its bracket is opened
    // and not closed, so it has no readable host.
    EXPECT_EQ(call(id, "start_player", {{"url", ""}}).value("code", 0), -63520);
    EXPECT_STREQ(core->GetUrl(), "") << "nothing reached the core";
    json bad = call(id, "start_player", {{"url", "rtmp://[broken/live"}});
    EXPECT_EQ(bad.value("code", 0), -63520);
    EXPECT_STREQ(core->GetUrl(), "");

    SilentServer server;
    startQuiet(id, server, {{"uId", "u1"}, {"lessonId", "L1"}, {"stream_w", 960.5}, {"stream_h", 500}});
    // A second start without uId and with another lesson. The log below shows that the lesson is
    // replaced while the uid stays.
    startQuiet(id, server, {{"lessonId", "L2"}});
    std::string log = ReadAllLogs();
    EXPECT_NE(log.find(" uid:u1 lessonId:L1 time_callback_spacing:-1"), std::string::npos);
    EXPECT_NE(log.find(" uid:u1 lessonId:L2 "), std::string::npos) << "the first uid is kept";
    EXPECT_NE(log.find(" stream_w:960 stream_h:500 "), std::string::npos) << "960.5 is no integer";

    EXPECT_EQ(call(id, "set_volumn", {{"volumn", 50}}).value("code", 1), 0);
    // The page counts from 0 to 100 and the core from 0 to 1: 50 becomes 0.5 on the way in and 50
    // again on the way out.
    EXPECT_FLOAT_EQ(core->GetVolumn(), 0.5f);
    EXPECT_EQ(call(id, "get_volumn").value("volumn", 0), 50);
    json missing = call(id, "set_volumn");
    // A missing volumn is read as -1 and divided by 100. The plug-in does not check the range; the
    // core's refusal is what the page sees.
    EXPECT_EQ(missing.value("code", 0), -1) << "-0.01 reached the core, which refuses it";
    EXPECT_EQ(missing.value("msg", ""), "设置音量失败,具体请见code含义");
    EXPECT_NE(ReadAllLogs().find("volumn:-1"), std::string::npos);
    // Set directly in the core to reach a value that whole percents cannot give. 99.9 percent is
    // cut to 99 and not rounded up to 100.
    core->SetVolumn(0.999f);
    EXPECT_EQ(call(id, "get_volumn").value("volumn", 0), 99);

    EXPECT_EQ(call(id, "SetTargetDelay", {{"targetDelay", 3}, {"serverTimeDiff", 1}}).value("code", 1), 0);
    json refused = call(id, "SetTargetDelay", {{"targetDelay", 99}});
    EXPECT_EQ(refused.value("code", 0), -65533);
    EXPECT_EQ(refused.value("msg", ""), "设置目标延时时间失败，具体见code含义");
    // Zero is the real answer here; the fallback -1 would show that the key is missing.
    EXPECT_EQ(call(id, "get_player_utcTime").value("nUtcTime", -1), 0) << "no picture yet";

    size_t mark = sequence(id).size();
    EXPECT_EQ(call(id, "stop_player").value("code", 1), 0);
    EXPECT_FALSE(event(id, "OnPlayerStop").is_null());
    (void)mark;
}

TEST_F(LivingPluginTest, LinkMicCommandsAndTheAppHost) {
    load();
    PP_Instance id = create();
    Control* control = yalo_player_interface::YALOPlayerTestControl(yalo_player_interface::YALOPlayerTestLatest());
    ASSERT_NE(control, nullptr);
    char calls[4096];
    json ids = {{"uid", "u"}, {"roomid", "r"}, {"teacherid", "t"}, {"courseId", "c"}};
    // The full set with one id emptied, so the refusal can be put down to teacherid alone.
    json noTeacher = ids;
    noTeacher["teacherid"] = "";
    json r = call(id, "start_mic", noTeacher);
    EXPECT_EQ(r.value("code", 0), -63514);
    EXPECT_EQ(r.value("msg", ""), "连麦uid为空");
    control->GetCalls(calls, sizeof(calls));
    // The request was refused before the core was asked, so its record of calls holds no StartMic
    // yet.
    EXPECT_EQ(std::strstr(calls, "StartMic"), nullptr);
    EXPECT_EQ(call(id, "start_mic", ids).value("code", 1), 0) << "extraData may be empty";
    control->GetCalls(calls, sizeof(calls));
    EXPECT_NE(std::strstr(calls, "StartMic uid=u roomid=r teacherid=t courseId=c extraData="), nullptr) << calls;
    EXPECT_EQ(call(id, "leave_room", {{"uid", "u"}, {"roomid", "r"}}).value("msg", ""), "退出连麦的id为空");
    EXPECT_EQ(call(id, "leave_room", {{"uid", "u"}, {"roomid", "r"}, {"streamname", "s"}}).value("code", 1), 0);
    EXPECT_EQ(call(id, "mute_mic", {{"mute", true}}).value("code", 1), 0);
    // The command succeeds although the value has the wrong type. It counts as false, which the
    // record below shows as SetMute 0.
    EXPECT_EQ(call(id, "setMute", {{"setMute", "yes"}}).value("code", 1), 0) << "a text is no boolean";
    control->GetCalls(calls, sizeof(calls));
    EXPECT_NE(std::strstr(calls, "MuteMic 1"), nullptr) << calls;
    EXPECT_NE(std::strstr(calls, "SetMute 0"), nullptr) << calls;

    struct Case {
        const char* setting;
        const char* used;
    } cases[] = {{"http://app.example/ ", "http://app.example"},
                 {"http://app.example//", "http://app.example/"},
                 {"http://app.example\\  ", "http://app.example"},
                 {"/", "/"},
                 {"x", "x"}};
    for (const auto& c : cases) {
        // The setting changes while the plug-in is loaded and the next start_mic uses it, so no
        // reload is needed between the cases.
        SetSetting("apphost", c.setting);
        EXPECT_EQ(call(id, "start_mic", ids).value("code", 1), 0);
        // The search text includes the comma after the host. Without it, a host left with a slash
        // at its end would match as well.
        EXPECT_NE(ReadAllLogs().find(std::string("sAppHost:") + c.used + ", source:"), std::string::npos) << c.setting;
    }
    SetSetting("apphost", "  ");
    EXPECT_EQ(call(id, "start_mic", ids).value("code", 1), 0) << "spaces only: no host";
}

TEST_F(LivingPluginTest, SnapshotsOnlyInsideTheAllowedFolders) {
    load();
    PP_Instance id = create(960, 540);
    Control* control = yalo_player_interface::YALOPlayerTestControl(yalo_player_interface::YALOPlayerTestLatest());
    SilentServer server;
    ASSERT_EQ(call(id, "set_mode", {{"mode", "stream"}}).value("code", 1), 0);
    startQuiet(id, server);

    const std::string outside = Home().subdir("outside");
    // Puts a link inside the allowed folder that leads out of it. A check of the path's text alone
    // would let it through.
    ASSERT_EQ(::symlink(outside.c_str(), (Allowed() + "/link").c_str()), 0);
    // Four ways to be refused: a plain path outside, a climb with "..", the link, and a file name
    // of 264 characters, longer than the 255 that Linux file systems usually take.
    const std::string refusedPaths[] = {outside + "/new/shot.jpg", Allowed() + "/../outside/dots.jpg",
                                        Allowed() + "/link/linked.jpg", Allowed() + "/" + std::string(260, 'a') + ".jpg"};
    for (const auto& path : refusedPaths) {
        SCOPED_TRACE(path);
        json r = call(id, "snipping", {{"img_path", path}});
        EXPECT_EQ(r.value("code", 0), -63530);
        EXPECT_FALSE(Exists(path));
    }
    EXPECT_FALSE(Exists(outside + "/new")) << "no folder made outside";
    // A folder that cannot be made (a file stands in its way) is answered too.
    ASSERT_EQ(std::system(("touch '" + Allowed() + "/afile'").c_str()), 0);
    EXPECT_EQ(call(id, "snipping", {{"img_path", Allowed() + "/afile/sub/x.jpg"}}).value("code", 0), -63530);
    EXPECT_NE(ReadAllLogs().find("ImgPath refused"), std::string::npos);
    // A request without a path gets another code than one whose path is refused.
    EXPECT_EQ(call(id, "snipping").value("code", 0), -63520);

    // Before any frame the picture is the background alone.
    const std::string shot = Allowed() + "/a/b/c/shot.jpg";
    // The path is allowed, so the refusal comes from the picture: a plain background has no
    // colour. The same path succeeds below once a coloured frame has arrived.
    EXPECT_EQ(call(id, "snipping", {{"img_path", shot}}).value("code", 0), -63530);
    EXPECT_FALSE(Exists(shot));
    EXPECT_NE(ReadAllLogs().find("Image IsGrayScale"), std::string::npos);

    // A coloured frame: red left half, blue right half.
    const int w = 320, h = 180;
    std::vector<uint8_t> frame(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Four bytes a pixel in the order blue, green, red, alpha, so the left half sets p[2]
            // and the right half p[0].
            uint8_t* p = &frame[(size_t(y) * w + x) * 4];
            p[0] = x < w / 2 ? 0 : 255;
            p[1] = 0;
            p[2] = x < w / 2 ? 255 : 0;
            p[3] = 255;
        }
    control->RaiseFrame(frame.data(), w, h);
    // The folders a/b/c are made on the way, as the test creates none of them itself.
    EXPECT_EQ(call(id, "snipping", {{"img_path", shot}}).value("code", 1), 0);
    ASSERT_TRUE(Exists(shot));
    std::string probe = ytesting::ffprobe(shot);
    EXPECT_NE(probe.find("codec_name=mjpeg"), std::string::npos) << probe;
    // The saved picture has the size of the view, 960 x 540, and not that of the 320 x 180 frame.
    EXPECT_NE(probe.find("width=960"), std::string::npos) << probe;
    EXPECT_NE(probe.find("height=540"), std::string::npos) << probe;
    // A 4:3 frame is fitted to the view's height and centred on the background colour.
    std::vector<uint8_t> narrow(size_t(240) * 180 * 4);
    // The vector starts as zeros, so setting green and alpha is enough.
    for (size_t i = 0; i < narrow.size(); i += 4) {
        narrow[i + 1] = 200;  // green
        narrow[i + 3] = 255;
    }
    control->RaiseFrame(narrow.data(), 240, 180);
    const std::string fitted = Allowed() + "/fitted.jpg", raw = Allowed() + "/fitted.rgb";
    ASSERT_EQ(call(id, "snipping", {{"img_path", fitted}}).value("code", 1), 0);
    // Unpacks the JPEG into plain RGB bytes, three for each pixel without padding, so single
    // pixels can be looked up by offset.
    ASSERT_EQ(ytesting::runFfmpeg({"-v", "error", "-i", fitted, "-f", "rawvideo", "-pix_fmt", "rgb24", raw}), 0);
    const std::string rgb = ytesting::readFile(raw);
    ASSERT_EQ(rgb.size(), size_t(960) * 540 * 3);
    for (int y : {10, 270, 530}) {
        auto px = [&](int x, int c) { return int(uint8_t(rgb[(size_t(y) * 960 + x) * 3 + c])); };
        // At the view's height of 540 a 4:3 picture is 720 wide, which leaves (960 - 720) / 2 =
        // 120 columns on each side. The samples keep 20 columns away from the edges at 120 and
        // 840, and the tolerances leave room for JPEG loss.
        for (int x : {10, 100, 860, 950})  // the bars: 120 columns each side
            for (int c = 0; c < 3; ++c) EXPECT_NEAR(px(x, c), 0x28, 12) << x << "," << y;
        for (int x : {140, 480, 820}) {
            EXPECT_LT(px(x, 0), 40) << x << "," << y;
            EXPECT_GT(px(x, 1), 170) << x << "," << y;
            EXPECT_LT(px(x, 2), 40) << x << "," << y;
        }
    }
    // Windows-style separators are read as folders.
    const std::string back = Allowed() + "\\win\\shot2.jpg";
    EXPECT_EQ(call(id, "snipping", {{"img_path", back}}).value("code", 1), 0);
    // The folder win and the file exist under their normal names, so the backslashes were turned
    // into separators and did not become part of a file name.
    EXPECT_TRUE(Exists(Allowed() + "/win/shot2.jpg"));

    // A grey frame is refused.
    std::vector<uint8_t> grey(size_t(w) * h * 4, 0x80);
    control->RaiseFrame(grey.data(), w, h);
    const std::string greyShot = Allowed() + "/grey.jpg";
    EXPECT_EQ(call(id, "snipping", {{"img_path", greyShot}}).value("code", 0), -63530);
    EXPECT_FALSE(Exists(greyShot));

    // A head view writes nothing.
    ASSERT_EQ(call(id, "set_mode", {{"mode", "head"}}).value("code", 1), 0);
    // The coloured frame that was saved before is used again, so the greyness check cannot be the
    // cause of this refusal.
    control->RaiseFrame(frame.data(), w, h);
    const std::string headShot = Allowed() + "/head.jpg";
    EXPECT_EQ(call(id, "snipping", {{"img_path", headShot}}).value("code", 0), -63530);
    EXPECT_FALSE(Exists(headShot));
    EXPECT_NE(ReadAllLogs().find("Image File Write Failed"), std::string::npos);
}

// The entry object is shared by the instances: when one goes, the object and its player go too,
// and the instance that stays gets a new one with its next request.
TEST_F(LivingPluginTest, EachInstanceGoingAwayDropsTheEntryObject) {
    load();
    PP_Instance a = create();
    PP_Instance b = create();
    SilentServer server;
    // Instance a has to be playing, or its destruction would have no running player to stop.
    startQuiet(a, server);
    EXPECT_EQ(call(b, "set_volumn", {{"volumn", 30}}).value("code", 1), 0);
    // A value that differs from the default, so a new player can be told from the old one at the
    // end.
    EXPECT_EQ(call(b, "get_volumn").value("volumn", 0), 30);
    size_t logMark = ReadAllLogs().size();
    ASSERT_TRUE(host.DestroyInstance(a));
    host.Sync();
    std::string log = ReadAllLogs().substr(logMark);
    size_t stopped = log.find("YALOVazoziZoziza::OnPlayerStop");
    size_t released = log.find("release the entry object");
    ASSERT_NE(stopped, std::string::npos) << "the player was stopped";
    ASSERT_NE(released, std::string::npos);
    // Both positions are counted from the same mark, so comparing them gives the order of the two
    // steps.
    EXPECT_LT(stopped, released) << "the player stops before the entry object goes";
    // b was not touched, yet its volume of 30 is gone: the state lived in the dropped object and
    // not in the instance.
    EXPECT_EQ(call(b, "get_volumn").value("volumn", 0), 100) << "a new entry object with a new player";
    EXPECT_EQ(Count(ReadAllLogs(), "old version will crash"), 0u);
}

}  // namespace
}  // namespace living_test
