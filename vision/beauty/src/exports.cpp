// The three entry points of the beauty-filter library.
#include <mutex>
#include <string>

#include "IYaloRirada.h"
#include "YaloRirada_Shangtang.h"
#include "gl_context.h"
#include "rirada_log.h"

using rirada::kLogError;
using rirada::kLogInfo;

namespace {
std::mutex rootLock;
std::string resourceRoot;
}  // namespace

extern "C" {

IYaloRirada* YaloRiradaCreate(int32_t index) {
    blog(kLogInfo, "YaloRiradaCreate...");
    auto* filter = new YaloRirada_Shangtang;
    blog(kLogInfo, "YaloRiradaCreate finished. index:%d", index);
    return filter;
}

void YaloRiradaDestory(IYaloRirada** holder) {
    blog(kLogInfo, "YaloRiradaDestory...");
    if (!holder) {
        blog(kLogError, "YaloRiradaDestory pptr null");
    } else {
        blog(kLogInfo, "YaloRiradaDestory pptr not null");
        if (!*holder) {
            blog(kLogError, "YaloRiradaDestory *pptr null");
        } else {
            blog(kLogInfo, "YaloRiradaDestory *pptr not null");
            delete *holder;
            *holder = nullptr;
        }
    }
    blog(kLogInfo, "YaloRiradaDestory finished.");
}

int32_t YaloRiradaMainThreadInit(int32_t sinit, const char* rootPath) {
    blog(kLogInfo, "YaloRiradaMainThreadInit start...");
    {
        // A null root is kept as an empty one.
        std::lock_guard<std::mutex> guard(rootLock);
        resourceRoot = rootPath ? rootPath : "";
    }
    if (sinit < 0) {
        rirada::CheckCpuFeatures();
        rirada::startupState = 0;
    } else {
        blog(kLogInfo, "YaloRiradaMainThreadInit sinit:%d", sinit);
        rirada::startupState = sinit;
    }
    blog(kLogInfo, "YaloRiradaMainThreadInit finished.");
    return rirada::startupState;
}

}  // extern "C"
