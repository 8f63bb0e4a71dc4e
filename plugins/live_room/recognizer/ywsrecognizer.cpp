#include "ywsrecognizer.h"

#include "ypphelper.h"

// ---- YHubEventHandlerAdapter ----------------------------------------------------------------

YHubEventHandlerAdapter::YHubEventHandlerAdapter(YALOWsRecognizer* o, const std::string& params, const std::string& u)
    : owner(o), url(u), startParams(params) {}

void YHubEventHandlerAdapter::set(YALOWsRecognizer* o, const std::string& params, const std::string& u) {
    std::lock_guard<std::mutex> guard(lock);
    owner = o;
    startParams = params;
    url = u;
}

void YHubEventHandlerAdapter::setCallback(Callback cb) {
    std::lock_guard<std::mutex> guard(lock);
    callback = std::move(cb);
}

YHubEventHandlerAdapter::Callback YHubEventHandlerAdapter::currentCallback() {
    std::lock_guard<std::mutex> guard(lock);
    return callback;
}

IHubNetwork* YHubEventHandlerAdapter::network() { return NetworkManager::instance(this); }

void YHubEventHandlerAdapter::open(const yrecognizer::Settings& settings) {
    std::string target;
    {
        std::lock_guard<std::mutex> guard(lock);
        target = url;
    }
    NetworkManager* manager = NetworkManager::instance(this);
    manager->setSettings(settings);
    manager->start();
    if (!manager->connect(target)) notify(1, "open url error!");
}

void YHubEventHandlerAdapter::stop() {
    network()->sendText("EOS");
    YALOWsRecognizer* o;
    {
        std::lock_guard<std::mutex> guard(lock);
        o = owner;
    }
    if (o) o->PostLog(1, "YHubEventHandlerAdapter::stop()");
}

void YHubEventHandlerAdapter::notify(int code, const std::string& text) {
    if (Callback cb = currentCallback()) cb(code, text);
    YALOWsRecognizer* o;
    {
        std::lock_guard<std::mutex> guard(lock);
        o = owner;
    }
    if (o) o->PostLog(1, "callback parameters: " + text);
}

void YHubEventHandlerAdapter::onConnect() {
    std::string params;
    YALOWsRecognizer* o;
    {
        std::lock_guard<std::mutex> guard(lock);
        params = startParams;
        o = owner;
    }
    if (o) o->PostLog(1, "on_hub_connect params: " + params);
    network()->sendText(params);
}

void YHubEventHandlerAdapter::onConnectError() {
    YALOWsRecognizer* o;
    {
        std::lock_guard<std::mutex> guard(lock);
        o = owner;
    }
    if (o) o->PostLog(1, "on_hub_connect");
    notify(2, "connect error: on_hub_connect");
}

void YHubEventHandlerAdapter::onMessage(const std::string& text) {
    if (Callback cb = currentCallback()) cb(0, text);
}

// ---- YALOWsRecognizer ---------------------------------------------------------------------------

YALOWsRecognizer::YALOWsRecognizer(const yrecognizer::Settings& s) : settings(s) {
    PostLog(1, "[YHubConnection] YALOWsRecognizer()");
}

YALOWsRecognizer::~YALOWsRecognizer() {
    YHubEventHandlerAdapter* a = adapter.exchange(nullptr);
    if (a) {
        // No report of this teardown reaches a page any more.
        a->setCallback(nullptr);
        NetworkManager::release();
        delete a;
    }
    PostLog(1, "[YHubConnection] ~YALOWsRecognizer()");
}

void YALOWsRecognizer::Start(const std::string& startParams, const std::string& url, Callback callback) {
    YHubEventHandlerAdapter* a = adapter.load();
    if (a) {
        IHubNetwork* net = a->network();
        net->close();
        net->stop();
        a->set(this, startParams, url);
    } else {
        a = new YHubEventHandlerAdapter(this, startParams, url);
        adapter.store(a);
    }
    a->setCallback(std::move(callback));
    a->open(settings);
}

void YALOWsRecognizer::SendAudio(const char* data, int length) {
    if (YHubEventHandlerAdapter* a = adapter.load()) a->network()->sendBinary(data, length);
}

void YALOWsRecognizer::Stop() {
    if (YHubEventHandlerAdapter* a = adapter.load()) a->stop();
}

void YALOWsRecognizer::PostLog(int type, const std::string& text) {
    int level;
    if (type == 1) level = Yalo::Common::DEBUG;
    else if (type == 2) level = Yalo::Common::WARN;
    else if (type == 3) level = Yalo::Common::ERROR;
    else return;
    YPPHelper::WriteLog(level, text, nullptr, __FILE__, "YALOWsRecognizer::PostLog", __LINE__);
}
