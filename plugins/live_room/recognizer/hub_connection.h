// The long-connection stack under the WebSocket speech recognizer: the event and network
// interfaces, the process-wide NetworkManager that owns the current connection and
// reports one network failure per run, and HubConnection, one WebSocket ("ws" plain,
// "wss" over verified TLS) with its own thread.
//
// Threads: the main thread connects, closes, starts and stops; the engine's capture
// thread sends binary frames; the connection thread receives, sends the queued texts and
// raises every event; the manager's monitor thread only sleeps until it is stopped.
// sendLock serialises every write on the socket and the socket's teardown; the event
// handler is read and cleared under handlerLock; a connection is freed only after its
// thread has been joined (close()).
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <Poco/Runnable.h>
#include <Poco/Thread.h>

#include "recognizer_settings.h"

namespace Poco {
namespace Net {
class HTTPClientSession;
class HTTPRequest;
class HTTPResponse;
class WebSocket;
}  // namespace Net
}  // namespace Poco

class HubNetworkEvent {
public:
    virtual ~HubNetworkEvent() = default;
    virtual void onConnect() = 0;
    virtual void onConnectError() = 0;
    virtual void onMessage(const std::string& text) = 0;
    virtual void onReserved() {}
    virtual void onNetDelay(int delay) = 0;
    virtual void onNetInfo(const std::string& text) = 0;
};

class IHubNetwork {
public:
    virtual ~IHubNetwork() = default;
    virtual bool connect(const std::string& url) = 0;
    virtual void close() = 0;
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual void sendText(const std::string& text) = 0;
    virtual void sendBinary(const char* data, int length) = 0;
};

class NetworkManager;

class HubConnection : public Poco::Runnable {
public:
    // The receive buffer; a frame that fills it ends the connection.
    static constexpr int kFrameBuffer = 10240;
    // At most this many audio blocks wait for the start text (about 3 s of speech).
    static constexpr size_t kPendingAudioLimit = 64;

    HubConnection(HubNetworkEvent* handler, NetworkManager* owner, const yrecognizer::Settings& settings);
    ~HubConnection() override;

    void run() override;
    virtual bool connect(const std::string& url);
    virtual void reserved() {}
    virtual void close();
    virtual void sendText(const std::string& text);
    virtual void sendBinary(const char* data, int length);

    // One received frame of n bytes with its WebSocket flags, by the receive rules:
    // 2..10239 bytes of a data frame go to the handler, 1 byte feeds the delay measure,
    // a full buffer or the peer's close ends the connection (true).
    bool onFrame(const char* data, int n, int flags);

    bool isClosed() const { return closed; }
    unsigned averageDelayMs() const { return averageDelay; }

private:
    uint64_t now() const;
    void notice(const std::string& text);
    // Closes and frees the socket and its HTTP objects under sendLock.
    void teardown();

    std::mutex handlerLock;
    HubNetworkEvent* eventHandler;
    NetworkManager* owner;
    yrecognizer::Settings settings;
    std::string host;
    uint16_t port = 0;
    std::string target;
    std::unique_ptr<Poco::Net::HTTPClientSession> session;
    std::unique_ptr<Poco::Net::HTTPRequest> request;
    std::unique_ptr<Poco::Net::HTTPResponse> response;
    std::unique_ptr<Poco::Net::WebSocket> m_ws;
    std::atomic<bool> closed{true};
    Poco::Thread thread;
    std::atomic<bool> threadStarted{false};  // started and not yet joined
    std::mutex sendLock;
    std::deque<std::string> sendQueue;
    // Until the start text is out, audio waits here (a few blocks at most), so that no
    // binary frame overtakes the start parameters.
    bool opened = false;
    std::deque<std::string> pendingAudio;
    bool activity = false;
    uint64_t lastReceiveTick = 0;
    uint64_t markTick = 0;
    unsigned markCount = 0;
    uint64_t delaySum = 0;
    std::atomic<unsigned> averageDelay{0};
};

class NetworkManager : public Poco::Runnable, public IHubNetwork {
public:
    // The process-wide manager, made on first use with this handler (later arguments are
    // ignored until release()).
    static NetworkManager* instance(HubNetworkEvent* handler);
    // Closes, stops and frees the process-wide manager; the next instance() makes a new one.
    static void release();

    // What connections made from now on use (authority, time-outs, clock).
    void setSettings(const yrecognizer::Settings& settings);

    bool connect(const std::string& url) override;
    void close() override;
    void start() override;
    void stop() override;
    void sendText(const std::string& text) override;
    void sendBinary(const char* data, int length) override;
    void run() override;

    void onNetError(const std::string& reason);
    void onNetResume();

private:
    explicit NetworkManager(HubNetworkEvent* handler);
    ~NetworkManager() override;
    std::shared_ptr<HubConnection> current();

    HubNetworkEvent* eventHandler;
    std::recursive_mutex lock;
    std::shared_ptr<HubConnection> connection;
    yrecognizer::Settings settings;
    Poco::Thread monitorThread;
    std::atomic<bool> monitorStarted{false};  // started and not yet joined
    std::atomic<bool> stopRequested{false};
    bool errorReported = false;
    std::atomic<bool> closedByUser{false};
};
