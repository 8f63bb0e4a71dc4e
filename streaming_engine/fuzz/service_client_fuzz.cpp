// The streaming service client's parsers of service replies: offer SDP,
// schedule replies and the enciphered RTC block. The first byte picks one.
#include <cstddef>
#include <cstdint>
#include <string>

#include "http/yms_http.h"
#include "http/yms_sdp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 3) {
        case 0: {
            yms::SdpInfo info;
            if (info.parseOfferSdp(text)) {
                info.fillAnswerSdp(true);
                info.fillAnswerSdpSimulcast({0, 1, 2});
            }
            break;
        }
        case 1: {
            yms::SspContext ssp;
            yms::evaluateScheduleReply("http://api/s3/yrtc/v2/edges", "edges", text, &ssp);
            break;
        }
        default:
            yms::decodeRtcInfo(text);
            break;
    }
    return 0;
}
