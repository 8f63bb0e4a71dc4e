// The process-wide loader of the AI engine: libyAiEngine.so from the plug-in's own folder
// (never through the library search path), or the built-in engine that does nothing.
#pragma once

#include <mutex>

#include "yaiengine.h"

// Answers every operation without effect: init -2, lastError "Load Ai lib error!!!",
// isRunning false.
class YAiEngineNull : public NS_YaloEngine::iYaloAiEngine {
public:
    int init(const char*, NS_YaloEngine::iYaloAiEngineHandler*) override { return -2; }
    void release() override {}
    const char* version() override { return "0"; }
    const char* lastError() override { return "Load Ai lib error!!!"; }
    void setFeatures(const char*) override {}
    bool isRunning() override { return false; }
    void pushFrame(const NS_YaloEngine::AiFrame*, const char*) override {}
    void updateModel(const char*) override {}
    void updateUploadStrategy(const char*) override {}
};

class YAiEngineLib {
public:
    // Made on first use (safe when two threads arrive together).
    static YAiEngineLib& Instance();
    // The loaded engine, or the built-in one; never none.
    NS_YaloEngine::iYaloAiEngine& engine();
    // Releases a loaded engine once; later calls do nothing.
    void releaseEngine();
    // The module's destruction: releases the engine in force when the loader was made
    // (never loads the library for it).
    static void ReleaseIfMade();

private:
    YAiEngineLib();
    ~YAiEngineLib();

    void* library = nullptr;
    YAiEngineNull null;
    NS_YaloEngine::iYaloAiEngine* loaded = nullptr;
    std::once_flag released;
};
