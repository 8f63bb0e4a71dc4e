// The log form of page- and core-supplied stream URLs: no query, fragment or user part
// survives, and the result is never longer than the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "url_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string url(reinterpret_cast<const char*>(data), size);
    const std::string shown = UrlForLog(url);
    if (shown.size() > url.size()) std::abort();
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
