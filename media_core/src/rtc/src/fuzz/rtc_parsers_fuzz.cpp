// The RTC core's parsers of what a peer or the service sends: STUN messages,
// SDP and SEI units. The first byte picks the parser.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "common/SdpUtils.h"
#include "common/Utils.h"
#include "media_shared/transport/StunMessage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t* p = data + 1;
    const size_t n = size - 1;
    switch (data[0] % 3) {
        case 0: {
            std::unique_ptr<StunMessage> m(StunMessage::parse(p, n));
            break;
        }
        case 1: {
            SdpInfo info;
            SdpUtils::parse(info, std::string(reinterpret_cast<const char*>(p), n));
            break;
        }
        default: {
            int payload = 0;
            bool alternate = false;
            SeiUtils::parseSei(p, static_cast<int>(n), &payload, &alternate);
            break;
        }
    }
    return 0;
}
