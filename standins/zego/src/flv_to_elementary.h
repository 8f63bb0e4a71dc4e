// FLV tag bodies of an RTMP play turned back into what the decoders take:
// AVC (sequence header and length-prefixed NAL units) into Annex-B, raw AAC
// into ADTS frames using the stream's AudioSpecificConfig.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zego_sim_detail {

class FlvToElementary {
public:
    // Annex-B units of a video tag body (empty for anything else).
    std::vector<char> video(const uint8_t* body, size_t size);
    // One ADTS frame of an audio tag body (empty for the configuration
    // record, for anything but AAC, and before a configuration).
    std::vector<char> audio(const uint8_t* body, size_t size);

private:
    uint8_t asc_[2] = {0, 0};
    bool haveAsc_ = false;
};

}  // namespace zego_sim_detail
