// The server-configuration reply parser: the input is the deciphered reply
// text as the configuration request hands it over.
#include <cstddef>
#include <cstdint>
#include <string>

#include "media_utils.h"
#include "rtc_base/logging.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        rtc::LogMessage::LogToDebug(rtc::LS_NONE);
        return true;
    }();
    (void)quiet;
    SspConfig config;
    Utils::parseSspReply(std::string(reinterpret_cast<const char*>(data), size), config);
    return 0;
}
