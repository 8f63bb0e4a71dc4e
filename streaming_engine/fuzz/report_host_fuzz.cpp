// The report queue's reading of its "report_host" setting: a host taken from
// it never carries a path, a query or user information into the report URL.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "report/action_report.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string setting(reinterpret_cast<const char*>(data), size);
    std::string host;
    if (yms::reportHostOf(setting, &host) &&
        (host.empty() || host.find_first_of("/?#@ \t\r\n") != std::string::npos))
        std::abort();
    return 0;
}
