#pragma once

#include <string>

namespace platform_os {

// "SDK_build time : yyyymmdd_HHMMSS" from the compiler's __DATE__
// ("Mmm dd yyyy") and __TIME__ ("hh:mm:ss") texts of the module that calls
// it; empty when either text is malformed.
std::string buildStampText(const char* date, const char* time);

}  // namespace platform_os
