// The values the library takes from a media server's SDP offer, and the
// fixed answer texts it fills from them (no negotiation: the offer decides
// the payload types).
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace yrtc {
namespace standalone {

struct SdpInfo {
    SdpInfo();

    // Fills the record from the offer; false only for an empty text. The
    // first line that matches a rule fills a field; fields whose lines are
    // missing or malformed keep their values.
    bool parse(const std::string& offer);
    // Logs the record, the ICE password masked.
    void dump() const;
    // The publish (isPublish) or subscribe answer with the placeholders
    // filled and every ";" written as "%3B".
    std::string fillTemplate(bool isPublish) const;

    std::string host;
    uint16_t port;
    std::string iceUfrag;
    std::string icePwd;
    uint8_t audioPayloadType;
    uint32_t audioSsrc;
    uint8_t videoPayloadType;
    uint8_t videoRtxPayloadType;
    uint32_t videoSsrc;
    uint32_t videoRtxSsrc;
};

namespace SdpUtils {
// The pieces of `text` between the occurrences of `delimiter`; the piece
// after the last one too (empty pieces kept).
std::vector<std::string> split(const std::string& text, const std::string& delimiter);
// The two answer templates as they stand.
const std::string& publishTemplate();
const std::string& subscribeTemplate();
}  // namespace SdpUtils

}  // namespace standalone
}  // namespace yrtc
