// Our AI engine: it keeps what it is given (the start and feature texts, a count and the
// mean brightness of the frames of each sender) and reports a finding through its
// handler every few frames of a sender, with the frame's text as "userData".
// Settings (environment): YAIENGINE_REFUSE=1 refuses the start; YAIENGINE_REPORT_EVERY=n
// reports every n-th frame of a sender (25 by default).
#include "yaiengine.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

namespace {

class Engine : public NS_YaloEngine::iYaloAiEngine {
public:
    int init(const char* json, NS_YaloEngine::iYaloAiEngineHandler* h) override {
        std::lock_guard<std::mutex> lock(mutex_);
        config_ = json ? json : "";
        const char* refuse = std::getenv("YAIENGINE_REFUSE");
        if (refuse && std::string(refuse) == "1") {
            error_ = "yAiEngine refused to start";
            running_ = false;
            return -1;
        }
        const char* every = std::getenv("YAIENGINE_REPORT_EVERY");
        reportEvery_ = every ? std::atoi(every) : 25;
        if (reportEvery_ <= 0) reportEvery_ = 25;
        handler_ = h;
        running_ = true;
        error_ = "";
        if (handler_) handler_->onLog(1, "yAiEngine started", __FILE__, __func__, __LINE__);
        return 0;
    }
    void release() override {
        NS_YaloEngine::iYaloAiEngineHandler* h;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!running_) return;  // a second release does nothing
            running_ = false;
            h = handler_;
            handler_ = nullptr;
            frames_.clear();
        }
        if (h) h->onLog(1, "yAiEngine released", __FILE__, __func__, __LINE__);
    }
    const char* version() override { return "yAiEngine 1.0"; }
    const char* lastError() override {
        std::lock_guard<std::mutex> lock(mutex_);
        return error_.c_str();
    }
    void setFeatures(const char* json) override {
        std::lock_guard<std::mutex> lock(mutex_);
        features_ = json ? json : "";
    }
    bool isRunning() override {
        std::lock_guard<std::mutex> lock(mutex_);
        return running_;
    }
    void pushFrame(const NS_YaloEngine::AiFrame* frame, const char* json) override {
        if (!frame || !frame->pixels || frame->width <= 0 || frame->height <= 0) return;
        // Mean of the green bytes of a sparse grid: enough to tell pictures apart.
        unsigned long long sum = 0, n = 0;
        for (int y = 0; y < frame->height; y += 8)
            for (int x = 0; x < frame->width; x += 8) {
                sum += frame->pixels[(size_t(y) * size_t(frame->width) + size_t(x)) * 4 + 1];
                ++n;
            }
        const std::string sender = json && *json ? json : "{}";
        NS_YaloEngine::iYaloAiEngineHandler* h = nullptr;
        long count = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!running_) return;
            count = ++frames_[sender];
            if (count % reportEvery_ == 0) h = handler_;
        }
        if (!h) return;
        char figures[160];
        std::snprintf(figures, sizeof figures, "\"frames\":%ld,\"width\":%d,\"height\":%d,\"mean\":%llu", count,
                      frame->width, frame->height, n ? sum / n : 0ULL);
        const std::string result = "{\"callback\":\"onAiResult\",\"userData\":" + sender + "," + figures + "}";
        h->onResult(result.c_str());
    }
    void updateModel(const char* json) override {
        std::lock_guard<std::mutex> lock(mutex_);
        model_ = json ? json : "";
    }
    void updateUploadStrategy(const char* json) override {
        std::lock_guard<std::mutex> lock(mutex_);
        strategy_ = json ? json : "";
    }

private:
    std::mutex mutex_;
    NS_YaloEngine::iYaloAiEngineHandler* handler_ = nullptr;
    bool running_ = false;
    int reportEvery_ = 25;
    std::string error_ = "yAiEngine not started";
    std::string config_, features_, model_, strategy_;
    std::map<std::string, long> frames_;
};

}  // namespace

extern "C" NS_YaloEngine::iYaloAiEngine* GetYaloAiEngine() {
    static Engine* engine = new Engine();
    return engine;
}
