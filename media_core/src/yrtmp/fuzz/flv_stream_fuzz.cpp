// The FLV demuxer fed a whole FLV byte stream in pieces, as the HTTP-FLV
// player receives it. The first byte gives how many piece sizes follow
// (1 to 8); they are used in turn, each 1 to 255 bytes, 0 meaning the whole
// rest. The bytes after them are the stream.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "flv_demuxer.h"

namespace {

// Reads every byte handed out, so that a range reaching outside its buffer is
// caught by the address checker.
class Reader : public IFlVDemuxCallback {
public:
    void onMetaData(int32_t, int32_t, int32_t, int32_t, int32_t) override {}
    void onVideoNalu(const uint8_t* data, int32_t size, uint32_t) override { touch(data, size); }
    void onAudioFrame(const uint8_t* data, int32_t size, uint32_t) override { touch(data, size); }
    int onSequenceHeader(const uint8_t* sps, int32_t spsSize, const uint8_t* pps, int32_t ppsSize) override {
        touch(sps, spsSize);
        touch(pps, ppsSize);
        return 0;
    }

private:
    static void touch(const uint8_t* data, int32_t size) {
        if (size < 0 || (size > 0 && !data)) std::abort();
        volatile uint8_t sum = 0;
        for (int32_t i = 0; i < size; ++i) sum = sum + data[i];
        (void)sum;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The demuxer prints the stream's metadata to standard output.
    static const bool quiet = std::freopen("/dev/null", "w", stdout) != nullptr;
    (void)quiet;
    if (size < 1) return 0;
    const size_t count = data[0] % 8 + 1;
    if (size < 1 + count) return 0;
    const uint8_t* sizes = data + 1;
    const uint8_t* stream = sizes + count;
    const size_t total = size - 1 - count;
    Reader reader;
    flv_demuxer* demuxer = flv_demuxer_create(&reader);
    if (!demuxer) std::abort();
    size_t off = 0;
    for (size_t i = 0; off < total; ++i) {
        size_t n = sizes[i % count];
        if (n == 0 || n > total - off) n = total - off;
        if (flv_demuxer_push(demuxer, stream + off, n) != 0) std::abort();
        flv_demuxer_parse(demuxer);
        off += n;
    }
    flv_demuxer_free(demuxer);
    return 0;
}
