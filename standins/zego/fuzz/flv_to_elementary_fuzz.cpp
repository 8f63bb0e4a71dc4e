// Tag bodies from a server: the first byte picks video or audio, the rest is
// the body; one converter sees a whole sequence of them.
#include <cstddef>
#include <cstdint>

#include "flv_to_elementary.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zego_sim_detail::FlvToElementary tags;
    size_t pos = 0;
    while (pos + 2 <= size) {
        const bool video = data[pos] & 1;
        size_t len = data[pos + 1];
        pos += 2;
        if (len > size - pos) len = size - pos;
        if (video) tags.video(data + pos, len);
        else tags.audio(data + pos, len);
        pos += len;
    }
    return 0;
}
