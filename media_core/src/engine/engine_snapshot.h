// The snapshot file of captureImage: an I420 picture (planes packed, U and V
// of ((width + 1) / 2) x ((height + 1) / 2)) as a quality-100 JPEG.
#pragma once

#include <cstdint>
#include <string>

namespace yalo {

// 0 on success, -1 when the file cannot be written.
int writeSnapshotJpeg(const std::string& path, const uint8_t* i420, int width, int height);

}  // namespace yalo
