// Outside input of the streaming core: JSON service replies, side-information
// records and XXTEA-enciphered replies. The first byte picks the reader.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "yms_core/yms_json.h"
#include "yms_core/yms_media_info.h"
#include "yms_core/yms_utils.h"

// Feeds the bytes after the selector to one reader per call and discards the results; the run
// looks for crashes and sanitizer reports, not for right answers.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace yms_core;
    if (size < 1) return 0;
    const uint8_t* p = data + 1;
    const size_t n = size - 1;
    // The remainder spreads all selector values over the three readers: 3 picks JSON, 4 side
    // information, 5 XXTEA.
    switch (data[0] % 3) {
        case 0: {
            YmsJsonValue v;
            if (v.fromJson(std::string(reinterpret_cast<const char*>(p), n))) {
                YmsJsonObject o = v.toObject();
                o["errNo"].toInt(-1);
                o["maxId"].toInt64(-1);
                o["id"].toUInt64();
                o["data"].toString();
                v.toJson();
            }
            break;
        }
        case 1: {
            // Sized from the input, leaving room for the record header and up to n bytes of data.
            std::vector<uint8_t> record(n + kMediaInfoRecordSize + 16);
            auto* h = reinterpret_cast<YmsMediaInfoHeader*>(record.data());
            if (YmsMediaInfo::parseMediaSideInfoHeader(p, n, h)) {
                size_t len = h->msg.getLen();
                // The length comes from the parsed record, so data is read only if it fits the
                // input.
                if (len <= n) (void)mediaInfoData(h)[0];
            }
            break;
        }
        default: {
            if (n < 16) break;
            size_t outLen = 0;
            // The first 16 bytes serve as the key and the rest as ciphertext, possibly none.
            unsigned char* plain = xxtea_decrypt(p + 16, n - 16, p, &outLen);
            // The caller owns the result; delete[] accepts null.
            delete[] plain;
            break;
        }
    }
    return 0;
}
