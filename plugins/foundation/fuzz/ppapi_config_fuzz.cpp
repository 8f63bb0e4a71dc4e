// The plug-in start-up reader of ppapi.json: the input is the file's text,
// read through LoadConfig (named by the config-file switch) and by the crash
// report's reader of the same file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ypepper/pp.h"
#include "ypphelper.h"

// The foundation links the plug-in side of the host contract, which asks every plug-in
// library for its module; this program has none.
namespace pp {
Module* CreateModule() { return nullptr; }
}  // namespace pp

namespace {

const std::string& configPath() {
    static const std::string* path = [] {
        char tmpl[] = "/tmp/yalo_fuzz_ppapi_XXXXXX";
        const std::string dir = mkdtemp(tmpl) ? tmpl : "/tmp";
        setenv("HOME", dir.c_str(), 1);
        setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
        setenv("XDG_DATA_HOME", dir.c_str(), 1);
        auto* p = new std::string(dir + "/ppapi.json");
        YPPHelper::SetCommandLineSource([p] { return "plugin --yppapi-config-file=" + *p; });
        return p;
    }();
    return *path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& path = configPath();
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    YPPHelper::LoadConfig("fuzz");
    YPPHelper::GetGlobalText("root-path");
    YPPHelper::GetGlobalText("log-path");
    YPPHelper::AllowedFolders();
    YPPHelper::CrashUrlProperties(path, "1.0.0", "1");
    return 0;
}
