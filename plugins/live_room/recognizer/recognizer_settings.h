// Settings of the speech recognizers of the extended live-room build, read from the
// plug-in configuration (ppapi.json) when a recognizer is made:
//   "yppzegox-recognizer-url"       the HTTP(S) recognition service (default below)
//   "yppzegox-recognizer-ca-file"   a PEM authority trusted for https and wss besides the
//                                   system store (empty: the system store only)
//   "yppzegox-connect-timeout-ms"   connecting and sending (default 5000)
//   "yppzegox-answer-timeout-ms"    the handshake answer and the recognition answer (default 15000)
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include <Poco/Net/Context.h>

namespace yrecognizer {

extern const char* const kDefaultRecognitionUrl;

struct Settings {
    std::string url;
    std::string caFile;
    long connectTimeoutMs = 5000;
    long answerTimeoutMs = 15000;
    // Milliseconds of the long connection's liveness clock; the steady clock when empty.
    std::function<uint64_t()> clock;

    Settings();
    static Settings FromConfig();
};

// A TLS client context that verifies the peer against the system store and, when set,
// the configured authority.
Poco::Net::Context::Ptr ClientContext(const std::string& caFile);

// Milliseconds of the steady clock.
uint64_t SteadyMs();

// Bounds one exchange on a connection as a whole: at the deadline the socket is
// shut down, so that the send or read waiting on it fails at once (a server
// trickling its answer byte by byte keeps every single read within its own
// time-out). Nothing happens for a descriptor below 0.
class ExchangeDeadline {
public:
    ExchangeDeadline(int fd, long ms);
    ~ExchangeDeadline();
    ExchangeDeadline(const ExchangeDeadline&) = delete;
    ExchangeDeadline& operator=(const ExchangeDeadline&) = delete;
    // True once the deadline passed: what was read by then is cut.
    bool expired();

private:
    std::mutex mutex;
    std::condition_variable wake;
    bool done = false;
    bool ended = false;
    std::thread watcher;
};

}  // namespace yrecognizer
