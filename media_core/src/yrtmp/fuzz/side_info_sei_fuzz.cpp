// The RTMP stack's reader of side-information SEI units as a player receives
// them; what it reads back from a unit it built must be what went in.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "SideInfoSei.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint8_t* out = nullptr;
    size_t len = 0, declared = 0;
    if (yrtmp::parseSideInfoSei(data, size, &out, &len, &declared) && (out < data || out + len > data + size))
        std::abort();  // read outside the unit
    std::vector<uint8_t> unit = yrtmp::buildSideInfoSei(data, size);
    if (!yrtmp::parseSideInfoSei(unit.data(), unit.size(), &out, &len, &declared) || len != size ||
        (size && std::memcmp(out, data, size) != 0))
        std::abort();  // a built unit does not read back
    return 0;
}
