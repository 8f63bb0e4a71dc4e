// A recording AI engine for the live-room plug-in's tests (libyAiEngine.so): it keeps
// every text it receives, answers init with a scripted code and can report a finding
// through the handler it was given.
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "yaiengine.h"

#define TEST_AI_API extern "C" __attribute__((visibility("default")))

namespace {

struct Recorder : NS_YaloEngine::iYaloAiEngine {
    std::mutex lock;
    std::vector<std::string> calls;  // "operation:text"
    NS_YaloEngine::iYaloAiEngineHandler* handler = nullptr;
    int initCode = 0;
    bool running = false;
    bool blockPush = false;
    std::condition_variable unblocked;

    void add(const std::string& op, const char* text) {
        std::lock_guard<std::mutex> g(lock);
        calls.push_back(op + ":" + (text ? text : ""));
    }
    int init(const char* json, NS_YaloEngine::iYaloAiEngineHandler* h) override {
        add("init", json);
        std::lock_guard<std::mutex> g(lock);
        handler = h;
        running = initCode == 0;
        return initCode;
    }
    void release() override {
        add("release", "");
        std::lock_guard<std::mutex> g(lock);
        running = false;
    }
    const char* version() override { return "test-ai-1"; }
    const char* lastError() override { return initCode == 0 ? "ai ok" : "ai refused"; }
    void setFeatures(const char* json) override { add("setFeatures", json); }
    bool isRunning() override {
        std::lock_guard<std::mutex> g(lock);
        return running;
    }
    // Records the frame's size and its text; waits while the test blocks it.
    void pushFrame(const NS_YaloEngine::AiFrame* frame, const char* json) override {
        add("pushFrame", (std::to_string(frame ? frame->width : -1) + "x" + std::to_string(frame ? frame->height : -1) +
                          " " + (json ? json : "")).c_str());
        std::unique_lock<std::mutex> g(lock);
        unblocked.wait(g, [this] { return !blockPush; });
    }
    void updateModel(const char* json) override { add("updateModel", json); }
    void updateUploadStrategy(const char* json) override { add("updateUploadStrategy", json); }
};

Recorder& recorder() {
    static Recorder* r = new Recorder();
    return *r;
}

}  // namespace

TEST_AI_API NS_YaloEngine::iYaloAiEngine* GetYaloAiEngine() { return &recorder(); }

// The calls so far, joined by "\n".
TEST_AI_API void test_ai_calls(std::string* out) {
    std::lock_guard<std::mutex> g(recorder().lock);
    out->clear();
    for (const auto& c : recorder().calls) *out += c + "\n";
}
TEST_AI_API void test_ai_set_init_code(int code) {
    std::lock_guard<std::mutex> g(recorder().lock);
    recorder().initCode = code;
}
// Reports a finding through the handler init received; false without one.
TEST_AI_API bool test_ai_report(const char* json) {
    NS_YaloEngine::iYaloAiEngineHandler* h;
    {
        std::lock_guard<std::mutex> g(recorder().lock);
        h = recorder().handler;
    }
    if (!h) return false;
    h->onResult(json);
    return true;
}
// While blocked, pushFrame waits after recording its call.
TEST_AI_API void test_ai_block_push(bool block) {
    std::lock_guard<std::mutex> g(recorder().lock);
    recorder().blockPush = block;
    recorder().unblocked.notify_all();
}
// Forgets the calls; the engine is running again only after the next init.
TEST_AI_API void test_ai_clear() {
    std::lock_guard<std::mutex> g(recorder().lock);
    recorder().calls.clear();
}
