// Outside input of the side-information channel: in-band packets from a
// pulled stream (data records, pings, time packets) and the message store's
// replies. The first byte picks the reader.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "side_info_packet.h"

using namespace yalo::sideinfo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t* p = data + 1;
    const size_t n = size - 1;
    switch (data[0] % 5) {
        case 0: {
            // Exact-size copy: a read past the packet is a finding.
            std::unique_ptr<uint8_t[]> copy(new uint8_t[n ? n : 1]);
            for (size_t i = 0; i < n; ++i) copy[i] = p[i];
            const ParsedPacket parsed = parsePacket(n ? copy.get() : nullptr, n);
            for (const DataRecord& r : parsed.records) {
                if (r.position > n || r.length > n - r.position) __builtin_trap();  // a record past the packet
            }
            break;
        }
        case 1: {
            MaxIdReply reply;
            int errNo = 0;
            parseMaxIdReply(std::string(reinterpret_cast<const char*>(p), n), reply, errNo);
            break;
        }
        case 2: {
            int errNo = 0;
            parseAddMsgReply(std::string(reinterpret_cast<const char*>(p), n), errNo);
            break;
        }
        case 3: {
            std::vector<PulledMessage> messages;
            int errNo = 0;
            parsePullReply(std::string(reinterpret_cast<const char*>(p), n), messages, errNo);
            break;
        }
        default:
            userPartOf(std::string(reinterpret_cast<const char*>(p), n));
            break;
    }
    return 0;
}
