// The network test against a real nginx-rtmp with an ffmpeg publisher at a
// fixed bit rate, and its failures at each step of the RTMP session.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "rtc_base/thread.h"
#include "yalo_log.h"
#include "yalo_network.h"
#include "ytesting/net.h"
#include "ytesting/peers.h"
#include "ytesting/tools.h"

namespace {

using namespace std::chrono_literals;
using namespace yalo_player;

// Measures a live stream through YALONetwork and then makes its session fail at different steps,
// recording what the callbacks and the log deliver. The callbacks arrive on the network object's
// own thread, so both recorders lock, and the test waits for the finished event before it reads
// the results. The fixture installs the log recorder around each test and checks at the end that
// no line held a token. The failure cases reuse the network object and server of the measurement,
// so they also show that a finished test leaves the object usable.
class Lines : public YALOLogSink {
public:
    void log(YALO_LOG_LEVEL, const char* text) override {
        std::lock_guard<std::mutex> l(mu_);
        lines_.push_back(text);
    }
    std::vector<std::string> all() {
        std::lock_guard<std::mutex> l(mu_);
        return lines_;
    }

private:
    std::mutex mu_;
    std::vector<std::string> lines_;
};

// Keeps the events in order of arrival; add() extends events_, threads and contexts together. The
// three public vectors are read without the lock, so read them only after waitFinished has
// returned true.
class Events : public IYALONetworkEvent {
public:
    void OnNetworkStart(int context) override { add("start", context); }
    void OnNetworkSpeed(int context, int speed) override {
        // add() takes and releases mu_ itself. Calling it with the lock below already held would
        // block forever, because std::mutex is not recursive.
        add("speed", context);
        std::lock_guard<std::mutex> l(mu_);
        speeds.push_back(speed);
    }
    void OnNetworkFinished(int context, int code) override { add("finished " + std::to_string(code), context); }

    bool waitFinished(std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> l(mu_);
        // The predicate covers a finish that came before the wait began. With a time-out of 0 ms
        // the call simply reports whether the finish has already been delivered.
        return cv_.wait_for(l, timeout, [&] { return finished_; });
    }
    // The events but the speed reports, in order.
    std::vector<std::string> outline() {
        std::lock_guard<std::mutex> l(mu_);
        std::vector<std::string> out;
        for (const auto& e : events_)
            if (e != "speed") out.push_back(e);
        return out;
    }
    std::vector<int> speeds;
    std::vector<std::string> threads;
    std::vector<int> contexts;

private:
    void add(const std::string& event, int context) {
        std::lock_guard<std::mutex> l(mu_);
        events_.push_back(event);
        contexts.push_back(context);
        rtc::Thread* t = rtc::Thread::Current();
        // Current() gives null on a thread that is not an rtc thread; an empty name is recorded
        // then.
        threads.push_back(t ? t->name() : "");
        // Compares the first eight letters only, because the result code follows the word, as in
        // "finished 0".
        if (event.compare(0, 8, "finished") == 0) finished_ = true;
        cv_.notify_all();
    }
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::string> events_;
    bool finished_ = false;
};

class NetworkTest : public ::testing::Test {
protected:
    void SetUp() override { setLogSink(&lines_); }
    void TearDown() override {
        // The sink is detached before the fixture and its lines_ go away, and before the lines are
        // checked.
        setLogSink(nullptr);
        for (const std::string& line : lines_.all()) EXPECT_EQ(line.find("token"), std::string::npos) << line;
    }
    Lines lines_;
};

TEST(NetworkUrlForLog, KeepsSchemeHostAndPathOnly) {
    // The last path part is the stream key and becomes ***, and the query is dropped. The cases
    // below also drop the user name, password and fragment, keep a file extension, and give an
    // empty text when there is no scheme and host.
    EXPECT_EQ(urlForLog("rtmp://h:1935/live/s?token=abc&x=1"), "rtmp://h:1935/live/***");
    EXPECT_EQ(urlForLog("rtmp://user:pw@h/live/s#frag"), "rtmp://h/live/***");
    EXPECT_EQ(urlForLog("rtmp://h/live/s"), "rtmp://h/live/***");
    EXPECT_EQ(urlForLog("https://h/live/s.flv?sign=x"), "https://h/live/***.flv");
    EXPECT_EQ(urlForLog("?token=a"), "");
}

TEST_F(NetworkTest, MeasuresAStreamOfSteadyRateThenFailsAtEachStep) {
    ytesting::NginxRtmp nginx;
    nginx.start();
    ytesting::ChildProcess publisher;
    // 800 kbit/s constant: x264 pads to the rate (filler units); a key picture
    // every 0.2 s, as the server starts a player at one.
    publisher.start(ytesting::requireProgram("ffmpeg", "ffmpeg"),
                    {"-hide_banner", "-nostdin", "-re", "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-an",
                     "-c:v", "libx264", "-preset", "ultrafast", "-g", "5", "-pix_fmt", "yuv420p", "-b:v", "800k",
                     "-minrate", "800k", "-maxrate", "800k", "-bufsize", "400k", "-x264-params", "nal-hrd=cbr:force-cfr=1",
                     "-f", "flv", nginx.rtmpUrl("class")});
    ASSERT_TRUE(nginx.waitForPublisher("class", 10s)) << publisher.describe();
    // With a key picture every 0.2 s, half a second gives the server at least two before the first
    // player connects.
    std::this_thread::sleep_for(500ms);

    YALONetwork::Options options;
    // Matters for the stream nobody publishes, further below: the failure then comes after about
    // one second.
    options.timeoutMs = 1000;  // the read time-out, shortened
    YALONetwork network(options);
    {
        Events ev;
        const std::string url = nginx.rtmpUrl("class") + "?token=secret-signature&expire=1";
        const auto started = std::chrono::steady_clock::now();
        // Runs for 5000 ms with a report every 1000 ms; the 7 is the caller's own number and must
        // come back with each event.
        ASSERT_EQ(network.networkTesting(url.c_str(), 5000, 1000, &ev, 7), 0);
        ASSERT_TRUE(ev.waitFinished(15s));
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_GE(took, 5s);
        EXPECT_LT(took, 8s);
        EXPECT_EQ(ev.outline(), (std::vector<std::string>{"start", "finished 0"}));
        // 5000 / 1000 allows five reports, but the fifth falls together with the end of the test
        // and may be missing.
        ASSERT_GE(ev.speeds.size(), 4u);
        EXPECT_LE(ev.speeds.size(), 5u);
        for (int speed : ev.speeds) {
            std::printf("speed %d\n", speed);
            // Speeds are in bytes per second: 800 kbit/s is 100000. The range leaves room for
            // container overhead, sound-free bursts and uneven delivery.
            EXPECT_GT(speed, 70000);
            EXPECT_LT(speed, 140000);
        }
        for (int c : ev.contexts) EXPECT_EQ(c, 7);
        for (const auto& t : ev.threads) EXPECT_EQ(t, "network_testing_thread");
        // Logged with its stream key ("class") masked and no query.
        const std::string shown = nginx.rtmpUrl("class").substr(0, nginx.rtmpUrl("class").size() - 5) + "***";
        bool logged = false;
        for (const std::string& line : lines_.all()) {
            if (line == "YALONetwork::networkTesting url[" + shown + "]") logged = true;
            EXPECT_EQ(line.find("secret-signature"), std::string::npos) << line;
        }
        EXPECT_TRUE(logged);
    }

    // A test replaced by a new one and a terminated one both end with 0.
    {
        Events first, second;
        // 60 seconds is far longer than this block runs, so the first test can end only by being
        // replaced and the second only by the terminate call.
        ASSERT_EQ(network.networkTesting(nginx.rtmpUrl("class").c_str(), 60000, 1000, &first, 1), 0);
        std::this_thread::sleep_for(1200ms);
        ASSERT_EQ(network.networkTesting(nginx.rtmpUrl("class").c_str(), 60000, 1000, &second, 2), 0);
        // No waiting allowed: the replaced test must have delivered its finish before the second
        // networkTesting returned. The same holds for networkTerminate below, so a caller may drop
        // its event object afterwards.
        ASSERT_TRUE(first.waitFinished(0ms));
        EXPECT_EQ(first.outline(), (std::vector<std::string>{"start", "finished 0"}));
        std::this_thread::sleep_for(1200ms);
        const auto stopping = std::chrono::steady_clock::now();
        ASSERT_EQ(network.networkTerminate(), 0);
        // Stopping must interrupt the running test and not wait out its remaining time.
        EXPECT_LT(std::chrono::steady_clock::now() - stopping, 2s);
        ASSERT_TRUE(second.waitFinished(0ms));
        EXPECT_EQ(second.outline(), (std::vector<std::string>{"start", "finished 0"}));
        EXPECT_GE(second.speeds.size(), 1u);
        EXPECT_EQ(network.networkTerminate(), 0);  // idle: nothing to do
    }

    // A port with nothing listening, so the connection is refused at once.
    const uint16_t closed = ytesting::freeTcpPort();
    // The addresses fail at different points: no connection, no such host, an unknown application,
    // a stream without a publisher, and a scheme that is not RTMP.
    struct Case {
        std::string url;
        int code;
    } cases[] = {
        {"rtmp://127.0.0.1:" + std::to_string(closed) + "/live/class", kNetworkHandshakeFailed},
        {"rtmp://no..such.host/live/class", kNetworkHandshakeFailed},  // refused by the resolver, no query sent
        {"rtmp://127.0.0.1:" + std::to_string(nginx.rtmpPort()) + "/nosuchapp/class", kNetworkConnectAppFailed},
        {nginx.rtmpUrl("nobody") + "?token=secret", kNetworkReadFailed},
        {"http://127.0.0.1/live/class", kNetworkCreateFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        Events ev;
        const auto started = std::chrono::steady_clock::now();
        // Even the address with the wrong scheme is accepted with 0; the failure is reported
        // through the finished event, after a start event.
        ASSERT_EQ(network.networkTesting(c.url.c_str(), 5000, 1000, &ev, 3), 0);
        ASSERT_TRUE(ev.waitFinished(10s));
        EXPECT_EQ(ev.outline(), (std::vector<std::string>{"start", "finished " + std::to_string(c.code)}));
        EXPECT_TRUE(ev.speeds.empty());
        if (c.code == kNetworkReadFailed) {
            // A missing stream is noticed only by the read time-out, so at least the 1000 ms set
            // above must pass.
            EXPECT_GE(std::chrono::steady_clock::now() - started, 1s);
        }
    }
}

}  // namespace
