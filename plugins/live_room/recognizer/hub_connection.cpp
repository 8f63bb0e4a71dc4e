/*
 * Runs a WebSocket connection on its own thread, under a process-wide manager that holds the
 * current connection and passes its state to a HubNetworkEvent. Connecting, TLS and the upgrade
 * happen on the caller's thread; the loop in run() then sends queued text, reads frames and
 * watches for silence. Audio goes out directly from the caller's thread once the loop has opened
 * the way. sendLock guards the socket pointer and the queues, handlerLock the connection's
 * handler, and the manager's recursive lock its connection, settings and error flag.
 */
#include "hub_connection.h"

#include <pthread.h>

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SecureStreamSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Net/WebSocket.h>
#include <Poco/URI.h>

namespace {

// Timespan counts microseconds, so 500 ms becomes 500000. The cast comes before the multiplication
// so that the product is computed in the wider type.
Poco::Timespan Ms(long ms) { return Poco::Timespan(static_cast<Poco::Timespan::TimeDiff>(ms) * 1000); }

// How long the loop waits for writability (start and text sends) and readability.
const Poco::Timespan kWriteWait(0, 500000);
// The second argument is in microseconds, which makes this wait 10 ms.
const Poco::Timespan kReadWait(0, 10000);
constexpr uint32_t kMarkIntervalMs = 3000;
// Tested only at a mark, and marks are a little over 3 seconds apart, so a silent peer is dropped
// roughly 15 to 18 seconds after its last data frame.
constexpr uint32_t kSilenceLimitMs = 15000;

}  // namespace

// ---- HubConnection ----------------------------------------------------------------------------

HubConnection::HubConnection(HubNetworkEvent* handler, NetworkManager* manager, const yrecognizer::Settings& s)
    : eventHandler(handler), owner(manager), settings(s) {}

HubConnection::~HubConnection() {
    // Never freed with its thread running: close() joins it.
    close();
}

// A clock given in the settings replaces the steady one for marks, silence and delay alike, so
// their ticks stay comparable.
uint64_t HubConnection::now() const { return settings.clock ? settings.clock() : yrecognizer::SteadyMs(); }

// The handler runs with handlerLock held. It must not call close() on this connection from here,
// since that takes the same non-recursive lock.
void HubConnection::notice(const std::string& text) {
    std::lock_guard<std::mutex> guard(handlerLock);
    if (eventHandler) eventHandler->onNetInfo(text);
}

bool HubConnection::connect(const std::string& url) {
    // A connection that is still live is refused without any event.
    if (!closed) return false;
    markTick = 0;
    markCount = 0;
    delaySum = 0;
    averageDelay = 0;
    try {
        Poco::URI uri(url);
        const std::string scheme = uri.getScheme();
        const bool tls = scheme == "wss" || scheme == "https";
        host = uri.getHost();
        port = uri.getPort();
        if (uri.getSpecifiedPort() == 0 && (scheme == "ws" || scheme == "wss")) port = tls ? 443 : 80;
        target = uri.getPathEtc();
        if (target.empty()) target = "/";
        // Connected here, so that the TLS handshake and the upgrade's answer together
        // keep within the answer time-out (each read is bounded on its own too).
        Poco::Net::StreamSocket socket;
        socket.connect(Poco::Net::SocketAddress(host, port), Ms(settings.connectTimeoutMs));
        yrecognizer::ExchangeDeadline deadline(socket.impl()->sockfd(), settings.answerTimeoutMs);
        socket.setSendTimeout(Ms(settings.connectTimeoutMs));
        socket.setReceiveTimeout(Ms(settings.answerTimeoutMs));
        // Over TLS the session speaks through the secure socket (its handshake checks
        // the peer against the host name); the session never connects again.
        if (tls)
            session.reset(new Poco::Net::HTTPClientSession(
                Poco::Net::SecureStreamSocket::attach(socket, host, yrecognizer::ClientContext(settings.caFile))));
        else
            session.reset(new Poco::Net::HTTPClientSession(socket));
        session->setTimeout(Ms(settings.connectTimeoutMs), Ms(settings.connectTimeoutMs),
                            Ms(settings.answerTimeoutMs));
        request.reset(new Poco::Net::HTTPRequest(Poco::Net::HTTPRequest::HTTP_GET, target,
                                                 Poco::Net::HTTPMessage::HTTP_1_1));
        request->setHost(host, port);
        response.reset(new Poco::Net::HTTPResponse());
        // The constructor sends the upgrade request and reads the answer. A refusal throws and
        // ends in the catch below.
        std::unique_ptr<Poco::Net::WebSocket> ws(new Poco::Net::WebSocket(*session, *request, *response));
        // An upgrade that finishes after the deadline is treated like one that failed.
        if (deadline.expired()) throw Poco::TimeoutException("upgrade not answered in time");
        ws->setSendTimeout(Ms(settings.connectTimeoutMs));
        ws->setReceiveTimeout(Ms(settings.answerTimeoutMs));
        // The socket is published last and under sendLock, so a sender sees either null or a fully
        // upgraded connection.
        std::lock_guard<std::mutex> lock(sendLock);
        m_ws = std::move(ws);
    } catch (const std::exception&) {
        // Unwinding has released sendLock by now, which teardown() needs to take for itself.
        teardown();
        owner->onNetError("first not connect");
        return false;
    }
    // Must be cleared before the thread starts, because the loop leaves as soon as it sees closed.
    closed = false;
    try {
        thread.start(*this);
        threadStarted = true;
    } catch (const std::exception&) {
        closed = true;
        teardown();
        owner->onNetError("first not connect");
        return false;
    }
    return true;
}

void HubConnection::close() {
    {
        // Taking the lock waits for a handler call in progress. After it, this connection delivers
        // no more messages, delays or notices; the manager's own events do not pass through this
        // pointer.
        std::lock_guard<std::mutex> guard(handlerLock);
        eventHandler = nullptr;
    }
    closed = true;
    // Within one turn of the loop; its end reports to the manager, so nobody may hold the
    // manager's lock or sendLock here.
    if (threadStarted.exchange(false)) thread.join();
    // Usually finds nothing left, as the loop has already torn down. It matters when no thread was
    // ever started.
    teardown();
}

// Moves the socket and session out under sendLock, so later senders find null and return. Text and
// audio still queued are dropped. A second call is harmless because the moved-out pointers are
// null.
void HubConnection::teardown() {
    std::unique_ptr<Poco::Net::WebSocket> ws;
    std::unique_ptr<Poco::Net::HTTPClientSession> s;
    {
        std::lock_guard<std::mutex> lock(sendLock);
        ws = std::move(m_ws);
        s = std::move(session);
        request.reset();
        response.reset();
        sendQueue.clear();
        pendingAudio.clear();
        if (ws) {
            // Shutdown and close have separate try blocks, so a peer that is already gone cannot
            // keep the socket from being closed.
            try {
                ws->shutdown();
            } catch (...) {
            }
            try {
                ws->close();
            } catch (...) {
            }
        }
    }
}

// Only queues the text; the loop sends it, one text per turn in the order queued. Without a socket
// the text is dropped silently.
void HubConnection::sendText(const std::string& text) {
    std::lock_guard<std::mutex> lock(sendLock);
    if (!m_ws) return;
    sendQueue.push_back(text);
}

// Sends on the calling thread under sendLock. An error is kept in a local and reported after the
// lock is released, so the handler is never called from here with sendLock held.
void HubConnection::sendBinary(const char* data, int length) {
    std::string error;
    {
        std::lock_guard<std::mutex> lock(sendLock);
        if (!m_ws || !data || length < 0) return;
        if (!opened) {
            // Before the loop has opened the way, blocks wait here in order. Once the limit is
            // reached, newer blocks are dropped and the older ones kept.
            if (pendingAudio.size() < kPendingAudioLimit) pendingAudio.emplace_back(data, static_cast<size_t>(length));
            return;
        }
        try {
            m_ws->sendFrame(data, length, Poco::Net::WebSocket::FRAME_BINARY);
        } catch (const Poco::Exception& e) {
            error = e.displayText();
            // The text doubles as the failure flag, so it must not stay empty.
            if (error.empty()) error = "send failed";
        }
    }
    if (!error.empty()) {
        notice("send data error");
        notice(error);
    }
}

// Applies the receive rules to one frame and returns true when the connection has to end. The
// order of the checks matters: control frames are sorted out before anything counts as received
// data.
bool HubConnection::onFrame(const char* data, int n, int flags) {
    const int opcode = flags & Poco::Net::WebSocket::FRAME_OP_BITMASK;
    if (n == 0 && flags == 0) return true;                          // the peer went away
    if (opcode == Poco::Net::WebSocket::FRAME_OP_CLOSE) return true;  // the peer's closing handshake
    // These return before lastReceiveTick is set, so a peer that sends nothing but pings or pongs
    // still reaches the silence limit.
    if (opcode == Poco::Net::WebSocket::FRAME_OP_PING || opcode == Poco::Net::WebSocket::FRAME_OP_PONG) return false;
    if (n <= 0) return false;
    activity = true;
    lastReceiveTick = now();
    // A frame that fills the buffer ends the connection and is not delivered.
    if (n >= kFrameBuffer) return true;
    if (n >= 2) {
        std::lock_guard<std::mutex> guard(handlerLock);
        if (eventHandler) eventHandler->onMessage(std::string(data, static_cast<size_t>(n)));
        return false;
    }
    // One byte: the delay measure.
    delaySum += static_cast<uint32_t>(now() - markTick);
    // The average is taken when the mark count is a multiple of four. With 200 ms summed over 4
    // marks it is 50, and both counters start again from zero.
    if (markCount != 0 && markCount % 4 == 0) {
        unsigned average = static_cast<unsigned>(delaySum / markCount);
        delaySum = 0;
        markCount = 0;
        // The manager reports 0 for a lost connection, so a delay below 1 ms is raised to 1.
        if (average == 0) average = 1;
        averageDelay = average;
        std::lock_guard<std::mutex> guard(handlerLock);
        if (eventHandler) eventHandler->onNetDelay(static_cast<int>(average));
    }
    return false;
}

void HubConnection::run() {
    pthread_setname_np(pthread_self(), "ywsconnection");
    std::string reason;
    bool ended = false;
    try {
        bool connected = false;
        size_t queuedBefore = 0;
        // If the socket is not writable within the wait, onConnect is skipped, but the loop below
        // still starts.
        if (m_ws && m_ws->poll(kWriteWait, Poco::Net::Socket::SELECT_WRITE)) {
            connected = true;
            // Comes before onConnect and clears the manager's error flag, so that a later failure
            // of this connection is reported. It waits while NetworkManager::connect() still holds
            // the manager's lock.
            owner->onNetResume();
            {
                std::lock_guard<std::mutex> lock(sendLock);
                // Marks where texts queued by onConnect will begin. If "EOS" was queued early,
                // this is 1 and the start text lands at index 1; it is taken from there and sent
                // first, while "EOS" stays for the loop.
                queuedBefore = sendQueue.size();
            }
            std::lock_guard<std::mutex> guard(handlerLock);
            // sendLock is free at this point, so the handler can queue its start text with
            // sendText().
            if (eventHandler) eventHandler->onConnect();
        }
        // The start text first (a text the owner queued while the connection was still
        // starting, such as "EOS", waits behind it), then the audio that came meanwhile.
        std::lock_guard<std::mutex> lock(sendLock);
        // Set while sendLock is held to the end of this block, so new audio from sendBinary()
        // cannot overtake the blocks that are waiting.
        opened = true;
        if (connected && m_ws && sendQueue.size() > queuedBefore) {
            std::string text = std::move(sendQueue[queuedBefore]);
            sendQueue.erase(sendQueue.begin() + static_cast<std::ptrdiff_t>(queuedBefore));
            m_ws->sendFrame(text.data(), static_cast<int>(text.size()), Poco::Net::WebSocket::FRAME_TEXT);
        }
        while (m_ws && !pendingAudio.empty()) {
            const std::string& block = pendingAudio.front();
            m_ws->sendFrame(block.data(), static_cast<int>(block.size()), Poco::Net::WebSocket::FRAME_BINARY);
            pendingAudio.pop_front();
        }
        pendingAudio.clear();
    } catch (const Poco::Exception&) {
        reason = "can't write";
        // Skips the loop, but the teardown and the report to the manager at the end still run.
        ended = true;
    }
    markCount = 0;
    // Silence is counted from here, so a peer that never sends anything gets the full limit as
    // well.
    lastReceiveTick = now();
    uint64_t markTime = now();
    std::string buffer(kFrameBuffer, '\0');
    while (!ended) {
        std::string turnReason;
        if (closed) break;
        if (!m_ws) {
            reason = "m_ws is null";
            break;
        }
        activity = false;
        try {
            if (m_ws->poll(kWriteWait, Poco::Net::Socket::SELECT_WRITE)) {
                std::lock_guard<std::mutex> lock(sendLock);
                if (!sendQueue.empty()) {
                    activity = true;
                    std::string text = std::move(sendQueue.front());
                    sendQueue.pop_front();
                    try {
                        m_ws->sendFrame(text.data(), static_cast<int>(text.size()),
                                        Poco::Net::WebSocket::FRAME_TEXT);
                    } catch (const Poco::Exception&) {
                        // Only noted here; the notice goes out after sendLock is released.
                        turnReason = "send data find a error";
                    }
                }
            }
            if (!turnReason.empty()) {
                notice("send data error");
                reason = turnReason;
                break;
            }
            // Data already taken off the socket into a buffer would not show up in poll(), so
            // available() is asked first.
            if (m_ws->available() > 0 || m_ws->poll(kReadWait, Poco::Net::Socket::SELECT_READ)) {
                if (closed) break;
                int flags = 0;
                int n = 0;
                try {
                    // Read without sendLock, so audio can be sent meanwhile. This loop is the only
                    // reader, and close() joins it before its own teardown.
                    n = m_ws->receiveFrame(&buffer[0], kFrameBuffer, flags);
                } catch (const Poco::Net::WebSocketException& e) {
                    // A frame larger than the buffer ends the connection as a full buffer does.
                    if (e.code() != Poco::Net::WebSocket::WS_ERR_PAYLOAD_TOO_BIG) throw;
                    break;
                }
                if (onFrame(buffer.data(), n, flags)) break;
                if ((flags & Poco::Net::WebSocket::FRAME_OP_BITMASK) == Poco::Net::WebSocket::FRAME_OP_PING) {
                    std::lock_guard<std::mutex> lock(sendLock);
                    // The pong returns the ping's payload, and needs sendLock because sendBinary()
                    // writes from other threads.
                    m_ws->sendFrame(buffer.data(), n,
                                    Poco::Net::WebSocket::FRAME_FLAG_FIN | Poco::Net::WebSocket::FRAME_OP_PONG);
                }
            }
        } catch (const Poco::Exception& e) {
            reason = e.message().empty() ? turnReason : "connection find a exceptin 1," + e.message() + "\n";
            break;
        }
        const uint64_t t = now();
        if (static_cast<uint32_t>(t - markTime) > kMarkIntervalMs) {
            if (static_cast<uint32_t>(t - lastReceiveTick) > kSilenceLimitMs) {
                reason = "connection time out";
                break;
            }
            if (m_ws) {
                ++markCount;
                activity = true;
                markTick = t;
            }
            markTime = t;
        }
        // A turn handles at most one text and one frame, so after traffic the pause is short to
        // work off the rest; an idle connection sleeps longer.
        Poco::Thread::sleep(activity ? 10 : 60);
    }
    closed = true;
    teardown();
    // Reached on every normal way out of the loop, a requested close included, where the reason
    // stays empty. It must run without sendLock, since the manager takes its own lock and calls
    // the handler.
    owner->onNetError(reason);
}

// ---- NetworkManager ---------------------------------------------------------------------------

namespace {
std::mutex& instanceLock() {
    // Never deleted, so the lock remains usable while static objects are destroyed at exit.
    static std::mutex* m = new std::mutex();
    return *m;
}
NetworkManager* g_instance = nullptr;
}  // namespace

// Only the call that creates the manager uses the handler; later calls return the existing manager
// and ignore theirs.
NetworkManager* NetworkManager::instance(HubNetworkEvent* handler) {
    std::lock_guard<std::mutex> guard(instanceLock());
    if (!g_instance) g_instance = new NetworkManager(handler);
    return g_instance;
}

// The global pointer is cleared under the lock, and the slow joins happen outside it. Deletion
// comes last because the connection's loop still calls the manager while it ends. Pointers
// obtained earlier from instance() are invalid afterwards.
void NetworkManager::release() {
    NetworkManager* manager;
    {
        std::lock_guard<std::mutex> guard(instanceLock());
        manager = g_instance;
        g_instance = nullptr;
    }
    if (!manager) return;
    manager->close();
    manager->stop();
    delete manager;
}

NetworkManager::NetworkManager(HubNetworkEvent* handler) : eventHandler(handler) {}

NetworkManager::~NetworkManager() {
    stopRequested = true;
    if (monitorStarted.exchange(false)) monitorThread.join();
}

void NetworkManager::setSettings(const yrecognizer::Settings& s) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    settings = s;
}

// Hands out a shared pointer, so the connection survives a send even if another thread drops it
// meanwhile, and the send itself runs without the manager's lock.
std::shared_ptr<HubConnection> NetworkManager::current() {
    std::lock_guard<std::recursive_mutex> guard(lock);
    return connection;
}

// Calling it again while the monitor runs only clears the stop request. If the thread cannot
// start, monitorStarted stays false and a later call tries again.
void NetworkManager::start() {
    std::lock_guard<std::recursive_mutex> guard(lock);
    stopRequested = false;
    if (monitorStarted) return;
    try {
        monitorThread.start(*this);
        monitorStarted = true;
    } catch (const std::exception&) {
    }
}

bool NetworkManager::connect(const std::string& url) {
    std::shared_ptr<HubConnection> previous;
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        // Taken out under the lock but closed outside it: close() joins a loop that may be waiting
        // for this very lock in onNetError().
        previous = std::move(connection);
    }
    // Not reached by the recognizer, which closes first; a leftover is still joined.
    if (previous) previous->close();
    std::lock_guard<std::recursive_mutex> guard(lock);
    connection = std::make_shared<HubConnection>(eventHandler, this, settings);
    closedByUser = false;
    std::shared_ptr<HubConnection> fresh = connection;
    // Runs with the manager's lock held. A failure calls onNetError() on this same thread, which
    // works only because the lock is recursive. Other calls that need the lock wait until the
    // attempt is over.
    return fresh->connect(url);
}

void NetworkManager::close() {
    // Tells stop() that the connection has been dealt with here.
    closedByUser = true;
    std::shared_ptr<HubConnection> taken;
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        taken = std::move(connection);
    }
    if (taken) taken->close();
}

// Joins the monitor first, which can take about 100 ms, the length of its sleep. The connection is
// closed here only if close() has not been called since the last connect().
void NetworkManager::stop() {
    stopRequested = true;
    if (monitorStarted.exchange(false)) monitorThread.join();
    if (closedByUser) return;
    std::shared_ptr<HubConnection> taken;
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        taken = std::move(connection);
    }
    if (taken) taken->close();
}

void NetworkManager::sendText(const std::string& text) {
    if (std::shared_ptr<HubConnection> c = current()) c->sendText(text);
}

void NetworkManager::sendBinary(const char* data, int length) {
    if (std::shared_ptr<HubConnection> c = current()) c->sendBinary(data, length);
}

// The monitor just waits for the stop request, then clears the error flag so that the first error
// after a restart is reported again.
void NetworkManager::run() {
    pthread_setname_np(pthread_self(), "ywsmonitor");
    while (!stopRequested) Poco::Thread::sleep(100);
    std::lock_guard<std::recursive_mutex> guard(lock);
    errorReported = false;
}

// Passes on the first error and swallows later ones until the connection resumes or the monitor
// ends. The handler is called under the manager's lock, often on the connection's own thread;
// calling close() from there would make that thread join itself.
void NetworkManager::onNetError(const std::string& reason) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (!errorReported && eventHandler) {
        eventHandler->onConnectError();
        eventHandler->onNetInfo("net connection has a error,reason:" + reason);
        eventHandler->onNetDelay(0);
    }
    errorReported = true;
}

void NetworkManager::onNetResume() {
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (eventHandler) eventHandler->onNetInfo("net connection has resume");
    errorReported = false;
    // Delay 1 stands for a working connection until a measured average replaces it, as 0 does for
    // a lost one.
    if (eventHandler) eventHandler->onNetDelay(1);
}
