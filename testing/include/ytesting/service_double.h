#pragma once

#include <Poco/Net/Context.h>

#include <iosfwd>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Poco {
namespace Net {
class WebSocket;
}
}  // namespace Poco

namespace ytesting {

using Fields = std::vector<std::pair<std::string, std::string>>;

// One part of a multipart/form-data body.
struct FormPart {
    std::string name;
    std::string fileName;     // empty for plain fields
    std::string contentType;  // empty when the part sent none
    Fields headers;
    std::string content;
};

// Everything a client sent in one request.
struct RecordedRequest {
    size_t sequence = 0;      // arrival order over the double's life, from 0
    bool https = false;
    std::string method;
    std::string version;      // as sent on the request line ("HTTP/1.1")
    std::string uri;          // as sent: path and query
    std::string path;         // decoded path, without the query
    std::string rawQuery;     // text after '?', undecoded
    Fields query;             // decoded query parameters, in order
    Fields headers;           // names as sent, sorted by name
    std::string body;         // raw body (chunked bodies de-chunked)
    std::string contentType;  // media type only, lower case, without parameters
    Fields form;              // application/x-www-form-urlencoded fields, decoded, in order
    std::vector<FormPart> parts;  // multipart/form-data parts, in order
    std::string clientAddress;
    std::chrono::steady_clock::time_point received;  // when the whole request had been read

    // First value of a header (case-insensitive name), query field, form field
    // or multipart field; empty when absent. part() is null when absent.
    std::string header(const std::string& name) const;
    bool hasHeader(const std::string& name) const;
    std::string queryValue(const std::string& name) const;
    std::string formValue(const std::string& name) const;
    const FormPart* part(const std::string& name) const;
};

// A handler's answer.
struct Reply {
    int status = 200;
    Fields headers;
    std::string body;
    std::string contentType = "text/plain";
    // When set, the body is sent chunked instead: the function is called
    // again and again to write the next piece until it returns false, the
    // client goes away or the double stops. Each call should return soon.
    std::function<bool(std::ostream&)> stream;

    static Reply json(const std::string& body, int status = 200);
    static Reply text(const std::string& body, int status = 200);
    static Reply withStatus(int code, const std::string& body = {});
    // 200 whose chunked body is `piece` again and again, with no end: a
    // server that answers endlessly.
    static Reply endless(const std::string& piece, const std::string& contentType = "application/json");
};

// How one request is mistreated instead of (or before) being answered.
struct Fault {
    enum class Kind {
        None,             // answer normally, after `delay`
        Status,           // answer `status` with `body`
        GarbageBody,      // 200 with a body that is neither JSON nor text
        GarbageResponse,  // raw bytes that are not HTTP at all, then close
        Close,            // close the connection without answering
        Hang,             // never answer: held until the double stops or, over
                          // plain HTTP, until the client hangs up
    };
    Kind kind = Kind::None;
    int statusCode = 0;
    std::string body;
    std::chrono::milliseconds delay{0};

    static Fault withStatus(int status, const std::string& body = {});
    static Fault delayed(std::chrono::milliseconds d);  // normal answer after d
    static Fault garbage();
    static Fault garbageResponse();
    static Fault close();
    static Fault hang();
    // Waits `d` before doing what the fault says.
    Fault after(std::chrono::milliseconds d) const;
};

// In-process HTTP and HTTPS double of the outside services, on 127.0.0.1.
//
// Starting ignores SIGPIPE in the process (writes to closed connections then
// fail instead of killing the test program).
//
// Routes: a path is matched exactly, or as a prefix when it ends in '*'
// ("/signaling/*"); an exact route wins over a prefix, a longer prefix over a
// shorter one. Unrouted paths get 404. Faults use the same path syntax: queued
// faults are used once each, in order, before any sticky fault of the path.
//
// Handlers run on the server's threads and may be called concurrently; they
// must not call stop(). Routes, faults and the request record survive stop()
// and start(); restart() keeps the same ports.
class ServiceDouble {
public:
    using Handler = std::function<Reply(const RecordedRequest&)>;
    // Runs a WebSocket session after the handshake; return when
    // receiveFrame() reports the end (0 bytes or a close frame) or throws.
    // stop() shuts the connection down, which ends a blocked receiveFrame().
    using WebSocketHandler = std::function<void(Poco::Net::WebSocket&, const RecordedRequest&)>;

    struct Options {
        bool https = true;         // also serve HTTPS (certificates made at start-up)
        uint16_t httpPort = 0;     // 0: any free port
        uint16_t httpsPort = 0;
        int maxThreads = 64;       // concurrent connections served
        // Names (DNS names or IP addresses) the HTTPS certificate is issued
        // for, still signed by caPath()'s authority; empty: localhost and
        // 127.0.0.1. Other names make a server clients must refuse by host.
        std::vector<std::string> certificateNames;
    };

    ServiceDouble();
    explicit ServiceDouble(const Options& options);
    ~ServiceDouble();
    ServiceDouble(const ServiceDouble&) = delete;
    ServiceDouble& operator=(const ServiceDouble&) = delete;

    void start();
    // Releases held and delayed requests, drops open connections and joins
    // every server thread.
    void stop();
    // stop() then start() on the same ports.
    void restart();
    bool running() const;
    // True while stop() is releasing requests (for long-running handlers).
    bool stopping() const;
    // Requests currently held by a Hang fault.
    size_t heldRequests() const;
    // Threads the double's server pool holds now: it grows under concurrent
    // requests and keeps idle threads for a minute, so a test counting the
    // process's threads leaves these out.
    size_t serverThreads() const;

    uint16_t port() const;         // HTTP
    uint16_t httpsPort() const;    // 0 without HTTPS
    std::string baseUrl() const;   // "http://127.0.0.1:<port>"
    std::string httpsBaseUrl() const;  // "https://127.0.0.1:<httpsPort>"
    std::string url(const std::string& pathAndQuery) const;
    std::string httpsUrl(const std::string& pathAndQuery) const;
    // PEM file of the certificate authority that signed the HTTPS certificate;
    // give it to clients as their CA file. Empty without HTTPS.
    std::string caPath() const;
    // A Poco client context that trusts caPath() and verifies the peer.
    Poco::Net::Context::Ptr clientContext() const;

    void on(const std::string& path, Handler handler);
    // Fixed answer for a path.
    void on(const std::string& path, const Reply& reply);
    // WebSocket upgrade requests to the path are served by the session
    // handler; other requests to it follow the plain routes.
    void onWebSocket(const std::string& path, WebSocketHandler handler);
    // Removes the plain and WebSocket routes of the path.
    void remove(const std::string& path);
    void clearRoutes();

    void queueFault(const std::string& path, const Fault& fault, int times = 1);
    void setStickyFault(const std::string& path, const Fault& fault);
    void clearFaults(const std::string& path);
    void clearAllFaults();

    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requests(const std::string& path) const;
    size_t requestCount(const std::string& path) const;
    // Throws std::out_of_range when no request matched.
    RecordedRequest lastRequest(const std::string& path) const;
    // True once at least `count` requests matching the path have arrived.
    bool waitForRequests(const std::string& path, size_t count, std::chrono::milliseconds timeout) const;
    void clearRequests();

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

// Decodes application/x-www-form-urlencoded text ('+' is a space), in order.
Fields decodeFormFields(const std::string& text);
// Percent-decoding; with plusIsSpace, '+' becomes ' '.
std::string percentDecode(const std::string& text, bool plusIsSpace);

}  // namespace ytesting
