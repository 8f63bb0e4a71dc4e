// Side information carried as one H.264 SEI unit of payload type 5 (user
// data unregistered) with a fixed UUID; the data is copied unchanged (no
// emulation-prevention bytes), so the unit must travel length-prefixed,
// never through a start-code scan.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace yrtmp {

extern const uint8_t kSideInfoUuid[16];

// The whole unit, starting with its NAL header 0x06; always of even length.
std::vector<uint8_t> buildSideInfoSei(const uint8_t* data, size_t len);

// Reads the data of a payload-type-5 SEI unit given without start code.
// Every read stays within unitLen; false when the size is below 16 (the UUID)
// or the payload runs past the unit.
bool parseSideInfoSei(const uint8_t* unit, size_t unitLen, const uint8_t** data, size_t* len, size_t* declaredSize);

}  // namespace yrtmp
