/*
 * Runs an in-process HTTP server on loopback, and optionally an HTTPS one, that records what
 * clients send and answers with scripted replies or deliberate failures. Poco creates a handler
 * per request, which passes control to one shared state object. There the request is captured and
 * recorded, the best matching fault is applied, and otherwise a WebSocket or plain route answers.
 * Routes, faults and the record are shared between test threads and server threads under one
 * mutex, and a condition variable signals new requests and shutdown. Routes and faults may be
 * changed before or after starting, and they survive a restart.
 */
#include "ytesting/service_double.h"

#include "ytesting/temp_dir.h"
#include "ytesting/test_ca.h"

#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerRequestImpl.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/MessageHeader.h>
#include <Poco/Net/MultipartReader.h>
#include <Poco/Net/NameValueCollection.h>
#include <Poco/Net/SecureServerSocket.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/WebSocket.h>
#include <Poco/StreamCopier.h>
#include <Poco/ThreadPool.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <cctype>
#include <csignal>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace ytesting {

// ---------------------------------------------------------------- helpers

namespace {

// The casts to unsigned char matter: std::tolower is undefined for negative values other than EOF,
// which a plain char can hold for non-ASCII bytes.
bool equalsNoCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The first match in list order wins when a name repeats. A missing name and an empty value both
// give an empty string, so callers that must tell them apart need another check, such as
// hasHeader().
std::string firstValue(const Fields& fields, const std::string& name, bool noCase) {
    for (const auto& [k, v] : fields)
        if (noCase ? equalsNoCase(k, name) : k == name) return v;
    return {};
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A star is special only as the last character; anywhere else it is compared literally.
bool isPrefixPattern(const std::string& pattern) { return !pattern.empty() && pattern.back() == '*'; }

bool matches(const std::string& pattern, const std::string& path) {
    if (isPrefixPattern(pattern)) return path.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0;
    return pattern == path;
}

// Exact beats prefix, longer prefix beats shorter; -1 when no match.
long specificity(const std::string& pattern, const std::string& path) {
    if (!matches(pattern, path)) return -1;
    return isPrefixPattern(pattern) ? static_cast<long>(pattern.size()) : 1L << 30;
}

// Both garbage arrays contain NUL bytes, so their length must come from sizeof minus the
// terminator; treating them as C strings would cut them short.
const char kGarbageBody[] = "\x89\xff\xfe\x00{\"code\":<<<\x01\x02 not json \xc3\x28]]";
const char kGarbageResponse[] = "\x16\x03\x01 GARBAGE \xff\xfe\x00\r\n\r\n\x7f";

std::string reasonFor(int status) {
    return Poco::Net::HTTPResponse::getReasonForStatus(static_cast<Poco::Net::HTTPResponse::HTTPStatus>(status));
}

}  // namespace

// Malformed escapes are copied through unchanged instead of being rejected: "%41%zz" becomes
// "A%zz". Decoding is a single pass, so "%2541" gives "%41" and not "A".
std::string percentDecode(const std::string& text, bool plusIsSpace) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Both hex digits must lie inside the text, so a trailing "%" or "%4" is kept as is.
        if (c == '%' && i + 2 < text.size()) {
            const int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += (plusIsSpace && c == '+') ? ' ' : c;
    }
    return out;
}

// Splits on "&" and "=" before decoding, so an encoded "%26" or "%3D" stays part of its name or
// value. Order and duplicates are kept: "a=1&&b&a=x+y" gives a="1", b="" and a="x y".
Fields decodeFormFields(const std::string& text) {
    Fields out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('&', start);
        if (end == std::string::npos) end = text.size();
        const std::string item = text.substr(start, end - start);
        if (!item.empty()) {
            // Only the first "=" separates name from value, so "k=a=b" gives the value "a=b".
            const size_t eq = item.find('=');
            if (eq == std::string::npos)
                out.emplace_back(percentDecode(item, true), std::string());
            else
                out.emplace_back(percentDecode(item.substr(0, eq), true), percentDecode(item.substr(eq + 1), true));
        }
        // When no "&" is left, end equals the text size, so start moves one past it and the loop
        // ends. Empty text takes one pass and yields nothing.
        start = end + 1;
    }
    return out;
}

// ---------------------------------------------------------------- records

std::string RecordedRequest::header(const std::string& name) const { return firstValue(headers, name, true); }

bool RecordedRequest::hasHeader(const std::string& name) const {
    return std::any_of(headers.begin(), headers.end(), [&](const auto& kv) { return equalsNoCase(kv.first, name); });
}

std::string RecordedRequest::queryValue(const std::string& name) const { return firstValue(query, name, false); }

// A multipart part wins over a URL-encoded field of the same name, even when the part is empty.
std::string RecordedRequest::formValue(const std::string& name) const {
    if (const FormPart* p = part(name)) return p->content;
    return firstValue(form, name, false);
}

// The pointer refers into this record's own parts, so it must not be used after the record is
// destroyed or its parts change.
const FormPart* RecordedRequest::part(const std::string& name) const {
    for (const auto& p : parts)
        if (p.name == name) return &p;
    return nullptr;
}

namespace {
Reply makeReply(int status, const std::string& body, const char* contentType) {
    Reply r;
    r.status = status;
    r.body = body;
    r.contentType = contentType;
    return r;
}
}  // namespace

Reply Reply::json(const std::string& body, int status) { return makeReply(status, body, "application/json"); }
Reply Reply::text(const std::string& body, int status) { return makeReply(status, body, "text/plain"); }
Reply Reply::withStatus(int code, const std::string& body) { return makeReply(code, body, "text/plain"); }
// Sets a stream callback, which makes handle() ignore the body and send chunks until the callback
// returns false, the client goes away or the double stops.
Reply Reply::endless(const std::string& piece, const std::string& contentType) {
    Reply r = makeReply(200, "", contentType.c_str());
    // The flush pushes the piece out now, so that a vanished client shows up in the stream state,
    // which becomes the return value and ends the reply.
    r.stream = [piece](std::ostream& out) {
        out << piece;
        out.flush();
        return static_cast<bool>(out);
    };
    return r;
}

Fault Fault::withStatus(int status, const std::string& body) {
    Fault f;
    f.kind = Kind::Status;
    f.statusCode = status;
    f.body = body;
    return f;
}
// Sets only the delay. handle() waits it out before looking at the kind, and a fault of kind None
// then goes on to the normal route.
Fault Fault::delayed(std::chrono::milliseconds d) {
    Fault f;
    f.delay = d;
    return f;
}
Fault Fault::garbage() {
    Fault f;
    f.kind = Kind::GarbageBody;
    return f;
}
Fault Fault::garbageResponse() {
    Fault f;
    f.kind = Kind::GarbageResponse;
    return f;
}
Fault Fault::close() {
    Fault f;
    f.kind = Kind::Close;
    return f;
}
Fault Fault::hang() {
    Fault f;
    f.kind = Kind::Hang;
    return f;
}
// Returns a delayed copy and leaves the original unchanged, so any kind can be combined with a
// wait, as in Fault::close().after(d). An earlier delay is replaced, not added to.
Fault Fault::after(std::chrono::milliseconds d) const {
    Fault f = *this;
    f.delay = d;
    return f;
}

// ---------------------------------------------------------------- server

namespace {

// Faults for one pattern. Queued ones are used up first, one per request; the sticky one then
// applies to every further request until it is cleared.
struct FaultState {
    std::deque<Fault> queue;
    std::optional<Fault> sticky;
};

}  // namespace

struct ServiceDouble::Impl {
    Options options;

    // Guards the routes, faults, record, counters and flags below. It is mutable, like the
    // condition variable, so that const queries can lock and wait.
    mutable std::mutex mu;
    mutable std::condition_variable cv;  // new requests, stopping
    std::map<std::string, Handler> routes;
    std::map<std::string, WebSocketHandler> webSocketRoutes;
    std::map<std::string, FaultState> faults;
    std::vector<RecordedRequest> record;
    // Number for the next request, starting at 0. It is not reset when the record is cleared or
    // the double restarts, so numbers stay unique for the life of the object.
    size_t sequence = 0;
    bool running = false;
    bool stopping = false;
    // Requests currently parked by a Hang fault; requests waiting out a delay are not counted.
    size_t held = 0;

    // Holds the requested port at first and the bound one after start(). Atomic because it is read
    // without the mutex.
    std::atomic<uint16_t> httpPort{0};
    std::atomic<uint16_t> httpsPort{0};
    // Declared before the authority whose files live in it, so members are destroyed in the right
    // order: authority first, directory last.
    std::unique_ptr<TempDir> certDir;
    std::unique_ptr<TestCertificateAuthority> ca;
    Poco::Net::Context::Ptr serverContext;
    // Declared before the servers that borrow it, so that it is destroyed after them.
    std::unique_ptr<Poco::ThreadPool> pool;
    std::unique_ptr<Poco::Net::HTTPServer> http;
    std::unique_ptr<Poco::Net::HTTPServer> https;

    void handle(Poco::Net::HTTPServerRequest& req, Poco::Net::HTTPServerResponse& resp, bool secure);
    RecordedRequest capture(Poco::Net::HTTPServerRequest& req, bool secure);
    // Waits until `d` passes or the double stops; false when it stopped.
    bool pause(std::chrono::milliseconds d);
    bool isStopping() const;
    std::vector<RecordedRequest> matching(const std::string& pattern) const;
};

namespace {

class RequestHandler : public Poco::Net::HTTPRequestHandler {
public:
    RequestHandler(ServiceDouble::Impl* impl, bool secure) : impl_(impl), secure_(secure) {}
    void handleRequest(Poco::Net::HTTPServerRequest& req, Poco::Net::HTTPServerResponse& resp) override {
        impl_->handle(req, resp, secure_);
    }

private:
    // Not owned. The pointer stays valid because stop(), which the destructor calls, ends the
    // servers before the state is released.
    ServiceDouble::Impl* impl_;
    bool secure_;
};

class HandlerFactory : public Poco::Net::HTTPRequestHandlerFactory {
public:
    HandlerFactory(ServiceDouble::Impl* impl, bool secure) : impl_(impl), secure_(secure) {}
    // Poco takes ownership of the returned handler and deletes it after the request.
    Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override {
        return new RequestHandler(impl_, secure_);
    }

private:
    ServiceDouble::Impl* impl_;
    bool secure_;
};

// Appends one entry per part and lets reader exceptions escape to capture(), which catches them.
void parseMultipart(RecordedRequest& r, const std::string& boundary) {
    std::istringstream in(r.body);
    Poco::Net::MultipartReader reader(in, boundary);
    while (reader.hasNextPart()) {
        Poco::Net::MessageHeader h;
        reader.nextPart(h);
        FormPart part;
        for (const auto& [k, v] : h) part.headers.emplace_back(k, v);
        std::string disposition;
        Poco::Net::NameValueCollection params;
        Poco::Net::MessageHeader::splitParameters(h.get("Content-Disposition", ""), disposition, params);
        part.name = params.get("name", "");
        part.fileName = params.get("filename", "");
        part.contentType = h.get("Content-Type", "");
        Poco::StreamCopier::copyToString(reader.stream(), part.content);
        // Reached only once the content is fully copied, so a part whose reading throws is not
        // added.
        r.parts.push_back(std::move(part));
    }
}

// Drops the connection with no response. Turning keep-alive off stops the server from waiting for
// another request on it, and errors are ignored because the peer may already be gone.
void closeWithoutAnswer(Poco::Net::HTTPServerRequest& req, Poco::Net::HTTPServerResponse& resp) {
    resp.setKeepAlive(false);
    try {
        // The socket is reachable only through the concrete request class, which is the one Poco's
        // HTTPServer creates.
        static_cast<Poco::Net::HTTPServerRequestImpl&>(req).socket().shutdown();
    } catch (...) {
    }
}

void send(Poco::Net::HTTPServerResponse& resp, int status, const std::string& contentType, const Fields& headers,
          const std::string& body) {
    resp.setStatusAndReason(static_cast<Poco::Net::HTTPResponse::HTTPStatus>(status), reasonFor(status));
    if (!contentType.empty()) resp.setContentType(contentType);
    // add() keeps repeated names, so a reply can carry several Set-Cookie headers.
    for (const auto& [k, v] : headers) resp.add(k, v);
    // The length must be set before send(), which writes the header block.
    resp.setContentLength(static_cast<std::streamsize>(body.size()));
    std::ostream& out = resp.send();
    out.write(body.data(), static_cast<std::streamsize>(body.size()));
    out.flush();
}

// Peeks without blocking or consuming: 0 means an orderly close, and an error other than "no data
// yet" or an interrupted call means a broken connection. Unread bytes count as still open.
bool peerClosed(int fd) {
    char c;
    const ssize_t n = ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

// Non-blocking: once the acceptor has gone, the listen queue fills up and a
// blocking connect would wait out the kernel's SYN retries (minutes).
void wakeAcceptor(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    ::close(fd);
}

}  // namespace

// Reads the whole body before returning, so a request is recorded, and faults apply, only after
// the client has finished sending.
RecordedRequest ServiceDouble::Impl::capture(Poco::Net::HTTPServerRequest& req, bool secure) {
    RecordedRequest r;
    r.https = secure;
    r.method = req.getMethod();
    r.version = req.getVersion();
    r.uri = req.getURI();
    // The URI is split before decoding, so "/a%3Fb+c?x=1+2" gives the path "/a?b+c" and the query
    // value "1 2". A plus means a space only in the query.
    const size_t q = r.uri.find('?');
    r.path = percentDecode(r.uri.substr(0, q), false);
    if (q != std::string::npos) {
        r.rawQuery = r.uri.substr(q + 1);
        r.query = decodeFormFields(r.rawQuery);
    }
    for (const auto& [k, v] : req) r.headers.emplace_back(k, v);
    Poco::StreamCopier::copyToString(req.stream(), r.body);
    r.clientAddress = req.clientAddress().toString();
    r.received = std::chrono::steady_clock::now();

    std::string mediaType;
    Poco::Net::NameValueCollection params;
    Poco::Net::MessageHeader::splitParameters(req.getContentType(), mediaType, params);
    // Parameters are dropped and case is folded, so "Application/JSON; charset=utf-8" is stored as
    // "application/json"; the full value remains in the headers.
    r.contentType = lower(mediaType);
    if (r.contentType == "application/x-www-form-urlencoded") {
        r.form = decodeFormFields(r.body);
    } else if (r.contentType == "multipart/form-data" && params.has("boundary")) {
        try {
            parseMultipart(r, params.get("boundary"));
        } catch (const std::exception&) {
            // A malformed body stays available raw; the parts read so far are kept.
        }
    }
    return r;
}

// The predicate covers both a stop that came before the wait and spurious wake-ups.
bool ServiceDouble::Impl::pause(std::chrono::milliseconds d) {
    std::unique_lock<std::mutex> lock(mu);
    return !cv.wait_for(lock, d, [this] { return stopping; });
}

// Runs on a server thread, possibly many at once. Everything shared is copied out under one lock,
// and delays, user handlers and network writes happen after it is released.
void ServiceDouble::Impl::handle(Poco::Net::HTTPServerRequest& req, Poco::Net::HTTPServerResponse& resp,
                                 bool secure) {
    RecordedRequest r = capture(req, secure);

    Fault fault;
    Handler handler;
    WebSocketHandler webSocketHandler;
    const bool upgrade = equalsNoCase(r.header("Upgrade"), "websocket");
    {
        std::lock_guard<std::mutex> lock(mu);
        r.sequence = sequence++;
        // Recorded before any fault is chosen, so requests that get a failure or no answer still
        // show up. Numbering under the same lock keeps record order and sequence order equal.
        record.push_back(r);

        FaultState* best = nullptr;
        long bestScore = -1;
        for (auto& [pattern, state] : faults) {
            // Skips entries whose queue has run dry. Otherwise a used-up exact pattern would hide
            // a live fault on a broader one.
            if (state.queue.empty() && !state.sticky) continue;
            const long s = specificity(pattern, r.path);
            if (s > bestScore) {
                bestScore = s;
                best = &state;
            }
        }
        if (best) {
            if (!best->queue.empty()) {
                fault = best->queue.front();
                best->queue.pop_front();
            } else {
                fault = *best->sticky;
            }
        }
        // Handlers are copied so that they can run unlocked: they may call back into the double,
        // and removing a route does not destroy a handler in use.
        bestScore = -1;
        for (const auto& [pattern, h] : routes) {
            const long s = specificity(pattern, r.path);
            if (s > bestScore) {
                bestScore = s;
                handler = h;
            }
        }
        if (upgrade) {
            bestScore = -1;
            for (const auto& [pattern, h] : webSocketRoutes) {
                const long s = specificity(pattern, r.path);
                if (s > bestScore) {
                    bestScore = s;
                    webSocketHandler = h;
                }
            }
        }
    }
    // Several waiters with different conditions share this variable, so all must be woken to check
    // their own.
    cv.notify_all();

    if (fault.delay.count() > 0 && !pause(fault.delay)) {
        closeWithoutAnswer(req, resp);
        return;
    }

    switch (fault.kind) {
    case Fault::Kind::Hang: {
        // Held until the double stops or (plain HTTP) the client hangs up.
        const int fd = static_cast<Poco::Net::HTTPServerRequestImpl&>(req).socket().impl()->sockfd();
        std::unique_lock<std::mutex> lock(mu);
        ++held;
        while (!stopping) {
            // The wait releases the mutex, so other requests proceed. It wakes at once on stop,
            // and at least about every 50 ms to look for a client hang-up, which triggers no
            // notification.
            cv.wait_for(lock, std::chrono::milliseconds(50));
            if (!secure && peerClosed(fd)) break;
        }
        --held;
        lock.unlock();
        closeWithoutAnswer(req, resp);
        return;
    }
    case Fault::Kind::Close:
        closeWithoutAnswer(req, resp);
        return;
    case Fault::Kind::GarbageResponse: {
        resp.setKeepAlive(false);
        try {
            // Writes straight to the socket, bypassing the response object, so that the client
            // receives bytes that are not a valid HTTP response.
            auto& socket = static_cast<Poco::Net::HTTPServerRequestImpl&>(req).socket();
            socket.sendBytes(kGarbageResponse, sizeof(kGarbageResponse) - 1);
            socket.shutdown();
        } catch (...) {
        }
        return;
    }
    case Fault::Kind::GarbageBody:
        send(resp, 200, "application/json", {}, std::string(kGarbageBody, sizeof(kGarbageBody) - 1));
        return;
    case Fault::Kind::Status:
        send(resp, fault.statusCode, "text/plain", {}, fault.body);
        return;
    case Fault::Kind::None:
        break;
    }

    // Set only for upgrade requests. An upgrade with no WebSocket route falls through to the plain
    // routes and may end in a 404.
    if (webSocketHandler) {
        try {
            Poco::Net::WebSocket ws(req, resp);
            webSocketHandler(ws, r);
        } catch (const std::exception&) {
            // A failed handshake is answered by Poco; a session ends here.
        }
        // The connection has been used for WebSocket frames and cannot go back to carrying HTTP
        // requests.
        resp.setKeepAlive(false);
        return;
    }
    if (!handler) {
        send(resp, 404, "text/plain", {}, "no route for " + r.path);
        return;
    }
    Reply reply;
    try {
        // An exception becomes a 500 with its message in the body, so a failing handler is visible
        // to the client under test.
        reply = handler(r);
    } catch (const std::exception& e) {
        reply = Reply::withStatus(500, std::string("handler threw: ") + e.what());
    }
    if (!reply.stream) {
        send(resp, reply.status, reply.contentType, reply.headers, reply.body);
        return;
    }
    resp.setStatusAndReason(static_cast<Poco::Net::HTTPResponse::HTTPStatus>(reply.status), reasonFor(reply.status));
    if (!reply.contentType.empty()) resp.setContentType(reply.contentType);
    for (const auto& [k, v] : reply.headers) resp.add(k, v);
    // The total length is unknown in advance, so the body goes out in chunks.
    resp.setChunkedTransferEncoding(true);
    try {
        std::ostream& out = resp.send();
        // The stop flag is checked between calls only; a callback that blocks for long delays
        // stop() until it returns.
        while (out.good() && !isStopping()) {
            bool more = false;
            try {
                more = reply.stream(out);
            } catch (const std::exception&) {
                more = false;
            }
            out.flush();
            if (!more) break;
        }
    } catch (const std::exception&) {
        // The client went away.
    }
}

bool ServiceDouble::Impl::isStopping() const {
    std::lock_guard<std::mutex> lock(mu);
    return stopping;
}

// The caller must hold the mutex; it is not locked here because the public methods already own it
// and it is not recursive.
std::vector<RecordedRequest> ServiceDouble::Impl::matching(const std::string& pattern) const {
    std::vector<RecordedRequest> out;
    for (const auto& r : record)
        if (matches(pattern, r.path)) out.push_back(r);
    return out;
}

// ---------------------------------------------------------------- public

ServiceDouble::ServiceDouble() : ServiceDouble(Options{}) {}

ServiceDouble::ServiceDouble(const Options& options) : impl_(std::make_shared<Impl>()) {
    impl_->options = options;
    impl_->httpPort = options.httpPort;
    impl_->httpsPort = options.httpsPort;
}

ServiceDouble::~ServiceDouble() { stop(); }

void ServiceDouble::start() {
    Impl& d = *impl_;
    {
        std::lock_guard<std::mutex> lock(d.mu);
        if (d.running) return;
    }
    // Process-wide: writing to a connection the client has closed then fails with an error instead
    // of killing the test process.
    std::signal(SIGPIPE, SIG_IGN);
    const int maxThreads = std::max(2, d.options.maxThreads);
    // Both servers draw on this pool, each limited to maxThreads, with a few to spare: 8 gives a
    // capacity of 20.
    d.pool = std::make_unique<Poco::ThreadPool>(2, 2 * maxThreads + 4, 60);

    auto params = [maxThreads] {
        Poco::Net::HTTPServerParams::Ptr p = new Poco::Net::HTTPServerParams;
        p->setMaxThreads(maxThreads);
        p->setMaxQueued(256);
        p->setKeepAlive(true);
        p->setTimeout(Poco::Timespan(10, 0));
        // A server thread that goes back to waiting for work just after the
        // server was told to stop only notices at the end of its idle wait:
        // keep that wait short so that stop() never stalls for long.
        p->setThreadIdleTime(Poco::Timespan(0, 100000));
        return p;
    };

    try {
        // SO_REUSEADDR lets a restart take its old port back at once; no
        // SO_REUSEPORT, so a port in use by someone else is an error.
        Poco::Net::ServerSocket plain;
        plain.bind(Poco::Net::SocketAddress("127.0.0.1", d.httpPort), true, false);
        plain.listen(64);
        // Port 0 lets the system choose. Storing the result here means a later start() binds the
        // same port again, so URLs stay valid across a restart.
        d.httpPort = plain.address().port();
        d.http = std::make_unique<Poco::Net::HTTPServer>(new HandlerFactory(&d, false), *d.pool, plain, params());

        if (d.options.https) {
            // Created once and kept through stop(), so client contexts and CA paths handed out
            // earlier still match after a restart.
            if (!d.ca) {
                d.certDir = std::make_unique<TempDir>("ytesting-ca");
                d.ca = std::make_unique<TestCertificateAuthority>(d.certDir->path());
                std::string cert = d.ca->serverCertPath(), key = d.ca->serverKeyPath();
                if (!d.options.certificateNames.empty()) {
                    cert = d.ca->issue("named-server", d.options.certificateNames);
                    key = d.certDir->file("named-server-key.pem");
                }
                d.serverContext = new Poco::Net::Context(Poco::Net::Context::TLS_SERVER_USE, key, cert, "",
                                                         Poco::Net::Context::VERIFY_NONE);
            }
            Poco::Net::SecureServerSocket secure(d.serverContext);
            secure.bind(Poco::Net::SocketAddress("127.0.0.1", d.httpsPort), true, false);
            secure.listen(64);
            d.httpsPort = secure.address().port();
            d.https = std::make_unique<Poco::Net::HTTPServer>(new HandlerFactory(&d, true), *d.pool, secure, params());
        }
    } catch (const Poco::Exception& e) {
        // The servers refer to the pool, so they go first. Resetting everything leaves the double
        // stopped, and start() can be called again.
        d.http.reset();
        d.https.reset();
        d.pool.reset();
        throw std::runtime_error("service double cannot start: " + e.displayText());
    }

    {
        std::lock_guard<std::mutex> lock(d.mu);
        // Set before the servers start, so the first request cannot see a leftover stop flag.
        d.stopping = false;
        d.running = true;
    }
    d.http->start();
    if (d.https) d.https->start();
}

// Returns at once when not running, so the destructor can call it regardless. Routes, faults, the
// record, ports and certificates are kept.
void ServiceDouble::stop() {
    Impl& d = *impl_;
    {
        std::lock_guard<std::mutex> lock(d.mu);
        if (!d.running) return;
        // Must come before the servers are stopped: hung, delayed and streaming requests end only
        // once they see this flag.
        d.stopping = true;
    }
    d.cv.notify_all();
    // Each server joins its acceptor thread, which looks at its stop flag
    // only between polls of a quarter second; stop both side by side and
    // wake the acceptors with empty connections so that stopping is quick.
    std::atomic<int> stopped{d.https ? 0 : 1};
    std::thread plainStop([&d, &stopped] {
        d.http->stopAll(true);
        ++stopped;
    });
    std::thread secureStop([&d, &stopped] {
        if (!d.https) return;
        d.https->stopAll(true);
        ++stopped;
    });
    // The counter starts at 1 without HTTPS, so it reaches 2 once every existing server has
    // stopped.
    while (stopped.load() < 2) {
        wakeAcceptor(d.httpPort);
        if (d.https) wakeAcceptor(d.httpsPort);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    plainStop.join();
    secureStop.join();
    // Waits for the worker threads before the servers and the pool they use are destroyed.
    d.pool->joinAll();
    d.http.reset();
    d.https.reset();
    d.pool.reset();
    {
        std::lock_guard<std::mutex> lock(d.mu);
        d.running = false;
        d.stopping = false;
    }
}

void ServiceDouble::restart() {
    stop();
    start();
}

bool ServiceDouble::stopping() const { return impl_->isStopping(); }

size_t ServiceDouble::heldRequests() const {
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->held;
}

// Counts allocated pool threads, idle ones included; 0 when there is no pool.
size_t ServiceDouble::serverThreads() const {
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->pool ? size_t(impl_->pool->allocated()) : 0;
}

bool ServiceDouble::running() const {
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->running;
}

uint16_t ServiceDouble::port() const { return impl_->httpPort; }
// Gives 0 when HTTPS is not enabled, even if a port was configured.
uint16_t ServiceDouble::httpsPort() const { return impl_->options.https ? impl_->httpsPort.load() : uint16_t{0}; }
std::string ServiceDouble::baseUrl() const { return "http://127.0.0.1:" + std::to_string(port()); }
std::string ServiceDouble::httpsBaseUrl() const { return "https://127.0.0.1:" + std::to_string(httpsPort()); }
// The text is appended unchanged, so it needs its leading slash and any percent-encoding already
// in place.
std::string ServiceDouble::url(const std::string& pathAndQuery) const { return baseUrl() + pathAndQuery; }
std::string ServiceDouble::httpsUrl(const std::string& pathAndQuery) const {
    return httpsBaseUrl() + pathAndQuery;
}
std::string ServiceDouble::caPath() const { return impl_->ca ? impl_->ca->caCertPath() : std::string(); }

// Needs one earlier start with HTTPS, which creates the authority. The last argument leaves the
// system's default CAs out, so only this double's own authority is trusted.
Poco::Net::Context::Ptr ServiceDouble::clientContext() const {
    if (!impl_->ca) throw std::logic_error("service double: HTTPS is not running");
    return new Poco::Net::Context(Poco::Net::Context::TLS_CLIENT_USE, "", "", impl_->ca->caCertPath(),
                                  Poco::Net::Context::VERIFY_RELAXED, 9, false);
}

// Replaces any handler for the same pattern; requests already being handled keep their copy of the
// old one.
void ServiceDouble::on(const std::string& path, Handler handler) {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->routes[path] = std::move(handler);
}

void ServiceDouble::on(const std::string& path, const Reply& reply) {
    on(path, [reply](const RecordedRequest&) { return reply; });
}

void ServiceDouble::onWebSocket(const std::string& path, WebSocketHandler handler) {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->webSocketRoutes[path] = std::move(handler);
}

void ServiceDouble::remove(const std::string& path) {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->routes.erase(path);
    impl_->webSocketRoutes.erase(path);
}

void ServiceDouble::clearRoutes() {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->routes.clear();
    impl_->webSocketRoutes.clear();
}

// Each queued fault serves one request: with times 2, the first two matching requests fail and the
// third gets the sticky fault or the route. Zero or a negative count adds nothing.
void ServiceDouble::queueFault(const std::string& path, const Fault& fault, int times) {
    std::lock_guard<std::mutex> lock(impl_->mu);
    for (int i = 0; i < times; ++i) impl_->faults[path].queue.push_back(fault);
}

void ServiceDouble::setStickyFault(const std::string& path, const Fault& fault) {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->faults[path].sticky = fault;
}

void ServiceDouble::clearFaults(const std::string& path) {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->faults.erase(path);
}

void ServiceDouble::clearAllFaults() {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->faults.clear();
}

std::vector<RecordedRequest> ServiceDouble::requests() const {
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->record;
}

std::vector<RecordedRequest> ServiceDouble::requests(const std::string& path) const {
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->matching(path);
}

size_t ServiceDouble::requestCount(const std::string& path) const {
    std::lock_guard<std::mutex> lock(impl_->mu);
    return static_cast<size_t>(std::count_if(impl_->record.begin(), impl_->record.end(),
                                             [&](const RecordedRequest& r) { return matches(path, r.path); }));
}

// Returns a copy, searching from the newest entry. It throws instead of waiting, so call
// waitForRequests() first when the request may still be on its way.
RecordedRequest ServiceDouble::lastRequest(const std::string& path) const {
    std::lock_guard<std::mutex> lock(impl_->mu);
    for (auto it = impl_->record.rbegin(); it != impl_->record.rend(); ++it)
        if (matches(path, it->path)) return *it;
    throw std::out_of_range("service double: no request to " + path);
}

// Counts requests already recorded too, so it returns true at once if enough have arrived, and
// false if the timeout passes first. Clearing the record starts the count again from zero.
bool ServiceDouble::waitForRequests(const std::string& path, size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(impl_->mu);
    return impl_->cv.wait_for(lock, timeout, [&] {
        return static_cast<size_t>(std::count_if(impl_->record.begin(), impl_->record.end(), [&](const RecordedRequest& r) {
                   return matches(path, r.path);
               })) >= count;
    });
}

void ServiceDouble::clearRequests() {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->record.clear();
}

}  // namespace ytesting
