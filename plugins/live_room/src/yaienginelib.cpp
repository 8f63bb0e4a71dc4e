#include "yaienginelib.h"

#include <dlfcn.h>

#include <atomic>

#include "sysutil.h"
#include "ypphelper.h"

namespace {
std::atomic<YAiEngineLib*> g_made{nullptr};
}

YAiEngineLib& YAiEngineLib::Instance() {
    // Lives until the process ends.
    static YAiEngineLib* lib = new YAiEngineLib();
    g_made = lib;
    return *lib;
}

void YAiEngineLib::ReleaseIfMade() {
    if (YAiEngineLib* lib = g_made.load()) lib->releaseEngine();
}

YAiEngineLib::YAiEngineLib() {
    // By full path from the folder of the library holding this code.
    std::string path = SysUtil::GetModuleDirectoryA(reinterpret_cast<void*>(&YAiEngineLib::Instance)) + "libyAiEngine.so";
    library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        YPP_LOG_ERROR("yAiEngine.dll load Failed!!!", nullptr);
        return;
    }
    YPP_LOG_DEBUG("yAiEngine.dll load Success.", nullptr);
    auto entry = reinterpret_cast<GetYaloAiEngineFn>(dlsym(library, "GetYaloAiEngine"));
    if (entry) loaded = entry();
}

YAiEngineLib::~YAiEngineLib() { releaseEngine(); }

NS_YaloEngine::iYaloAiEngine& YAiEngineLib::engine() {
    if (loaded) return *loaded;
    return null;
}

void YAiEngineLib::releaseEngine() {
    std::call_once(released, [this] {
        if (loaded) loaded->release();
    });
}
