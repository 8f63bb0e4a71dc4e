// The head message check against any bytes: an accepted message is exactly as long as
// the picture it names.
#include <cstdlib>

#include "head_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int32_t w = 0, h = 0;
    if (ParseHeadMessage(data, size, size_t(1) << 20, &w, &h)) {
        if (w <= 0 || h <= 0 || uint64_t(w) * uint64_t(h) * 4 + 8 != size) std::abort();
    }
    return 0;
}
