// The page's no-video picture: any text through the Base64 and JPEG decoding into a
// 32-bit image. The image must be empty or hold exactly width x height x 4 bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "frame_copy.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FrameCopy image;
    image.decodeBase64Jpeg(std::string(reinterpret_cast<const char*>(data), size));
    if (image.isEmpty()) {
        if (image.width != 0 || image.height != 0) std::abort();
        return 0;
    }
    if (image.width <= 0 || image.height <= 0) std::abort();
    // Touch the last pixel: it must be inside the buffer.
    volatile uint8_t last = image.data[static_cast<size_t>(image.width) * image.height * 4 - 1];
    if (last != 255) std::abort();  // alpha
    return 0;
}
