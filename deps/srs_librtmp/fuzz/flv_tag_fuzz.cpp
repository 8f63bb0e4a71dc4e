// FLV/RTMP audio and video tag bodies through the AVC/AAC demuxer, one codec
// for the whole input so sequence headers carry over; the first byte picks
// the tag kind of each piece, the second its size.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "srs_kernel_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SrsAvcAacCodec codec;
    size_t off = 0;
    while (size - off >= 2) {
        const bool video = data[off] & 1;
        size_t n = data[off + 1];
        off += 2;
        if (n > size - off) n = size - off;
        std::vector<char> tag(data + off, data + off + n);
        off += n;
        SrsCodecSample sample;
        if (tag.empty()) continue;
        if (video) {
            codec.video_avc_demux(tag.data(), static_cast<int>(tag.size()), &sample);
        } else if (codec.audio_aac_demux(tag.data(), static_cast<int>(tag.size()), &sample) != 0) {
            sample.clear();
            codec.audio_mp3_demux(tag.data(), static_cast<int>(tag.size()), &sample);
        }
    }
    return 0;
}
