// The extended live-room build yppzegox in the headless host over the media engine double
// and the service double: its five page methods, the audio road into both recognizers,
// and its unloading while a recognition runs.
#include <dirent.h>
#include <dlfcn.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <Poco/Net/WebSocket.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "media_engine_double/control.h"
#include "ytesting/elementary.h"
#include "ytesting/plugin_host.h"
#include "ytesting/service_double.h"
#include "ytesting/temp_dir.h"

namespace {

using nlohmann::json;
namespace med = media_engine_double;
using namespace std::chrono_literals;

const char* const kPath = "/audio2words/dynamic/recognize";

std::string Root() {
    const char* data = std::getenv("XDG_DATA_HOME");
    return std::string(data ? data : "/tmp") + "/yppzegox-root/";
}

// The names of this process's threads.
std::multiset<std::string> ThreadNames() {
    std::multiset<std::string> names;
    DIR* d = opendir("/proc/self/task");
    if (!d) return names;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream in(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string name;
        std::getline(in, name);
        names.insert(name);
    }
    closedir(d);
    return names;
}

// Frames a WebSocket route received.
struct Session {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::pair<bool, std::string>> frames;  // (text, data)
    bool ended = false;
    size_t count() {
        std::lock_guard<std::mutex> g(lock);
        return frames.size();
    }
    template <typename Pred>
    bool waitUntil(Pred pred, std::chrono::milliseconds wait = 10s) {
        std::unique_lock<std::mutex> g(lock);
        return changed.wait_for(g, wait, [&] { return pred(); });
    }
};

class Extended : public ytesting::PluginHostTest {
protected:
    void SetUp() override {
        med::reset();
        service.start();
        service.on(kPath, ytesting::Reply::json(kAnswer));
        ytesting::WritePpapiJson({{"yppapi-roo-path", Root()},
                                  {"yppapi-log-path", ""},
                                  {"yppzegox-recognizer-url", service.url(kPath)},
                                  {"yppzegox-recognizer-ca-file", service.caPath()},
                                  {"yppzegox-connect-timeout-ms", 2000},
                                  {"yppzegox-answer-timeout-ms", 3000}});
    }
    void TearDown() override {
        med::reset();
        host.Shutdown();
        med::reset();
        service.stop();
    }
    PP_Instance loadAndInit() {
        loadPlugin(YPPZEGOX_PLUGIN, false);
        PP_Instance id = create();
        send(id, "initSDK", {{"appId", "a"}, {"roomId", "r"}, {"streamId", 7}});
        json r = reply(id, "initSDK_cb");
        EXPECT_EQ(r["errNo"], 0) << r;
        return id;
    }
    // The next reply to a callback for which match holds.
    template <typename Match>
    json next(PP_Instance id, const std::string& callback, Match match, std::chrono::milliseconds wait = 10s) {
        json j = waitFor(
            id, [&](const json& m) { return m.value("callback", "") == callback && match(m["parameters"]); }, wait);
        return j.is_null() ? j : j["parameters"];
    }
    // The route holds the session: the connection may outlive the test's body.
    ytesting::ServiceDouble::WebSocketHandler recording(std::shared_ptr<Session> held,
                                                        std::vector<std::string> afterFirst,
                                                        std::vector<std::string> afterEos) {
        return [held, afterFirst, afterEos](Poco::Net::WebSocket& ws, const ytesting::RecordedRequest&) {
            Session& s = *held;
            std::vector<char> buffer(1 << 16);
            for (bool first = true;; first = false) {
                int flags = 0;
                int n = ws.receiveFrame(buffer.data(), int(buffer.size()), flags);
                int op = flags & Poco::Net::WebSocket::FRAME_OP_BITMASK;
                if ((n <= 0 && flags == 0) || op == Poco::Net::WebSocket::FRAME_OP_CLOSE) break;
                bool text = op == Poco::Net::WebSocket::FRAME_OP_TEXT;
                std::string data(buffer.data(), size_t(std::max(n, 0)));
                {
                    std::lock_guard<std::mutex> g(s.lock);
                    s.frames.emplace_back(text, data);
                    s.changed.notify_all();
                }
                auto sendAll = [&](const std::vector<std::string>& texts) {
                    for (const auto& t : texts) ws.sendFrame(t.data(), int(t.size()), Poco::Net::WebSocket::FRAME_TEXT);
                };
                if (first) sendAll(afterFirst);
                if (text && data == "EOS") sendAll(afterEos);
            }
            std::lock_guard<std::mutex> g(s.lock);
            s.ended = true;
            s.changed.notify_all();
        };
    }
    void roundTrip(PP_Instance id) {
        send(id, "test", json::object(), "sync");
        ASSERT_FALSE(reply(id, "sync").is_null());
    }
    std::string wsUrl(const std::string& path) { return "ws://127.0.0.1:" + std::to_string(service.port()) + path; }

    static constexpr const char* kAnswer = R"({"status":"2","result":"hello"})";
    ytesting::ServiceDouble service;
};

TEST_F(Extended, TheFiveMethodsAreTheExtendedBuildsOnly) {
    const char* names[] = {"startAudioListener", "stopAudioListener", "startSoundLevelMonitor",
                           "stopSoundLevelMonitor", "RecordAudioCancle"};
    loadPlugin(YPPZEGO_PLUGIN, false);
    PP_Instance plain = create();
    for (const char* name : names) {
        send(plain, name);
        json r = waitFor(plain, [&](const json& m) { return m.value("method", "") == name; });
        EXPECT_EQ(r.value("errNo", 0), -99999) << name << " is not a method of yppzego";
    }
    host.Shutdown();
    med::reset();

    loadPlugin(YPPZEGOX_PLUGIN, false);
    PP_Instance id = create();
    // Before initSDK: the engine steps answer "sdk is uninit."; the cancel answers as stopRecordAudio.
    for (const char* name : names) {
        send(id, name, {{"type", "other"}});
        if (std::string(name) == "stopSoundLevelMonitor" || std::string(name) == "startSoundLevelMonitor" ||
            std::string(name) == "startAudioListener" || std::string(name) == "stopAudioListener") {
            json r = reply(id, std::string(name) + "_cb");
            EXPECT_EQ(r["errNo"], -1) << name << r;
            EXPECT_EQ(r["errMsg"], "sdk is uninit.") << name;
            EXPECT_EQ(r["nativeMethod"], name);
        } else {
            json r = reply(id, "RecordAudioCancle_cb");
            EXPECT_EQ(r["nativeMethod"], "RecordAudioCancle") << r;
        }
    }
    EXPECT_EQ(med::count("startAudioListener"), 0u);
    EXPECT_EQ(med::count("stopRecordAudio"), 1u);
}

TEST_F(Extended, RecordTransferUploadsTheCaptureAndAnswersTwice) {
    PP_Instance id = loadAndInit();
    send(id, "startAudioListener", {{"type", "recordTransfer"}, {"userData2", 1}});
    ASSERT_TRUE(med::waitForListenerBlocks(15, 10s));
    send(id, "stopAudioListener", {{"type", "recordTransfer"}, {"recordId", "rec-1"}});
    json first = reply(id, "stopAudioListener_cb");
    json second = reply(id, "stopAudioListener_cb");
    EXPECT_EQ(first["errNo"], 2) << first;
    EXPECT_EQ(first["errMsg"], kAnswer);
    EXPECT_EQ(first["recordId"], "rec-1");
    EXPECT_EQ(first["nativeMethod"], "stopAudioListener");
    EXPECT_EQ(second["errNo"], 0) << second;
    EXPECT_FALSE(second.contains("recordId"));

    auto calls = med::calls();
    bool found = false;
    for (const auto& c : calls)
        if (c.name == "startAudioListener") {
            found = true;
            EXPECT_EQ(c.args, (std::vector<std::string>{"44100", "1", "2"}));
        }
    EXPECT_TRUE(found);
    ytesting::RecordedRequest req = service.lastRequest(kPath);
    // The body is the blocks from the start until the stop, in order.
    std::vector<std::string> blocks = med::listenerBlocks();
    std::string prefix;
    size_t k = 0;
    while (k < blocks.size() && prefix.size() < req.body.size()) prefix += blocks[k++];
    EXPECT_EQ(req.body, prefix);
    EXPECT_GE(k, 15u);
    ytesting::TempDir dir;
    std::ofstream(dir.file("body.mp3"), std::ios::binary) << req.body;
    ytesting::ProbedStream probed = ytesting::probeStream(dir.file("body.mp3"), "a:0");
    EXPECT_EQ(probed.codec, "mp3");
    EXPECT_EQ(probed.sampleRate, 44100);
    EXPECT_EQ(probed.channels, 1);
}

TEST_F(Extended, BlocksWithAnErrorCodeOrInNoModeAreDropped) {
    PP_Instance id = loadAndInit();
    // Mode -1: the engine captures, no recognizer is fed.
    auto sp = std::make_shared<Session>();
    Session& s = *sp;
    service.onWebSocket("/speech", recording(sp, {}, {}));
    send(id, "startAudioListener", {{"type", "other"}});
    ASSERT_TRUE(med::waitForListenerBlocks(5, 10s));
    // Error codes: a WebSocket capture whose blocks all carry -1.
    med::setListenerCode(-1);
    send(id, "startAudioListener", {{"type", "speechTransfer"}, {"str", {{"k", 1}}}, {"voiceUrl", wsUrl("/speech")}});
    ASSERT_TRUE(s.waitUntil([&] { return !s.frames.empty(); }));
    ASSERT_TRUE(med::waitForListenerBlocks(8, 10s));
    send(id, "stopAudioListener", {{"type", "speechTransfer"}});
    ASSERT_TRUE(s.waitUntil([&] { return s.frames.size() >= 2; }));
    std::lock_guard<std::mutex> g(s.lock);
    ASSERT_EQ(s.frames.size(), 2u) << "the start text and EOS, no audio";
    EXPECT_EQ(s.frames[0].second, R"({ "k" : 1 })");
    EXPECT_EQ(s.frames[1].second, "EOS");
    EXPECT_EQ(service.requestCount(kPath), 0u);
}

TEST_F(Extended, SpeechTransferStreamsAndReportsAsMessagesArrive) {
    PP_Instance id = loadAndInit();
    auto sp = std::make_shared<Session>();
    Session& s = *sp;
    service.onWebSocket("/speech", recording(sp, {"partial", "x", "ok"}, {"final"}));
    send(id, "startAudioListener", {{"type", "speechTransfer"}, {"str", {{"lang", "en"}}}, {"voiceUrl", wsUrl("/speech")}});
    auto message = [&](const std::string& text, std::chrono::milliseconds wait = 10s) {
        return next(
            id, "startAudioListener_cb", [&](const json& p) { return p.value("errMsg", "") == text; }, wait);
    };
    json partial = message("partial");
    EXPECT_EQ(partial["errNo"], 0);
    EXPECT_EQ(partial["type"], "speechTransfer");
    EXPECT_EQ(partial["nativeMethod"], "startAudioListener");
    ASSERT_FALSE(message("ok").is_null());
    ASSERT_TRUE(s.waitUntil([&] { return s.frames.size() >= 6; }));
    send(id, "stopAudioListener", {{"type", "speechTransfer"}});
    EXPECT_EQ(reply(id, "stopAudioListener_cb")["errNo"], 0);
    ASSERT_FALSE(message("final").is_null()) << "messages after the stop still reach the page";
    EXPECT_TRUE(message("x", 300ms).is_null()) << "a 1-byte message is not passed on";
    std::lock_guard<std::mutex> g(s.lock);
    EXPECT_EQ(s.frames.front(), std::make_pair(true, std::string(R"({ "lang" : "en" })")));
    EXPECT_EQ(s.frames.back(), std::make_pair(true, std::string("EOS")));
    std::vector<std::string> blocks = med::listenerBlocks();
    for (size_t i = 1; i + 1 < s.frames.size(); ++i) {
        EXPECT_FALSE(s.frames[i].first);
        ASSERT_LT(i - 1, blocks.size());
        EXPECT_EQ(s.frames[i].second, blocks[i - 1]);
    }
}

TEST_F(Extended, RecordAudioCancleForEachType) {
    PP_Instance id = loadAndInit();
    // recordTransfer: the upload ends, the answer is dropped, the engine's recording stops.
    send(id, "startAudioListener", {{"type", "recordTransfer"}});
    ASSERT_TRUE(med::waitForListenerBlocks(3, 10s));
    send(id, "RecordAudioCancle", {{"type", "recordTransfer"}});
    json r = reply(id, "RecordAudioCancle_cb");
    EXPECT_EQ(r["nativeMethod"], "RecordAudioCancle") << r;
    EXPECT_TRUE(service.waitForRequests(kPath, 1, 5s));
    // speechTransfer: the audio stops, the connection stays.
    auto sp = std::make_shared<Session>();
    Session& s = *sp;
    service.onWebSocket("/speech", recording(sp, {}, {}));
    send(id, "startAudioListener", {{"type", "speechTransfer"}, {"voiceUrl", wsUrl("/speech")}});
    ASSERT_TRUE(s.waitUntil([&] { return s.frames.size() >= 4; }));
    send(id, "RecordAudioCancle", {{"type", "speechTransfer"}});
    EXPECT_EQ(reply(id, "RecordAudioCancle_cb")["nativeMethod"], "RecordAudioCancle");
    size_t frames = s.count();
    std::this_thread::sleep_for(300ms);
    EXPECT_LE(s.count(), frames + 1) << "at most a block under way when the mode changed";
    {
        std::lock_guard<std::mutex> g(s.lock);
        EXPECT_FALSE(s.ended) << "the connection stays";
        EXPECT_EQ(s.frames.front(), std::make_pair(true, std::string())) << "no \"str\": an empty start text";
    }
    // Another type: the recording still stops and the page is answered.
    send(id, "RecordAudioCancle", {{"type", "nothing"}});
    EXPECT_EQ(reply(id, "RecordAudioCancle_cb")["nativeMethod"], "RecordAudioCancle");
    EXPECT_EQ(med::count("stopRecordAudio"), 3u);
}

TEST_F(Extended, RecordAudioCancleForAnUnknownInstanceDoesNothing) {
    loadPlugin(YPPZEGOX_TEST_PLUGIN, false);
    void* lib = dlopen(YPPZEGOX_TEST_PLUGIN, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(lib, nullptr);
    auto method = reinterpret_cast<bool (*)(int, const char*, const char*)>(dlsym(lib, "yppzego_test_module_method"));
    dlclose(lib);
    ASSERT_NE(method, nullptr);
    PP_Instance id = create();
    send(id, "initSDK", {{"appId", "a"}, {"roomId", "r"}, {"streamId", 7}});
    ASSERT_EQ(reply(id, "initSDK_cb")["errNo"], 0);
    send(id, "startAudioListener", {{"type", "recordTransfer"}});
    ASSERT_TRUE(med::waitForListenerBlocks(3, 10s));
    const json userData = {{"callback", "gone"}, {"instance", id + 100}, {"method", "RecordAudioCancle"}};
    ASSERT_TRUE(method(id, "RecordAudioCancle",
                       json({{"instance", id + 100}, {"type", "recordTransfer"}, {"userData", userData}}).dump().c_str()));
    roundTrip(id);
    EXPECT_TRUE(all(id, "gone").empty()) << "no reply";
    EXPECT_EQ(med::count("stopRecordAudio"), 0u) << "the engine's recording is left alone";
    // The capture still feeds the upload: the stop reads the recognition answer.
    send(id, "stopAudioListener", {{"type", "recordTransfer"}, {"recordId", "r1"}});
    json r = reply(id, "stopAudioListener_cb");
    EXPECT_EQ(r["errNo"], 2) << r;
    EXPECT_EQ(r["recordId"], "r1");
    EXPECT_GT(service.lastRequest(kPath).body.size(), 0u);
}

TEST_F(Extended, SoundLevelMonitorRepliesEachCycleUntilStopped) {
    PP_Instance id = loadAndInit();
    send(id, "startSoundLevelMonitor", {{"soundLevelCount", 40}});
    for (int i = 0; i < 3; ++i) {
        json r = reply(id, "startSoundLevelMonitor_cb");
        EXPECT_EQ(r["errNo"], 0) << r;
        EXPECT_EQ(r["level"], i * 10);
    }
    send(id, "stopSoundLevelMonitor");
    roundTrip(id);
    EXPECT_FALSE(med::monitorRunning());
    EXPECT_TRUE(all(id, "stopSoundLevelMonitor_cb").empty()) << "a stop is not answered";
    // "1,000" reads as 1000 ms.
    send(id, "startSoundLevelMonitor", {{"soundLevelCount", "1,000"}});
    ASSERT_TRUE(med::waitForCalls("startSoundLevelMonitor", 2, 5s));
    EXPECT_EQ(med::calls().back().args.at(0), "1000");
}

TEST_F(Extended, UnloadingDuringAWebSocketRecognitionLeavesNoThread) {
    std::multiset<std::string> before = ThreadNames();
    PP_Instance id = loadAndInit();
    auto sp = std::make_shared<Session>();
    Session& s = *sp;
    service.onWebSocket("/speech", recording(sp, {}, {}));
    send(id, "startAudioListener", {{"type", "speechTransfer"}, {"voiceUrl", wsUrl("/speech")}});
    send(id, "startSoundLevelMonitor", {{"soundLevelCount", 20}});
    ASSERT_TRUE(s.waitUntil([&] { return s.frames.size() >= 3; }));
    std::multiset<std::string> during = ThreadNames();
    EXPECT_EQ(during.count("ywsconnection"), 1u);
    EXPECT_EQ(during.count("medcapture"), 1u);
    host.Shutdown();
    for (const char* name : {"ywsconnection", "ywsmonitor", "medcapture", "medmonitor"})
        EXPECT_EQ(ThreadNames().count(name), before.count(name)) << name;
    EXPECT_TRUE(s.waitUntil([&] { return s.ended; }, 5s)) << "the service sees the connection end";
}

}  // namespace
