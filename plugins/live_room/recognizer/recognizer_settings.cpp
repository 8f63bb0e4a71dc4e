#include "recognizer_settings.h"

#include <sys/socket.h>

#include <chrono>

#include "ycommon/yconfig.h"

namespace yrecognizer {

const char* const kDefaultRecognitionUrl = "http://speech.yalo.example/audio2words/dynamic/recognize";

Settings::Settings() : url(kDefaultRecognitionUrl) {}

Settings Settings::FromConfig() {
    Settings s;
    auto& global = Yalo::Common::YConfig::Get("global");
    std::string url = global.get("ppapi-config", "yppzegox-recognizer-url").toString();
    if (!url.empty()) s.url = url;
    s.caFile = global.get("ppapi-config", "yppzegox-recognizer-ca-file").toString();
    long connect = global.get("ppapi-config", "yppzegox-connect-timeout-ms").toInt();
    if (connect > 0) s.connectTimeoutMs = connect;
    long answer = global.get("ppapi-config", "yppzegox-answer-timeout-ms").toInt();
    if (answer > 0) s.answerTimeoutMs = answer;
    return s;
}

Poco::Net::Context::Ptr ClientContext(const std::string& caFile) {
    Poco::Net::Context::Params params;
    params.caLocation = caFile;
    params.verificationMode = Poco::Net::Context::VERIFY_RELAXED;
    params.verificationDepth = 9;
    params.loadDefaultCAs = true;
    return new Poco::Net::Context(Poco::Net::Context::TLS_CLIENT_USE, params);
}

uint64_t SteadyMs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

ExchangeDeadline::ExchangeDeadline(int fd, long ms) {
    if (fd < 0) return;
    watcher = std::thread([this, fd, ms] {
        std::unique_lock<std::mutex> lock(mutex);
        if (wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return done; })) return;
        ended = true;
        ::shutdown(fd, SHUT_RDWR);
    });
}

ExchangeDeadline::~ExchangeDeadline() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
    }
    wake.notify_all();
    if (watcher.joinable()) watcher.join();
}

bool ExchangeDeadline::expired() {
    std::lock_guard<std::mutex> lock(mutex);
    return ended;
}

}  // namespace yrecognizer
