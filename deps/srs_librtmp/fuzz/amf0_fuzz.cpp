// AMF0 values as a server sends them in command replies.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "rtmp_amf0.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<srs_internal::Amf0Value> values;
    srs_internal::amf0ReadAll(data, size, &values);
    return 0;
}
