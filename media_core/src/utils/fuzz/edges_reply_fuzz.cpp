// The edge lookup's reply parser: the input is the reply body as the
// service sent it.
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
    std::string url, reason;
    Utils::parseEdgesReply(std::string(reinterpret_cast<const char*>(data), size), url, reason);
    return 0;
}
