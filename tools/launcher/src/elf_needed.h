#pragma once

// The libraries a shared object names as its dependencies (DT_NEEDED), read
// from the file's bytes without loading it: the launcher loads those that lie
// beside it itself, from the folder it checked.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace brisahost {

// The DT_NEEDED names of a 64-bit little-endian ELF image, in order. False
// (and nothing in needed) when the bytes are not such an image or its dynamic
// section or string table lies outside them; an image without a dynamic
// section has no dependencies.
bool neededLibraries(const uint8_t* image, size_t size, std::vector<std::string>& needed);

}  // namespace brisahost
