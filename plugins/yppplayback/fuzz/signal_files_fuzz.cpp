// The recorded signal data of a lesson as it lies on disk: the index file,
// the map file and two page data files (big-endian length-prefixed
// records), read by the loader and every query. The input holds the four
// files one after another, each ended by a line "--8<--".
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ypepper/pp.h"
#include "ypphelper.h"
#include "yppplayback_signal.h"

// The plug-in API classes linked in with the foundation ask the plug-in library for its
// module; this program has none.
namespace pp {
Module* CreateModule() { return nullptr; }
}  // namespace pp

namespace {

// The lesson folder inside the allowed root, made once for the run.
const std::string& lessonFolder() {
    static const std::string* folder = [] {
        char tmpl[] = "/tmp/yalo_fuzz_signal_XXXXXX";
        const std::string root = mkdtemp(tmpl) ? tmpl : "/tmp";
        setenv("XDG_CONFIG_HOME", root.c_str(), 1);
        setenv("XDG_DATA_HOME", root.c_str(), 1);
        std::filesystem::create_directories(root + "/logs");
        std::filesystem::create_directories(root + "/lesson");
        std::ofstream(root + "/ppapi.json") << "{}";
        const std::string line = "plugin --yppapi-config-file=" + root + "/ppapi.json --yppapi-root-path=" + root +
                                 "/ --yppapi-log-path=" + root + "/logs/";
        YPPHelper::SetCommandLineSource([line] { return line; });
        YPPHelper::LoadConfig("yppplayback_fuzz");
        YPPHelper::SetCommandLineSource(nullptr);
        YPPHelper::InitLog();
        static const std::string kept = root;
        atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(kept, ec);
        });
        return new std::string(root + "/lesson/");
    }();
    return *folder;
}

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& folder = lessonFolder();
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> parts;
    size_t start = 0;
    while (parts.size() < 3) {
        size_t end = input.find("--8<--\n", start);
        if (end == std::string::npos) break;
        parts.push_back(input.substr(start, end - start));
        start = end + 7;
    }
    parts.push_back(input.substr(start));
    parts.resize(4);
    writeFile(folder + "index.csv", parts[0]);
    writeFile(folder + "map.csv", parts[1]);
    writeFile(folder + "lesson_p1.MYD", parts[2]);
    writeFile(folder + "lesson_p2.MYD", parts[3]);

    const std::string config = "{\"data\":{\"path\":\"" + folder +
                               "\",\"indexFileName\":\"index.csv\",\"filePrefix\":\"lesson\"},"
                               "\"media\":{\"signalFile\":\"" + folder + "map.csv\"}}";
    YPPPlaybackSignal signal(YPPHelper::ParseJson(config), nullptr, nullptr);
    if (!signal.init()) return 0;
    int queries = 0;
    for (const auto& kv : signal.packs()) {
        if (++queries > 16) break;
        signal.GetSignalForPackId(kv.first);
        signal.GetPageIdForPackId(kv.first);
        signal.GetSignalForPackIdInPage(kv.second.pageId, kv.first, 3, "u");
    }
    signal.GetSignalForSigNo("[1,2,3,11,12]", 2, "u");
    signal.GetSignalForSigNo(0, 100, 4, "u");
    return 0;
}
