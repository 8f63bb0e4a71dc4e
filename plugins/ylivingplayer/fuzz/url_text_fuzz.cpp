// The log form of page- and core-supplied stream URLs: no query, fragment or user part
// survives, and an RTMP stream key is never shown.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "url_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string url(reinterpret_cast<const char*>(data), size);
    const std::string shown = UrlForLog(url);
    if (shown.compare(0, 7, "rtmp://") == 0) {
        // rtmp://host/app/key: whatever follows the application name is masked.
        size_t app = shown.find('/', 7);
        size_t key = app == std::string::npos ? app : shown.find('/', app + 1);
        if (key != std::string::npos && key + 1 < shown.size() && shown.substr(key + 1) != "***") std::abort();
    }
    if (shown.find_first_of("?#") != std::string::npos) std::abort();
    size_t slashes = shown.find("//");
    if (slashes != std::string::npos) {
        size_t end = shown.find('/', slashes + 2);
        if (shown.substr(slashes + 2, end == std::string::npos ? std::string::npos : end - slashes - 2).find('@') !=
            std::string::npos)
            std::abort();
    }
    return 0;
}
