// The jitter buffer's H.264 reader fed with what a peer sends: Annex B
// buffers of SPS, PPS and slices, read one after another by one parser (so
// parameter sets from earlier inputs shape how later slices are read), and
// single NAL units through the long-term reference check.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "videojitter/h264_bitstream_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    webrtc::H264BitstreamParser parser;
    bool longTerm = false;
    int ppsId = -1;
    // The first byte splits the rest: one Annex B buffer, then single units.
    const size_t cut = 1 + (size - 1) * data[0] / 256;
    // Exact-size copies: a read past the bytes is a finding.
    std::vector<uint8_t> annexB(data + 1, data + cut);
    parser.ParseBitstreamLongTerm(annexB.empty() ? nullptr : annexB.data(), annexB.size(), &longTerm, &ppsId);
    size_t pos = cut;
    while (pos < size) {
        const size_t n = 1 + data[pos] % 64;
        ++pos;
        const size_t take = pos + n <= size ? n : size - pos;
        if (take == 0) break;
        std::unique_ptr<uint8_t[]> unit(new uint8_t[take]);
        for (size_t i = 0; i < take; ++i) unit[i] = data[pos + i];
        parser.ParseSliceLongTerm(unit.get(), take, &longTerm, &ppsId);
        pos += take;
    }
    return 0;
}
