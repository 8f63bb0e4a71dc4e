// The speech recognizers against the service double (HTTP, HTTPS, WebSocket plain and
// TLS) and an independent python3-websockets peer, fed with the media engine double's
// MP3 blocks.
#include <gtest/gtest.h>

#include <Poco/Net/WebSocket.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include "media_engine_double/control.h"
#include "IYaloMediaEngine.h"
#include "sysutil.h"
#include "yhttprecognizer.h"
#include "ytesting/elementary.h"
#include "ytesting/net.h"
#include "ytesting/process.h"
#include "ytesting/service_double.h"
#include "ytesting/temp_dir.h"
#include "ytesting/test_ca.h"
#include "ytesting/tools.h"
#include "ywsrecognizer.h"

// The recognizers log through the plug-in foundation, which expects a plug-in module.
namespace pp {
class Module;
// Returning null means these tests run with no module object behind the recognizers; the
// definition is there so that the foundation's reference to it links.
Module* CreateModule() { return nullptr; }
}  // namespace pp

namespace {

namespace med = media_engine_double;
using namespace std::chrono_literals;

// The route is registered at the service double and put at the end of the URLs. The request line
// check and the refused-port URL below spell the same path out as literals, so a change here has
// to be made there too.
const char* const kPath = "/audio2words/dynamic/recognize";

// Joins without separators, because a chunked body arrives as one run of bytes in which the block
// borders can no longer be seen.
std::string Join(const std::vector<std::string>& blocks) {
    std::string all;
    for (const auto& b : blocks) all += b;
    return all;
}

// Runs the double's listener into a sink until n blocks went out, then stops it.
void Capture(size_t n, std::function<void(const char*, int)> sink) {
    yalo::IYaloMediaEngine* engine = yalo::getYaloMediaEngine();
    // The sink usually refers to a recognizer on the caller's stack, so the listener has to be
    // stopped before this function returns.
    engine->startAudioListener(
        [sink](int code, int, int, char* data, int length) {
            // Blocks with another code are not passed on, so the sink sees audio data alone.
            if (code == 0) sink(data, length);
        },
        44100, 1, 2);
    // A fatal assertion leaves only this function and needs a void return type; the calling test
    // carries on after it. More than n blocks may go out before the stop takes effect, so the
    // tests compare with med::listenerBlocks() and not with n.
    ASSERT_TRUE(med::waitForListenerBlocks(n, 10s));
    // The stop is answered through a callback, on whatever thread the engine uses. The promise
    // turns that into a wait, so the block list can be read as final afterwards.
    std::promise<int> stopped;
    engine->stopAudioListener([&](int code) { stopped.set_value(code); });
    ASSERT_EQ(stopped.get_future().get(), 0);
}

// The defaults stand for "no answer": 0 calls and a code of -100, which none of the tests expects.
// Counting the calls shows a missing answer as well as a doubled one.
struct Finish {
    int calls = 0;
    int code = -100;
    std::string text;
};

// The callback writes into a local by reference and the result is returned right after the call.
// This relies on RecordAudioFinish answering before it returns, or not at all; an answer given
// later would write into a dead stack frame.
Finish FinishOf(YALORecognizer& r) {
    Finish f;
    r.RecordAudioFinish([&](int code, const std::string& text) {
        ++f.calls;
        f.code = code;
        f.text = text;
    });
    return f;
}

// Each test gets its own service and settings. Tests adjust the settings before they build a
// recognizer from them, and the recognizers are locals of the test body, so they are gone before
// TearDown stops the service.
class Recognizer : public ::testing::Test {
protected:
    void SetUp() override {
        med::reset();
        service.start();
        // The URL is asked for after the start, when the service is listening.
        settings.url = service.url(kPath);
        settings.connectTimeoutMs = 2000;
        // Three seconds leaves room for ordinary answers; the tests about silent or slow services
        // set a shorter value of their own.
        settings.answerTimeoutMs = 3000;
    }
    void TearDown() override {
        med::reset();
        service.stop();
    }
    ytesting::ServiceDouble service;
    yrecognizer::Settings settings;
};

// ---- HTTP ----------------------------------------------------------------------------------

TEST_F(Recognizer, HttpUploadIsOneChunkedPutOfTheMp3Blocks) {
    const std::string answer = R"({"status":2,"text":"hello there"})";
    service.on(kPath, ytesting::Reply::json(answer));
    YALORecognizer r(settings);
    const std::string mac = SysUtil::GetMacAddress();
    // The header is compared as exact text, so the key order and the double spaces count. An empty
    // address, as in the next check, keeps the cuid key with an empty value.
    EXPECT_EQ(r.paramHeader(),
              "{  \"cuid\" : \"" + mac + "\",  \"fm\" : \"mp3\",  \"fr\" : \"windows-x\",  \"uid\" : 12}");
    EXPECT_EQ(YALORecognizer::ParamHeader(""),
              "{  \"cuid\" : \"\",  \"fm\" : \"mp3\",  \"fr\" : \"windows-x\",  \"uid\" : 12}");

    r.StartRecordAudio();
    // Blocks are written while the engine is still producing them, so this covers a real streamed
    // upload and not a buffer sent at the end.
    Capture(20, [&](const char* data, int length) { r.WriteAudio(data, length); });
    Finish f = FinishOf(r);
    EXPECT_EQ(f.calls, 1);
    // The code is the "status" field inside the JSON answer, not the HTTP status, and the text is
    // the answer unchanged.
    EXPECT_EQ(f.code, 2);
    EXPECT_EQ(f.text, answer);

    ASSERT_EQ(service.requestCount(kPath), 1u);
    ytesting::RecordedRequest req = service.lastRequest(kPath);
    EXPECT_EQ(req.method + " " + req.uri + " " + req.version, "PUT /audio2words/dynamic/recognize HTTP/1.1");
    EXPECT_EQ(req.header("Transfer-Encoding"), "chunked");
    EXPECT_EQ(req.header("Content-Type"), "audio/x-raw");
    EXPECT_EQ(req.header("param"), r.paramHeader());
    const std::string blocks = Join(med::listenerBlocks());
    ASSERT_GE(med::listenerBlocks().size(), 20u);
    EXPECT_EQ(req.body, blocks) << "the body is the blocks, in order, nothing else";

    ytesting::TempDir dir;
    // The stream is a temporary, destroyed at the end of this statement. The file is therefore
    // flushed and closed before the probe opens it.
    std::ofstream(dir.file("body.mp3"), std::ios::binary) << req.body;
    ytesting::ProbedStream probed = ytesting::probeStream(dir.file("body.mp3"), "a:0");
    EXPECT_EQ(probed.codec, "mp3");
    // The expected rate and channel count match the 44100 and 1 that Capture passes to the engine,
    // so this shows that the upload kept the format as well as the bytes.
    EXPECT_EQ(probed.sampleRate, 44100);
    EXPECT_EQ(probed.channels, 1);
}

TEST_F(Recognizer, HttpAnswerStatusTable) {
    // Numeric statuses come through as they are, even 9. Among the strings, "1" and "5" convert,
    // while "3" and "x" give 0. An object without a status gives 12 but still hands over its text;
    // an array or broken JSON gives 12 and no text. The last row is valid JSON with status 2, but
    // at 19 + 10300 + 2 = 10321 bytes it is too long and also ends as 12 with no text.
    struct Case {
        std::string answer;
        int code;
        bool whole;  // the page receives the answer, else ""
    } cases[] = {
        {R"({"status":2,"t":"a"})", 2, true},   {R"({"status":"3"})", 0, true},
        {R"({"status":"1"})", 1, true},         {R"({"status":4})", 4, true},
        {R"({"status":"5"})", 5, true},         {R"({"status":9})", 9, true},
        {R"({"status":"x"})", 0, true},         {R"({"text":"no status"})", 12, true},
        {R"([1,2,3])", 12, false},              {"not json", 12, false},
        {"{\"status\":2,\"pad\":\"" + std::string(10300, 'a') + "\"}", 12, false},
    };
    // One recognizer serves all eleven rows, so each start also has to clear what the round before
    // it left behind.
    YALORecognizer r(settings);
    for (const auto& c : cases) {
        service.on(kPath, ytesting::Reply::json(c.answer));
        r.StartRecordAudio();
        r.WriteAudio("abc", 3);
        Finish f = FinishOf(r);
        EXPECT_EQ(f.calls, 1);
        EXPECT_EQ(f.code, c.code) << c.answer.substr(0, 40);
        EXPECT_EQ(f.text, c.whole ? c.answer : std::string()) << c.answer.substr(0, 40);
    }
    // Three bytes and no more: audio from the earlier rounds is not carried into the last request.
    EXPECT_EQ(service.lastRequest(kPath).body, "abc");
}

TEST_F(Recognizer, HttpAnswerInSmallPiecesIsReadWhole) {
    // The answer is 22 + 3000 + 2 = 3024 bytes long. Sent 100 at a time it takes 31 pieces, the
    // last one of 24 bytes, so a reader that stops after its first read would get broken JSON.
    std::string answer = "{\"status\":\"4\",\"text\":\"" + std::string(3000, 'w') + "\"}";
    service.on(kPath, [answer](const ytesting::RecordedRequest&) {
        ytesting::Reply reply = ytesting::Reply::json("");
        // The position sits behind a shared pointer because the lambda is not mutable and
        // std::function may copy it; all copies then advance the same counter.
        auto at = std::make_shared<size_t>(0);
        reply.stream = [answer, at](std::ostream& out) {
            if (*at >= answer.size()) return false;
            out << answer.substr(*at, 100);
            // Without the flush the pieces could gather in the stream's buffer and leave together,
            // and the test would no longer exercise partial reads.
            out.flush();
            *at += 100;
            std::this_thread::sleep_for(5ms);
            return true;
        };
        return reply;
    });
    YALORecognizer r(settings);
    // No audio is written here, which also shows that an upload with an empty body gets its answer
    // read.
    r.StartRecordAudio();
    Finish f = FinishOf(r);
    EXPECT_EQ(f.code, 4);
    EXPECT_EQ(f.text, answer);
}

TEST_F(Recognizer, HttpSilentOrMissingServiceEndsWithCode12InTime) {
    settings.answerTimeoutMs = 400;
    // The fault stays on the route until clearAllFaults, so the request is accepted but no answer
    // comes.
    service.setStickyFault(kPath, ytesting::Fault::hang());
    {
        YALORecognizer r(settings);
        r.StartRecordAudio();
        auto begin = std::chrono::steady_clock::now();
        Finish f = FinishOf(r);
        // The time-out is 400 ms; the 3 s bound leaves slack for a loaded machine and still
        // catches a wait without a limit.
        EXPECT_LT(std::chrono::steady_clock::now() - begin, 3s);
        EXPECT_EQ(f.calls, 1);
        EXPECT_EQ(f.code, 12);
        EXPECT_EQ(f.text, "");
        // A cancel after the finish: the answer cannot be read again; no callback exists.
        r.RecordAudioCancle();
    }
    service.clearAllFaults();
    {
        YALORecognizer r(settings);
        // Without a start there is no request to finish, so the callback is not called at all, not
        // even with an error code.
        EXPECT_EQ(FinishOf(r).calls, 0) << "no start, no answer";
        // Nothing is expected to listen on port 1 of the loopback address, so the connection is
        // refused at once. The failed start is not reported by itself: the write after it has to
        // be harmless, and the finish delivers the code.
        settings.url = "http://127.0.0.1:1/audio2words/dynamic/recognize";
        YALORecognizer refused(settings);
        refused.StartRecordAudio();
        refused.WriteAudio("abc", 3);
        Finish f = FinishOf(refused);
        EXPECT_EQ(f.calls, 1);
        EXPECT_EQ(f.code, 12);
        EXPECT_EQ(f.text, "");
    }
}

// A service that trickles its answer (one byte every 0.9 s, each read within its
// own time-out) is given up at the answer time-out as a whole, with code 12.
TEST_F(Recognizer, HttpTricklingAnswerEndsWithCode12WithinTheAnswerTimeOut) {
    // The answer has 26 bytes, which at 0.9 s each would take over 23 s. Every gap is shorter than
    // 1.5 s, so a limit on single reads would not fire; only a deadline over the whole answer
    // keeps the finish under 2.5 s.
    settings.answerTimeoutMs = 1500;
    service.on(kPath, [](const ytesting::RecordedRequest&) {
        ytesting::Reply reply = ytesting::Reply::json("");
        auto sent = std::make_shared<size_t>(0);
        reply.stream = [sent](std::ostream& out) {
            const std::string answer = R"({"status":2,"text":"late"})";
            if (*sent >= answer.size()) return false;
            out << answer[(*sent)++];
            out.flush();
            std::this_thread::sleep_for(900ms);
            // Once the client has gone the stream turns bad, and returning false ends the reply
            // instead of trickling on to the last byte.
            return static_cast<bool>(out);
        };
        return reply;
    });
    YALORecognizer r(settings);
    r.StartRecordAudio();
    r.WriteAudio("abc", 3);
    const auto begin = std::chrono::steady_clock::now();
    Finish f = FinishOf(r);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 2500ms);
    EXPECT_EQ(f.calls, 1);
    EXPECT_EQ(f.code, 12);
    EXPECT_EQ(f.text, "");
}

TEST_F(Recognizer, HttpsVerifiesTheServiceAgainstTheConfiguredAuthority) {
    const std::string answer = R"({"status":1})";
    service.on(kPath, ytesting::Reply::json(answer));
    settings.url = service.httpsUrl(kPath);
    {
        // Built with no authority file, so the handshake has to fail on trust alone while the
        // service itself is ready to answer.
        YALORecognizer untrusted(settings);
        untrusted.StartRecordAudio();
        untrusted.WriteAudio("abc", 3);
        Finish f = FinishOf(untrusted);
        EXPECT_EQ(f.code, 12);
        // The zero also makes the later count of 1 meaningful: that request belongs to the second
        // recognizer.
        EXPECT_EQ(service.requestCount(kPath), 0u) << "nothing goes to an unverified service";
    }
    settings.caFile = service.caPath();
    YALORecognizer r(settings);
    r.StartRecordAudio();
    r.WriteAudio("abc", 3);
    Finish f = FinishOf(r);
    EXPECT_EQ(f.code, 1);
    EXPECT_EQ(f.text, answer);
    ASSERT_EQ(service.requestCount(kPath), 1u);
    EXPECT_TRUE(service.lastRequest(kPath).https);
    EXPECT_EQ(service.lastRequest(kPath).body, "abc");
}

// A path that hands the service's TLS handshake on one byte every 0.1 s (each read
// within its own time-out, the handshake as a whole taking minutes): the start ends
// within the answer time-out, nothing reaches the service, and the finish answers
// with code 12.
TEST_F(Recognizer, HttpsTricklingHandshakeEndsTheStartWithinTheAnswerTimeOut) {
    service.on(kPath, ytesting::Reply::json(R"({"status":1})"));
    ytesting::TricklingTcpRelay relay(service.httpsPort(), 100ms);
    settings.url = "https://127.0.0.1:" + std::to_string(relay.port()) + kPath;
    // With the right authority configured, the certificate is no reason to fail, so the code 12
    // below comes from the slow handshake.
    settings.caFile = service.caPath();
    settings.answerTimeoutMs = 1500;
    YALORecognizer r(settings);
    const auto begin = std::chrono::steady_clock::now();
    r.StartRecordAudio();
    // The time is taken around the start, since the TLS handshake happens there and not in the
    // finish.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 2500ms);
    // Rules out a false pass: a refused connection would also be quick and end with code 12.
    EXPECT_GT(relay.trickled(), 0u) << "the handshake went through the relay";
    r.WriteAudio("abc", 3);
    Finish f = FinishOf(r);
    EXPECT_EQ(f.calls, 1);
    EXPECT_EQ(f.code, 12);
    EXPECT_EQ(service.requestCount(kPath), 0u);
}

// ---- WebSocket ------------------------------------------------------------------------------

struct Frame {
    // True for a text frame; audio arrives as binary frames and has false here.
    bool text;
    std::string data;
};

// What a WebSocket route received, and the reports the recognizer gave.
struct Session {
    // Guards frames, reports and eos. The service's handler thread writes the frames and the
    // recognizer's callback writes the reports, while the test thread reads both.
    std::mutex lock;
    std::condition_variable changed;
    std::vector<Frame> frames;
    std::vector<std::pair<int, std::string>> reports;
    bool eos = false;

    // The callback keeps a bare pointer to this session, so the session must outlive the
    // recognizer; the tests create it first for that reason. It also takes the lock, so Start must
    // not be called with the lock held: a failed start reports before it returns.
    YALOWsRecognizer::Callback callback() {
        return [this](int code, const std::string& text) {
            std::lock_guard<std::mutex> g(lock);
            reports.emplace_back(code, text);
            changed.notify_all();
        };
    }
    template <typename Pred>
    bool waitUntil(Pred pred, std::chrono::milliseconds wait = 10s) {
        // The predicate runs with the lock held. It can read the fields and call countReports, but
        // must not lock again, since std::mutex is not recursive. The result is false if the wait
        // runs out.
        std::unique_lock<std::mutex> g(lock);
        return changed.wait_for(g, wait, [&] { return pred(); });
    }
    // Takes no lock itself: call it from a waitUntil predicate or while holding the lock.
    size_t countReports(int code, const std::string& text) {
        size_t n = 0;
        for (const auto& r : reports) n += r.first == code && r.second == text;
        return n;
    }
};

// A route that records every frame; after "EOS" it sends the given texts.
// The route holds the session: a session of a finished test outlives its last frame.
ytesting::ServiceDouble::WebSocketHandler Recording(std::shared_ptr<Session> held, std::vector<std::string> afterEos,
                                                    std::vector<std::string> afterStart = {}) {
    return [held, afterEos, afterStart](Poco::Net::WebSocket& ws, const ytesting::RecordedRequest&) {
        Session& s = *held;
        // Poco rejects a frame larger than the buffer it is given, so 65536 bytes is the upper
        // limit for one audio block.
        std::vector<char> buffer(1 << 16);
        bool first = true;
        for (;;) {
            int flags = 0;
            int n = ws.receiveFrame(buffer.data(), int(buffer.size()), flags);
            // Poco returns 0 with no flags when the peer has closed the connection. An empty text
            // frame also has length 0 but carries its flags, so it is recorded; the TLS round
            // below depends on this with its empty start text.
            if (n <= 0 && flags == 0) return;
            int op = flags & Poco::Net::WebSocket::FRAME_OP_BITMASK;
            if (op == Poco::Net::WebSocket::FRAME_OP_CLOSE) return;
            Frame f{op == Poco::Net::WebSocket::FRAME_OP_TEXT, std::string(buffer.data(), size_t(std::max(n, 0)))};
            {
                std::lock_guard<std::mutex> g(s.lock);
                s.frames.push_back(f);
                if (f.text && f.data == "EOS") s.eos = true;
                // The frame is recorded and announced before any reply goes out, so by the time a
                // reply is reported its cause is already in the session.
                s.changed.notify_all();
            }
            // The replies are sent after the lock is released, so a recognizer callback that needs
            // the lock is not held up by a send.
            if (first)
                for (const auto& t : afterStart) ws.sendFrame(t.data(), int(t.size()), Poco::Net::WebSocket::FRAME_TEXT);
            first = false;
            if (f.text && f.data == "EOS")
                for (const auto& t : afterEos) ws.sendFrame(t.data(), int(t.size()), Poco::Net::WebSocket::FRAME_TEXT);
        }
    };
}

// The double serves WebSocket on the same two ports as HTTP and HTTPS, so only the scheme and the
// port differ.
std::string WsUrl(const ytesting::ServiceDouble& d, const std::string& path, bool tls) {
    return (tls ? "wss://127.0.0.1:" + std::to_string(d.httpsPort()) : "ws://127.0.0.1:" + std::to_string(d.port())) +
           path;
}

void ExpectSequence(const std::vector<Frame>& frames, const std::string& start, const std::vector<std::string>& blocks) {
    // Stops before front() and back() are used on an empty list, and makes sure that the start
    // text and EOS are two separate frames.
    ASSERT_GE(frames.size(), 2u);
    EXPECT_TRUE(frames.front().text);
    EXPECT_EQ(frames.front().data, start);
    EXPECT_TRUE(frames.back().text);
    EXPECT_EQ(frames.back().data, "EOS");
    std::vector<std::string> binary;
    // Writing i + 1 < size avoids an unsigned underflow and leaves out both ends: with 14 frames,
    // indexes 1 to 12 are the audio blocks.
    for (size_t i = 1; i + 1 < frames.size(); ++i) {
        EXPECT_FALSE(frames[i].text) << "only audio between the start text and EOS";
        binary.push_back(frames[i].data);
    }
    EXPECT_EQ(binary, blocks) << "one binary frame per MP3 block, in order";
}

TEST_F(Recognizer, WebSocketFrameSequenceAndMessages) {
    for (bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "wss" : "ws");
        med::reset();
        auto sp = std::make_shared<Session>();
        Session& s = *sp;
        // "ok" comes last on purpose. Messages keep their order on one connection, so once it is
        // reported, "x" has had its turn and its absence is a real result.
        service.onWebSocket("/speech", Recording(sp, {"late result", "x", "ok"}, {"partial"}));
        settings.caFile = tls ? service.caPath() : "";
        YALOWsRecognizer w(settings);
        // The TLS round starts with an empty text, which must still go out as a first, empty text
        // frame.
        const std::string start = tls ? "" : R"({ "lang" : "en" })";
        w.Start(start, WsUrl(service, "/speech", tls), s.callback());
        Capture(12, [&](const char* data, int length) { w.SendAudio(data, length); });
        w.Stop();
        // The recognizer is still alive during this wait, since results that follow Stop need its
        // connection.
        ASSERT_TRUE(s.waitUntil([&] { return s.eos && s.countReports(0, "ok") == 1; }));
        {
            std::lock_guard<std::mutex> g(s.lock);
            ExpectSequence(s.frames, start, med::listenerBlocks());
            EXPECT_EQ(s.countReports(0, "partial"), 1u);
            EXPECT_EQ(s.countReports(0, "late result"), 1u) << "messages after the stop still arrive";
            EXPECT_EQ(s.countReports(0, "x"), 0u) << "a 1-byte message is not passed on";
            EXPECT_EQ(s.countReports(2, "connect error: on_hub_connect"), 0u);
        }
        if (tls) {
            EXPECT_TRUE(service.requests("/speech").back().https);
        }
    }
}

TEST_F(Recognizer, WebSocketFailures) {
    auto bigp = std::make_shared<Session>();
    Session& big = *bigp;
    // The first frame brings both messages back. The one of 10239 bytes is reported with code 0;
    // the one of 10240 bytes is one too many and ends the connection with code 2, without being
    // delivered itself.
    service.onWebSocket("/big", Recording(bigp, {}, {std::string(10239, 'a'), std::string(10240, 'b')}));
    {
        YALOWsRecognizer w(settings);
        w.Start("{}", WsUrl(service, "/big", false), big.callback());
        ASSERT_TRUE(big.waitUntil([&] { return big.countReports(2, "connect error: on_hub_connect") == 1; }));
        // The guard is declared after the recognizer, so it is released first, and a report made
        // during the recognizer's destruction could still take the lock.
        std::lock_guard<std::mutex> g(big.lock);
        ASSERT_EQ(big.reports.size(), 2u);
        EXPECT_EQ(big.reports[0].first, 0);
        EXPECT_EQ(big.reports[0].second.size(), 10239u) << "the largest message that fits is delivered";
    }
    // A route that answers no upgrade, and an unverified TLS service: the handshake fails.
    for (bool tls : {false, true}) {
        auto sp = std::make_shared<Session>();
        Session& s = *sp;
        service.on("/plain", ytesting::Reply::text("no websocket here"));
        settings.caFile = "";
        YALOWsRecognizer w(settings);
        // The TLS case fails before any path is looked at, so it does not matter that this test
        // registers no "/speech" route.
        w.Start("{}", tls ? WsUrl(service, "/speech", true) : WsUrl(service, "/plain", false), s.callback());
        // There is no wait here: a failed start has to make both reports, code 2 and then code 1,
        // before it returns.
        std::lock_guard<std::mutex> g(s.lock);
        ASSERT_EQ(s.reports.size(), 2u);
        EXPECT_EQ(s.reports[0], std::make_pair(2, std::string("connect error: on_hub_connect")));
        EXPECT_EQ(s.reports[1], std::make_pair(1, std::string("open url error!")));
    }
    // A service that never answers the upgrade: the start ends within the answer time-out.
    {
        auto sp = std::make_shared<Session>();
        Session& s = *sp;
        service.onWebSocket("/stall", Recording(sp, {}));
        service.setStickyFault("/stall", ytesting::Fault::hang());
        settings.answerTimeoutMs = 400;
        YALOWsRecognizer w(settings);
        auto begin = std::chrono::steady_clock::now();
        w.Start("{}", WsUrl(service, "/stall", false), s.callback());
        EXPECT_LT(std::chrono::steady_clock::now() - begin, 3s);
        std::lock_guard<std::mutex> g(s.lock);
        ASSERT_EQ(s.reports.size(), 2u);
        EXPECT_EQ(s.reports[1], std::make_pair(1, std::string("open url error!")));
        // The hang comes ahead of the upgrade, so the route's handler never receives a frame.
        EXPECT_TRUE(s.frames.empty());
    }
    service.clearAllFaults();
    // Before any start: nothing to stop, audio dropped.
    YALOWsRecognizer idle(settings);
    idle.Stop();
    idle.SendAudio("abc", 3);
}

// A service that trickles its upgrade answer (one byte every 0.9 s): the start ends
// within the answer time-out as a whole, with the open error.
TEST_F(Recognizer, WebSocketTricklingUpgradeEndsWithinTheAnswerTimeOut) {
    // A bare socket is used because the test must control the single bytes of the upgrade answer.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Listening begins before the server thread exists, so the connection attempt cannot come too
    // early and be refused. The port was left at 0, and getsockname fills in the one the system
    // chose.
    ASSERT_EQ(::listen(listener, 1), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    std::atomic<bool> done{false};
    std::thread server([&] {
        const int c = ::accept(listener, nullptr, nullptr);
        if (c < 0) return;
        char request[2048];
        (void)!::recv(c, request, sizeof request, 0);
        // These 54 bytes would take about 49 s, and the empty line that ends a header block is
        // missing, so the upgrade could not complete in any case.
        const std::string answer = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n";
        for (size_t i = 0; i < answer.size() && !done.load(); ++i) {
            // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE
            // would end the whole test program.
            if (::send(c, &answer[i], 1, MSG_NOSIGNAL) != 1) break;
            // The 0.9 s are slept in steps of 0.1 s, so the join below does not have to wait out a
            // full pause.
            for (int t = 0; t < 9 && !done.load(); ++t) std::this_thread::sleep_for(100ms);
        }
        ::close(c);
    });
    settings.answerTimeoutMs = 1500;
    auto sp = std::make_shared<Session>();
    Session& s = *sp;
    {
        YALOWsRecognizer w(settings);
        const auto begin = std::chrono::steady_clock::now();
        w.Start("{}", "ws://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/speech", s.callback());
        EXPECT_LT(std::chrono::steady_clock::now() - begin, 2500ms);
    }
    done = true;
    server.join();
    ::close(listener);
    std::lock_guard<std::mutex> g(s.lock);
    ASSERT_EQ(s.reports.size(), 2u);
    EXPECT_EQ(s.reports[1], std::make_pair(1, std::string("open url error!")));
}

TEST_F(Recognizer, WebSocketSilenceEndsTheConnectionAfter15To18Seconds) {
    std::atomic<uint64_t> fake{1000000};
    // The recognizer reads its time in milliseconds from this counter, which lets the test pass
    // through many seconds of silence quickly. The counter is declared before the recognizer and
    // so outlives it.
    settings.clock = [&] { return fake.load(); };
    auto sp = std::make_shared<Session>();
    Session& s = *sp;
    service.onWebSocket("/silent", Recording(sp, {}));
    YALOWsRecognizer w(settings);
    w.Start("{}", WsUrl(service, "/silent", false), s.callback());
    // The connection must be up before time moves, or the steps would count against the start.
    ASSERT_TRUE(s.waitUntil([&] { return !s.frames.empty(); }));
    uint64_t endedAt = 0;
    // Each round takes 100 ms of real time and then adds 500 ms of fake time, so 15 fake seconds
    // pass in about 3 real ones. Fifty rounds cap the loop; if no report comes, endedAt stays 0
    // and the lower bound fails.
    for (int step = 0; step < 50 && !endedAt; ++step) {
        std::this_thread::sleep_for(100ms);
        {
            std::lock_guard<std::mutex> g(s.lock);
            if (s.countReports(2, "connect error: on_hub_connect")) endedAt = fake - 1000000;
        }
        fake += 500;
    }
    EXPECT_GE(endedAt, 15000u);
    EXPECT_LE(endedAt, 18500u) << "one 500 ms step of the fake clock may pass before the report is seen";
    std::lock_guard<std::mutex> g(s.lock);
    EXPECT_EQ(s.countReports(2, "connect error: on_hub_connect"), 1u);
}

TEST_F(Recognizer, WebSocketRestartReportsTheEndOfThePreviousCapture) {
    auto firstp = std::make_shared<Session>(), secondp = std::make_shared<Session>();
    Session& first = *firstp;
    Session& second = *secondp;
    service.onWebSocket("/speech", Recording(firstp, {}));
    YALOWsRecognizer w(settings);
    w.Start("one", WsUrl(service, "/speech", false), first.callback());
    ASSERT_TRUE(first.waitUntil([&] { return !first.frames.empty(); }));
    // Replaces the route for new connections only. The handler of the open connection keeps
    // writing to the first session, which it holds itself.
    service.onWebSocket("/speech", Recording(secondp, {}));
    w.Start("two", WsUrl(service, "/speech", false), second.callback());
    ASSERT_TRUE(second.waitUntil([&] { return !second.frames.empty(); }));
    std::lock_guard<std::mutex> g1(first.lock);
    std::lock_guard<std::mutex> g2(second.lock);
    // The old capture's end is reported to the old callback and exactly once. Nothing waits for it
    // here, so it must have been reported by the time the second connection delivered its start
    // text.
    EXPECT_EQ(first.countReports(2, "connect error: on_hub_connect"), 1u);
    EXPECT_TRUE(second.reports.empty());
    EXPECT_EQ(second.frames.front().data, "two");
}

// The same sequence as an independent implementation records it.
TEST_F(Recognizer, PythonWebSocketsPeerRecordsTheSequence) {
    for (bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "wss" : "ws");
        med::reset();
        ytesting::TempDir dir;
        std::vector<std::string> args = {dir.file("port")};
        std::unique_ptr<ytesting::TestCertificateAuthority> ca;
        if (tls) {
            ca.reset(new ytesting::TestCertificateAuthority(dir.subdir("ca")));
            args.push_back(ca->serverCertPath());
            args.push_back(ca->serverKeyPath());
        }
        // runPython blocks until the script exits, so it runs beside the test. A future from
        // std::async waits in its destructor, so even after a failed assertion the script ends,
        // within its 30 s limit, before the certificates and the directory go away.
        auto peer = std::async(std::launch::async, [args] {
            return ytesting::runPython(YPPZEGOX_WS_PEER, args, {{"websockets", "python3-websockets"}}, 30s);
        });
        // The script picks its own port and passes it through this file; connecting before the
        // file is there would have no address to use.
        ASSERT_TRUE(ytesting::waitForFile(dir.file("port"), 15s));
        std::string port;
        std::ifstream(dir.file("port")) >> port;
        auto sp = std::make_shared<Session>();
        Session& s = *sp;
        settings.caFile = tls ? ca->caCertPath() : "";
        {
            YALOWsRecognizer w(settings);
            const std::string start = R"({ "task" : "speech" })";
            w.Start(start, (tls ? "wss://127.0.0.1:" : "ws://127.0.0.1:") + port + "/", s.callback());
            Capture(8, [&](const char* data, int length) { w.SendAudio(data, length); });
            w.Stop();
            // Waits for the peer's result before the scope closes and destroys the recognizer
            // together with its connection.
            ASSERT_TRUE(s.waitUntil([&] { return s.countReports(0, "peer-result") == 1; }));
        }
        ytesting::ToolResult r = peer.get();
        ASSERT_EQ(r.status, 0) << r.output;
        std::vector<Frame> frames;
        std::istringstream lines(r.output);
        // The script prints a kind and a hex word for each frame. An empty frame would have no hex
        // word and would shift the pairs, so this reading needs the non-empty start text that both
        // rounds send.
        for (std::string kind, hex; lines >> kind >> hex;) {
            std::string bytes;
            // Two digits make one byte: "454f53" becomes 0x45, 0x4f, 0x53, which is "EOS".
            for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += char(std::stoi(hex.substr(i, 2), nullptr, 16));
            frames.push_back(Frame{kind == "text", bytes});
        }
        ExpectSequence(frames, R"({ "task" : "speech" })", med::listenerBlocks());
    }
}

}  // namespace
