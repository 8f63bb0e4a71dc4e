// Loads the tuner module from the media core's own folder on first use.
#include <dlfcn.h>

#include <mutex>
#include <string>

#include "IYaloMediaEngine.h"
#include "color_circle_tuner.h"
#include "rtc_base/logging.h"

namespace yalo {
namespace {

using ShowTuner = bool (*)(IYaloMediaEngine*);

// The folder comes from the address of a function in this same binary, since dlopen looks for a
// bare name only along the loader's own search paths. A core at "/opt/app/libcore.so" gives
// "/opt/app/" and so "/opt/app/libyalo_color_circle_tuner.so"; a path without a slash leaves the
// bare name to that search.
ShowTuner loadTuner() {
    Dl_info info{};
    std::string folder;
    if (dladdr(reinterpret_cast<void*>(&showColorCircleFilterTuner), &info) && info.dli_fname) {
        folder = info.dli_fname;
        const size_t slash = folder.rfind('/');
        folder = slash == std::string::npos ? std::string() : folder.substr(0, slash + 1);
    }
    const std::string path = folder + "libyalo_color_circle_tuner.so";
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);  // kept until the process ends
    if (!module) {
        RTC_LOG(LS_WARNING) << "color circle filter tuner not loaded: " << dlerror();
        return nullptr;
    }
    return reinterpret_cast<ShowTuner>(dlsym(module, "yaloShowColorCircleFilterTuner"));
}

}  // namespace

void showColorCircleFilterTuner() {
    static std::once_flag once;
    static ShowTuner show = nullptr;
    // One attempt per process: after a failed load `show` stays null, and later calls go straight
    // to the fallback below.
    std::call_once(once, [] { show = loadTuner(); });
    IYaloMediaEngine* engine = getYaloMediaEngine();
    if (show && show(engine)) return;
    RTC_LOG(LS_WARNING) << "color circle filter tuner not shown";
    engine->SetColorCircleFilterEnabled(true);
}

}  // namespace yalo
