// The AI engine's interface as the live-room plug-in uses it: texts in (UTF-8, NUL
// terminated, JSON objects where said), an integer and texts out. The library
// libyAiEngine.so exports "GetYaloAiEngine" (no arguments) returning the engine.
#pragma once

namespace NS_YaloEngine {

// One camera frame: 32-bit pixels (blue, green, red, alpha), rows top down, valid only
// during the call that carries it.
struct AiFrame {
    unsigned char* pixels;
    int width;
    int height;
};

// How the engine reports back: log lines, and findings as JSON text whose "userData"
// holds the "instance" of the page the finding belongs to.
class iYaloAiEngineHandler {
public:
    virtual void onLog(int level, const char* text, const char* file, const char* function, int line) = 0;
    virtual void onResult(const char* json) = 0;

protected:
    ~iYaloAiEngineHandler() = default;
};

class iYaloAiEngine {
public:
    virtual int init(const char* json, iYaloAiEngineHandler* handler) = 0;
    virtual void release() = 0;
    virtual const char* version() = 0;
    virtual const char* lastError() = 0;
    virtual void setFeatures(const char* json) = 0;
    virtual bool isRunning() = 0;
    virtual void pushFrame(const AiFrame* frame, const char* json) = 0;
    virtual void updateModel(const char* json) = 0;
    virtual void updateUploadStrategy(const char* json) = 0;

protected:
    ~iYaloAiEngine() = default;
};

}  // namespace NS_YaloEngine

extern "C" {
typedef NS_YaloEngine::iYaloAiEngine* (*GetYaloAiEngineFn)();
// The engine of libyAiEngine.so (one for the process).
__attribute__((visibility("default"))) NS_YaloEngine::iYaloAiEngine* GetYaloAiEngine();
}
