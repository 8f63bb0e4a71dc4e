/*
 * Tests the HTTP, HTTPS and WebSocket service double by talking to it as a client would. The
 * fixture starts a fresh double with an /echo handler for each test; a test adds handlers or
 * faults, sends requests mostly through the libcurl wrapper fetch, then compares the reply with
 * what the double recorded. Handlers and faults may be set while the double runs, but a fault has
 * to be in place before the request it should hit. Several tests also stop the double with
 * requests open and measure that stop returns soon.
 */
#include "ytesting/service_double.h"

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/WebSocket.h>
#include <Poco/StreamCopier.h>
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <thread>

using namespace std::chrono_literals;
using ytesting::Fault;
using ytesting::Fields;
using ytesting::RecordedRequest;
using ytesting::Reply;
using ytesting::ServiceDouble;

namespace {

// Sets up libcurl once, before the first test and so before a test starts client threads: the
// global set-up should not run for the first time in several threads at once.
class CurlEnvironment : public ::testing::Environment {
public:
    void SetUp() override { curl_global_init(CURL_GLOBAL_ALL); }
    void TearDown() override { curl_global_cleanup(); }
};
// Registered while static objects are initialized, ahead of the test run. GoogleTest owns the
// object from here on, so nothing here deletes it.
const auto* const kCurlEnv = ::testing::AddGlobalTestEnvironment(new CurlEnvironment);

// One part of a multipart body. An empty fileName or type is not sent; data may hold any bytes.
struct Part {
    std::string name, fileName, type, data;
};

// What fetch sends. A non-empty mime wins over method and body and makes the request a POST; body
// is used only when method is "POST".
struct Request {
    std::string url;
    std::string method = "GET";
    std::string body;
    std::vector<std::string> headers;
    std::vector<Part> mime;
    // A long because curl_easy_setopt is variadic and reads a long for this option; an int could
    // be read wrongly.
    long timeoutMs = 5000;
    std::string caFile;  // empty: libcurl's default trust store
};

// code tells whether the transfer worked, status what the server answered: a 503 reply gives
// CURLE_OK and 503. status stays 0 when no HTTP reply came.
struct Result {
    CURLcode code = CURLE_OK;
    long status = 0;
    std::string body;
    std::chrono::milliseconds elapsed{0};
};

// libcurl may call this many times for one body, so the data is appended, by length and not up to
// a zero byte. Returning a count other than size * n would make libcurl abort the transfer.
size_t collect(char* data, size_t size, size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
}

// Makes a new handle for each call, so calls share no connection or option and may run on several
// threads at once. Failures of the transfer are returned in code, not thrown.
Result fetch(const Request& r) {
    Result res;
    CURL* c = curl_easy_init();
    curl_easy_setopt(c, CURLOPT_URL, r.url.c_str());
    // Keeps libcurl from using signals for its time-outs, which would not do in a program with
    // several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, r.timeoutMs);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &res.body);
    if (!r.caFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, r.caFile.c_str());
    curl_slist* headers = nullptr;
    // append returns the head of the list. libcurl keeps only the pointer, so the list must live
    // until the transfer is over and is freed after it.
    for (const auto& h : r.headers) headers = curl_slist_append(headers, h.c_str());
    if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    curl_mime* mime = nullptr;
    if (!r.mime.empty()) {
        mime = curl_mime_init(c);
        for (const auto& p : r.mime) {
            curl_mimepart* part = curl_mime_addpart(mime);
            curl_mime_name(part, p.name.c_str());
            // The size is passed so that zero bytes inside a file survive.
            curl_mime_data(part, p.data.data(), p.data.size());
            if (!p.fileName.empty()) curl_mime_filename(part, p.fileName.c_str());
            if (!p.type.empty()) curl_mime_type(part, p.type.c_str());
        }
        curl_easy_setopt(c, CURLOPT_MIMEPOST, mime);
    } else if (r.method == "POST") {
        // libcurl does not copy this buffer, so r.body has to stay unchanged until the transfer
        // ends. The explicit size on the next line keeps a body with a zero byte whole.
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, r.body.c_str());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(r.body.size()));
    } else if (r.method != "GET") {
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, r.method.c_str());
    }
    const auto t0 = std::chrono::steady_clock::now();
    res.code = curl_easy_perform(c);
    res.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &res.status);
    // Freed only now, as the transfer was using both; either call accepts the null left when there
    // was nothing to send.
    curl_mime_free(mime);
    curl_slist_free_all(headers);
    curl_easy_cleanup(c);
    return res;
}

Result get(const std::string& url, long timeoutMs = 5000) {
    Request r;
    r.url = url;
    r.timeoutMs = timeoutMs;
    return fetch(r);
}

class ServiceDoubleTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The reply names the method and path without the query, so /echo?x=1 also answers "echo
        // GET /echo". Tests use this text to tell a normal reply from a faulted one.
        double_.on("/echo", [](const RecordedRequest& r) { return Reply::text("echo " + r.method + " " + r.path); });
        double_.start();
    }
    ServiceDouble double_;
};

TEST_F(ServiceDoubleTest, RecordsQueryInOrderHeadersAndRawBody) {
    double_.on("/s3/rtc/sspSec", Reply::json(R"({"code":0})"));
    Request r;
    // The query brings together the hard cases: a name given twice, a plus and %20 for spaces, an
    // encoded &, an empty value and a name without '='.
    r.url = double_.url("/s3/rtc/sspSec?sid=42&b=2&a=1&a=3&sp=x+y%20z%26&empty=&flag");
    r.method = "POST";
    // 9 bytes of JSON, a zero byte and "tail" make the 14; a body cut at the zero would fail the
    // comparison below.
    r.body = std::string("{\"k\":\"v\"}\0tail", 14);
    r.headers = {"Content-Type: application/json", "X-Token: abc"};
    const Result res = fetch(r);
    ASSERT_EQ(res.code, CURLE_OK);
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.body, R"({"code":0})");

    const RecordedRequest rec = double_.lastRequest("/s3/rtc/sspSec");
    EXPECT_EQ(rec.method, "POST");
    EXPECT_FALSE(rec.https);
    // rawQuery keeps the text as sent, still encoded; query below holds the decoded pairs in their
    // order.
    EXPECT_EQ(rec.rawQuery, "sid=42&b=2&a=1&a=3&sp=x+y%20z%26&empty=&flag");
    const Fields expected{{"sid", "42"}, {"b", "2"}, {"a", "1"}, {"a", "3"},
                          {"sp", "x y z&"}, {"empty", ""}, {"flag", ""}};
    EXPECT_EQ(rec.query, expected);
    // Of a=1 and a=3 the lookup returns the first. Header names are looked up without regard to
    // case, as the next line shows.
    EXPECT_EQ(rec.queryValue("a"), "1");
    EXPECT_EQ(rec.header("x-token"), "abc");
    EXPECT_EQ(rec.contentType, "application/json");
    EXPECT_EQ(rec.body, r.body);
    EXPECT_TRUE(rec.form.empty());
}

TEST_F(ServiceDoubleTest, DecodesUrlEncodedForm) {
    double_.on("/moss-lantern/publish/add", Reply::json("{}"));
    Request r;
    r.url = double_.url("/moss-lantern/publish/add");
    r.method = "POST";
    // No Content-Type is set here: libcurl adds the form type to such a POST by itself, and the
    // double decodes the body because of it.
    r.body = "data=%7B%22type%22%3A1%7D&msgList=a+b&data=second";
    ASSERT_EQ(fetch(r).code, CURLE_OK);
    const RecordedRequest rec = double_.lastRequest("/moss-lantern/publish/add");
    EXPECT_EQ(rec.contentType, "application/x-www-form-urlencoded");
    EXPECT_EQ(rec.body, r.body);
    const Fields expected{{"data", R"({"type":1})"}, {"msgList", "a b"}, {"data", "second"}};
    EXPECT_EQ(rec.form, expected);
    // With "data" sent twice, formValue gives the first value; the list in form keeps both.
    EXPECT_EQ(rec.formValue("data"), R"({"type":1})");
}

TEST_F(ServiceDoubleTest, SplitsMultipartPartsWithFileContents) {
    double_.on("/uploader/v1/upload", Reply::json(R"({"code":0})"));
    // File data with zero bytes, line ends and a line that looks like a boundary: only the real
    // boundary may split the parts. The 28 bytes are the 27 written out plus the literal's closing
    // zero.
    const std::string zip("PK\x03\x04\0\0\xff\r\n--not-a-boundary\r\n", 28);
    Request r;
    r.url = double_.url("/uploader/v1/upload");
    r.mime = {{"uid", "", "", "1001"},
              {"roomId", "", "", "room 7"},
              {"upload", "logs 2026.zip", "application/zip", zip},
              {"source", "", "", "yrtcsdk"}};
    ASSERT_EQ(fetch(r).code, CURLE_OK);
    const RecordedRequest rec = double_.lastRequest("/uploader/v1/upload");
    EXPECT_EQ(rec.contentType, "multipart/form-data");
    // An ASSERT, because the lines below index the parts and must not run with fewer than four.
    ASSERT_EQ(rec.parts.size(), 4u);
    EXPECT_EQ(rec.parts[0].name, "uid");
    EXPECT_EQ(rec.parts[0].content, "1001");
    EXPECT_EQ(rec.parts[0].fileName, "");
    EXPECT_EQ(rec.parts[1].content, "room 7");
    EXPECT_EQ(rec.parts[2].name, "upload");
    EXPECT_EQ(rec.parts[2].fileName, "logs 2026.zip");
    EXPECT_EQ(rec.parts[2].contentType, "application/zip");
    EXPECT_EQ(rec.parts[2].content, zip);
    EXPECT_EQ(rec.parts[3].name, "source");
    // formValue finds multipart fields too, not only those of a URL-encoded body.
    EXPECT_EQ(rec.formValue("source"), "yrtcsdk");
    ASSERT_NE(rec.part("upload"), nullptr);
    EXPECT_EQ(rec.part("missing"), nullptr);
}

TEST_F(ServiceDoubleTest, RoutesExactBeforeLongestPrefixAndAnswers404Otherwise) {
    double_.on("/signaling/*", Reply::text("signaling"));
    double_.on("/signaling/push*", Reply::text("push-prefix"));
    // /signaling/push matches all three patterns and the exact one wins. /signaling/pushx matches
    // the two prefixes and takes the longer; /signaling/pull matches only the short one.
    double_.on("/signaling/push", Reply::text("push", 201));
    // An exception from a handler must reach the client as a 500 and leave the double serving.
    double_.on("/boom", [](const RecordedRequest&) -> Reply { throw std::runtime_error("bad"); });
    struct Case {
        std::string path;
        long status;
        std::string body;
    };
    const Case cases[] = {
        {"/signaling/push", 201, "push"},     {"/signaling/pushx", 200, "push-prefix"},
        {"/signaling/pull", 200, "signaling"}, {"/echo", 200, "echo GET /echo"},
        {"/nothing", 404, ""},               {"/boom", 500, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const Result res = get(double_.url(c.path));
        ASSERT_EQ(res.code, CURLE_OK);
        EXPECT_EQ(res.status, c.status);
        // The cases with an empty body check the status alone.
        if (!c.body.empty()) {
            EXPECT_EQ(res.body, c.body);
        }
    }
    // Counting takes a pattern as well: push, pushx and pull make 3. All 6 requests are on record,
    // those answered 404 and 500 included.
    EXPECT_EQ(double_.requestCount("/signaling/*"), 3u);
    EXPECT_EQ(double_.requests().size(), 6u);
    // Without its exact handler the same path falls back to the longest matching prefix.
    double_.remove("/signaling/push");
    EXPECT_EQ(get(double_.url("/signaling/push")).body, "push-prefix");
}

TEST_F(ServiceDoubleTest, EveryFaultKindSeenFromClient) {
    struct Case {
        const char* name;
        Fault fault;
        long clientTimeoutMs;
        CURLcode code;       // CURLE_OK or the expected error
        long status;         // when CURLE_OK
        long minElapsedMs;
    };
    // Each row pairs a fault with what libcurl must report. A status fault is still a successful
    // transfer; only broken or missing replies give an error code. The hang needs a short client
    // limit, 300 ms, and its minimum of 250 leaves room for timer inaccuracy.
    const Case cases[] = {
        {"status", Fault::withStatus(503, "busy"), 5000, CURLE_OK, 503, 0},
        {"delay", Fault::delayed(300ms), 5000, CURLE_OK, 200, 300},
        {"status after delay", Fault::withStatus(502).after(200ms), 5000, CURLE_OK, 502, 200},
        {"garbage body", Fault::garbage(), 5000, CURLE_OK, 200, 0},
        // Not HTTP at all: libcurl takes it for an HTTP/0.9 reply and refuses it.
        {"garbage response", Fault::garbageResponse(), 5000, CURLE_UNSUPPORTED_PROTOCOL, 0, 0},
        {"close", Fault::close(), 5000, CURLE_GOT_NOTHING, 0, 0},
        {"hang", Fault::hang(), 300, CURLE_OPERATION_TIMEDOUT, 0, 250},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        double_.queueFault("/echo", c.fault);
        const Result res = get(double_.url("/echo"), c.clientTimeoutMs);
        EXPECT_EQ(res.code, c.code) << curl_easy_strerror(res.code);
        if (c.code == CURLE_OK) {
            EXPECT_EQ(res.status, c.status);
            // The garbage comes under a normal 200, so only the body can give it away: it holds a
            // zero byte and is not the echo text.
            if (c.fault.kind == Fault::Kind::GarbageBody) {
                EXPECT_NE(res.body.find('\0'), std::string::npos);
                EXPECT_NE(res.body, "echo GET /echo");
            }
            if (c.fault.kind == Fault::Kind::Status) {
                EXPECT_EQ(res.body, c.fault.body);
            }
            // A fault of this kind changes neither status nor body, so the usual reply has to
            // arrive, just later.
            if (c.fault.kind == Fault::Kind::None) {
                EXPECT_EQ(res.body, "echo GET /echo");
            }
        }
        EXPECT_GE(res.elapsed.count(), c.minElapsedMs);
        if (c.fault.kind == Fault::Kind::Hang) {
            // The client gave up: the double lets the held request go.
            const auto deadline = std::chrono::steady_clock::now() + 2s;
            // The double needs a moment to notice that the client has left, so the count is polled
            // for up to 2 s.
            while (double_.heldRequests() > 0 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(10ms);
            EXPECT_EQ(double_.heldRequests(), 0u);
        }
        // A queued fault is used once: the next request is answered normally.
        const Result after = get(double_.url("/echo"));
        EXPECT_EQ(after.code, CURLE_OK);
        EXPECT_EQ(after.body, "echo GET /echo");
    }
    // Each of the 7 cases sends one faulted and one normal request, 14 in all: a request is
    // recorded even when it gets no reply.
    EXPECT_EQ(double_.requestCount("/echo"), 2 * std::size(cases));
}

TEST_F(ServiceDoubleTest, QueuedFaultsComeBeforeStickyOneUntilCleared) {
    // Queued for two requests: the first two get 500, and from the third on the sticky 404 applies
    // for as long as it is set.
    double_.queueFault("/echo", Fault::withStatus(500), 2);
    double_.setStickyFault("/echo", Fault::withStatus(404));
    double_.setStickyFault("/e*", Fault::withStatus(410));  // less specific: not used for /echo
    EXPECT_EQ(get(double_.url("/echo")).status, 500);
    EXPECT_EQ(get(double_.url("/echo")).status, 500);
    EXPECT_EQ(get(double_.url("/echo")).status, 404);
    EXPECT_EQ(get(double_.url("/echo")).status, 404);
    EXPECT_EQ(get(double_.url("/else")).status, 410);
    // Clears only what was set for this exact pattern, so /echo now falls under the /e* fault and
    // gets 410. Only clearAllFaults brings the handler's 200 back.
    double_.clearFaults("/echo");
    EXPECT_EQ(get(double_.url("/echo")).status, 410);
    double_.clearAllFaults();
    EXPECT_EQ(get(double_.url("/echo")).status, 200);
}

TEST_F(ServiceDoubleTest, StopReleasesHeldRequestsAndRestartKeepsPortAndRecord) {
    double_.setStickyFault("/hold", Fault::hang());
    std::vector<std::thread> clients;
    std::atomic<int> failed{0};
    for (int i = 0; i < 3; ++i) {
        clients.emplace_back([&] {
            // The 20 s limit is far above the 3 s allowed for stop, so a failure counted here
            // comes from the double letting go and not from the client's own time-out.
            if (get(double_.url("/hold"), 20000).code != CURLE_OK) ++failed;
        });
    }
    ASSERT_TRUE(double_.waitForRequests("/hold", 3, 5s));
    // A request can be on record a little before it counts as held, so reaching three recorded
    // requests is not enough and the held count is polled as well.
    const auto heldBy = std::chrono::steady_clock::now() + 2s;
    while (double_.heldRequests() < 3 && std::chrono::steady_clock::now() < heldBy) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(double_.heldRequests(), 3u);
    const uint16_t port = double_.port();
    const auto t0 = std::chrono::steady_clock::now();
    double_.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
    // Joined before failed is read, so that all three clients have added their result.
    for (auto& t : clients) t.join();
    EXPECT_EQ(failed.load(), 3);
    EXPECT_FALSE(double_.running());
    EXPECT_EQ(get(double_.url("/echo")).code, CURLE_COULDNT_CONNECT);

    double_.start();
    // The port survives a stop, so URLs handed out earlier still work; the recorded requests
    // survive too.
    EXPECT_EQ(double_.port(), port);
    EXPECT_EQ(double_.requestCount("/hold"), 3u);
    EXPECT_EQ(get(double_.url("/echo")).body, "echo GET /echo");
    double_.restart();
    EXPECT_EQ(get(double_.url("/echo")).status, 200);
}

TEST_F(ServiceDoubleTest, WaitForRequestsTimesOutAndSeesLateArrivals) {
    EXPECT_FALSE(double_.waitForRequests("/late", 1, 50ms));
    std::thread client([&] {
        std::this_thread::sleep_for(100ms);
        get(double_.url("/late"));
    });
    // No handler is set for /late: a request answered 404 still counts as arrived.
    EXPECT_TRUE(double_.waitForRequests("/late", 1, 5s));
    client.join();
    // A path without a request throws, so a test cannot go on with an empty record by mistake.
    EXPECT_THROW(double_.lastRequest("/never"), std::out_of_range);
    double_.clearRequests();
    EXPECT_TRUE(double_.requests().empty());
}

TEST_F(ServiceDoubleTest, ConcurrentClientsAreAllRecorded) {
    constexpr int kThreads = 8, kPerThread = 10;
    std::vector<std::thread> threads;
    std::atomic<int> ok{0};
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value, because the loop changes it while the thread runs; the rest is
        // shared and outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                // Gives the ids "0-0" to "7-9", 80 different ones, so a lost or mixed-up request
                // shows in the set below.
                const std::string id = std::to_string(t) + "-" + std::to_string(i);
                const Result res = get(double_.url("/echo?id=" + id));
                if (res.code == CURLE_OK && res.status == 200) ++ok;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(ok.load(), kThreads * kPerThread);
    const auto t0 = std::chrono::steady_clock::now();
    double_.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
    const auto recs = double_.requests("/echo");
    ASSERT_EQ(recs.size(), static_cast<size_t>(kThreads * kPerThread));
    std::set<std::string> ids;
    std::set<size_t> sequences;
    for (const auto& r : recs) {
        ids.insert(r.queryValue("id"));
        sequences.insert(r.sequence);
    }
    // A set drops duplicates, so equal sizes mean that each record has its own id and its own
    // sequence number.
    EXPECT_EQ(ids.size(), recs.size());
    EXPECT_EQ(sequences.size(), recs.size());
}

TEST_F(ServiceDoubleTest, HttpsIsTrustedThroughTheCaFileOnly) {
    ASSERT_NE(double_.httpsPort(), 0);
    ASSERT_FALSE(double_.caPath().empty());

    Request r;
    r.caFile = double_.caPath();
    // libcurl checks the host in the URL against the certificate, so the certificate has to cover
    // localhost as well as the double's own base URL.
    for (const std::string& base :
         {double_.httpsBaseUrl(), "https://localhost:" + std::to_string(double_.httpsPort())}) {
        SCOPED_TRACE(base);
        r.url = base + "/echo?x=1";
        const Result res = fetch(r);
        ASSERT_EQ(res.code, CURLE_OK) << curl_easy_strerror(res.code);
        EXPECT_EQ(res.body, "echo GET /echo");
    }
    EXPECT_TRUE(double_.lastRequest("/echo").https);

    // Without the test CA the certificate must be refused.
    r.caFile.clear();
    r.url = double_.httpsUrl("/echo");
    EXPECT_EQ(fetch(r).code, CURLE_PEER_FAILED_VERIFICATION);

    // Faults apply over HTTPS too.
    double_.queueFault("/echo", Fault::close());
    // Trust is restored first, so that the error comes from the queued fault and not from the
    // certificate check.
    r.caFile = double_.caPath();
    EXPECT_NE(fetch(r).code, CURLE_OK);

    // Poco's own client with a context that trusts the CA file.
    Poco::Net::HTTPSClientSession session("127.0.0.1", double_.httpsPort(), double_.clientContext());
    Poco::Net::HTTPRequest req(Poco::Net::HTTPRequest::HTTP_GET, "/echo?via=poco", Poco::Net::HTTPMessage::HTTP_1_1);
    session.sendRequest(req);
    Poco::Net::HTTPResponse resp;
    std::string body;
    Poco::StreamCopier::copyToString(session.receiveResponse(resp), body);
    EXPECT_EQ(resp.getStatus(), Poco::Net::HTTPResponse::HTTP_OK);
    EXPECT_EQ(body, "echo GET /echo");
    EXPECT_EQ(double_.lastRequest("/echo").queryValue("via"), "poco");
}

TEST_F(ServiceDoubleTest, StreamsChunkedRepliesUntilDoneOrClientLeaves) {
    double_.on("/flv/finite", [](const RecordedRequest&) {
        Reply r;
        r.contentType = "video/x-flv";
        // The writer is called after the handler has returned, and copies of it must count
        // together, so the counter lives on the heap and is shared.
        auto n = std::make_shared<int>(0);
        r.stream = [n](std::ostream& out) {
            out << "piece" << (*n)++ << ";";
            // True asks for another call. The fifth call writes piece4, raises the counter to 5
            // and returns false, which ends the reply.
            return *n < 5;
        };
        return r;
    });
    std::atomic<int> calls{0};
    // The writer keeps a reference to calls, a local of this test, so the double has to be stopped
    // before the test body ends.
    double_.on("/flv/endless", [&calls](const RecordedRequest&) {
        Reply r;
        r.stream = [&calls](std::ostream& out) {
            ++calls;
            out << std::string(1024, 'x');
            std::this_thread::sleep_for(5ms);
            return true;
        };
        return r;
    });
    const Result finite = get(double_.url("/flv/finite"));
    ASSERT_EQ(finite.code, CURLE_OK);
    EXPECT_EQ(finite.body, "piece0;piece1;piece2;piece3;piece4;");

    const Result endless = get(double_.url("/flv/endless"), 300);
    EXPECT_EQ(endless.code, CURLE_OPERATION_TIMEDOUT);
    EXPECT_GT(endless.body.size(), 1024u);
    // The server notices the client has gone and stops calling the writer.
    std::this_thread::sleep_for(300ms);
    // A writer still being called would add about 20 calls in 100 ms at 5 ms each, so two equal
    // readings show that it has stopped.
    const int settled = calls.load();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(calls.load(), settled);

    // A stream still running when the double stops ends too.
    std::thread client([&] { get(double_.url("/flv/endless"), 20000); });
    // The request that timed out above was the first on record, so the new one is the second.
    ASSERT_TRUE(double_.waitForRequests("/flv/endless", 2, 5s));
    const auto t0 = std::chrono::steady_clock::now();
    double_.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
    client.join();
}

TEST_F(ServiceDoubleTest, ServesWebSocketSessionsAndEndsThemOnStop) {
    double_.onWebSocket("/ws", [](Poco::Net::WebSocket& ws, const RecordedRequest& r) {
        ws.sendFrame(r.queryValue("hello").data(), static_cast<int>(r.queryValue("hello").size()));
        char buf[1024];
        for (;;) {
            int flags = 0;
            const int n = ws.receiveFrame(buf, sizeof(buf), flags);
            // flags carries the final-frame bit as well as the opcode, hence the mask. Returning
            // ends the session, on a close frame as on an empty read.
            if (n <= 0 || (flags & Poco::Net::WebSocket::FRAME_OP_BITMASK) == Poco::Net::WebSocket::FRAME_OP_CLOSE)
                return;
            // Sent back with the flags it came with, so a text frame stays a text frame.
            ws.sendFrame(buf, n, flags);
        }
    });
    Poco::Net::HTTPClientSession session("127.0.0.1", double_.port());
    Poco::Net::HTTPRequest req(Poco::Net::HTTPRequest::HTTP_GET, "/ws?hello=hi", Poco::Net::HTTPMessage::HTTP_1_1);
    Poco::Net::HTTPResponse resp;
    // The constructor sends the upgrade request and throws if the server refuses it.
    Poco::Net::WebSocket ws(session, req, resp);
    // A double that does not answer then makes the read fail after 5 s instead of blocking the
    // test for good.
    ws.setReceiveTimeout(Poco::Timespan(5, 0));
    char buf[64];
    int flags = 0;
    int n = ws.receiveFrame(buf, sizeof(buf), flags);
    // A negative count turned into size_t would become a huge length, so it is raised to 0 and the
    // comparison fails plainly.
    EXPECT_EQ(std::string(buf, static_cast<size_t>(std::max(n, 0))), "hi");
    ws.sendFrame("ping", 4, Poco::Net::WebSocket::FRAME_TEXT);
    n = ws.receiveFrame(buf, sizeof(buf), flags);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(std::max(n, 0))), "ping");
    EXPECT_EQ(double_.lastRequest("/ws").header("Upgrade"), "websocket");

    // A plain request to the same path is not upgraded.
    EXPECT_EQ(get(double_.url("/ws")).status, 404);

    const auto t0 = std::chrono::steady_clock::now();
    double_.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
    try {
        EXPECT_LE(ws.receiveFrame(buf, sizeof(buf), flags), 0);
    } catch (const Poco::Exception&) {
        // Equally fine: the connection was reset.
    }
}

TEST(ServiceDoubleOptions, PlainHttpOnlyAndFixedPort) {
    ServiceDouble::Options opts;
    opts.https = false;
    ServiceDouble plain(opts);
    plain.on("/x", Reply::text("x"));
    plain.start();
    // With HTTPS off there is neither a port nor a CA file, shown by 0 and an empty path.
    EXPECT_EQ(plain.httpsPort(), 0);
    EXPECT_TRUE(plain.caPath().empty());
    EXPECT_EQ(get(plain.url("/x")).body, "x");

    // A second double asked for the same port cannot start and says so.
    ServiceDouble::Options same;
    same.https = false;
    // plain still listens on this port, so the clash is certain.
    same.httpPort = plain.port();
    ServiceDouble clash(same);
    EXPECT_THROW(clash.start(), std::runtime_error);
}

TEST(FormDecoding, EdgeCases) {
    // %2F becomes '/', and the plus a space because the flag is true. %zz has no hex digits and %4
    // is cut short, so both stay as written.
    EXPECT_EQ(ytesting::percentDecode("a%2Fb+c%zz%4", true), "a/b c%zz%4");
    EXPECT_EQ(ytesting::percentDecode("a+b", false), "a+b");
    const Fields expected{{"a", ""}, {"", "v"}, {"k", "=x"}};
    // "a" has no '=' and gets an empty value; the empty piece between && and the one after the
    // last & are dropped. "=v" has an empty name, and "k==x" is split at the first '=' only,
    // leaving "=x".
    EXPECT_EQ(ytesting::decodeFormFields("a&&=v&k==x&"), expected);
}

}  // namespace
