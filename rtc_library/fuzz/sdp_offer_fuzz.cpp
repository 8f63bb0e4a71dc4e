// The offer parser over arbitrary server text, then the answer filled from it.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "common/SdpUtils.h"
#include "rtc_base/logging.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = [] {
        rtc::LogMessage::LogToDebug(rtc::LS_NONE);
        return true;
    }();
    (void)quiet;
    yrtc::standalone::SdpInfo info;
    info.parse(std::string(reinterpret_cast<const char*>(data), size));
    info.fillTemplate(true);
    info.fillTemplate(false);
    return 0;
}
