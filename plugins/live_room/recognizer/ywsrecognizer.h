// The WebSocket speech recognizer: the module's facade over the long-connection stack.
// Start (main thread) opens a connection to the page's URL and sends the page's start
// parameters as the first text; SendAudio (engine capture thread) sends each MP3 block as
// one binary frame; Stop sends "EOS" and leaves the connection open, so the service's
// last messages still reach the page. Every report reaches the capture's callback as
// (code, text): 0 a message of the service, 1 "open url error!", 2 "connect error:
// on_hub_connect" (the connection failed or ended).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "hub_connection.h"
#include "recognizer_settings.h"

class YALOWsRecognizer;

class YHubEventHandlerAdapter : public HubNetworkEvent {
public:
    using Callback = std::function<void(int code, const std::string& text)>;

    YHubEventHandlerAdapter(YALOWsRecognizer* owner, const std::string& startParams, const std::string& url);

    void set(YALOWsRecognizer* owner, const std::string& startParams, const std::string& url);
    void setCallback(Callback callback);
    void open(const yrecognizer::Settings& settings);
    void stop();
    void notify(int code, const std::string& text);
    IHubNetwork* network();

    void onConnect() override;
    void onConnectError() override;
    void onMessage(const std::string& text) override;
    void onReserved() override {}
    void onNetDelay(int) override {}
    void onNetInfo(const std::string&) override {}

private:
    Callback currentCallback();

    std::mutex lock;
    YALOWsRecognizer* owner;
    Callback callback;
    std::string url;
    std::string startParams;
};

class YALOWsRecognizer {
public:
    using Callback = YHubEventHandlerAdapter::Callback;

    explicit YALOWsRecognizer(const yrecognizer::Settings& settings = yrecognizer::Settings::FromConfig());
    // Closes the connection, joins its thread and the manager's, and frees the manager.
    ~YALOWsRecognizer();

    void Start(const std::string& startParams, const std::string& url, Callback callback);
    void SendAudio(const char* data, int length);
    void Stop();
    void PostLog(int type, const std::string& text);

private:
    yrecognizer::Settings settings;
    std::atomic<YHubEventHandlerAdapter*> adapter{nullptr};
};
