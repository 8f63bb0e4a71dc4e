// Kept apart from the engine's other code: the JPEG writer's functions live
// in a namespace named like the utilities class.
#include "engine_snapshot.h"

#include "jpeg_writer.h"

namespace yalo {

int writeSnapshotJpeg(const std::string& path, const uint8_t* i420, int width, int height) {
    const uint8_t* y = i420;
    const uint8_t* u = y + static_cast<size_t>(width) * height;
    const uint8_t* v = u + static_cast<size_t>((width + 1) / 2) * ((height + 1) / 2);
    return Utils::saveI420AsJpeg(path.c_str(), y, u, v, width, height, width);
}

}  // namespace yalo
