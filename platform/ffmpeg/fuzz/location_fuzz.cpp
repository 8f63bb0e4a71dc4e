// The redirect check reads the header lines of an https server's answer.
#include <cstddef>
#include <cstdint>
#include <string>

#include "yffmpeg/tls.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string line(reinterpret_cast<const char*>(data), size);
    const std::string scheme = yffmpeg::downgradeScheme(line.c_str());
    if (scheme == "https" || scheme.find_first_of(":/?#") != std::string::npos) __builtin_trap();
    return 0;
}
