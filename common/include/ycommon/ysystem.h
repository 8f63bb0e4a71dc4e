#pragma once

// Time, process, system-load and unique-id functions.

#include <cstdint>
#include <string>
#include <vector>

#include "ycommon/yexport.h"

namespace Yalo {
namespace Common {

namespace Time {
// Local date and time now, in Poco's date-time format (%Y %m %d %H %M %S %i
// ...); empty on failure.
YCOMMON_API std::string CurrentDateTime(const std::string& format);
// Local date and time of an instant (seconds since 1970-01-01 UTC); empty on failure.
YCOMMON_API std::string FormateTime(const std::string& format, int64_t seconds);
// Time since the epoch in "s", "ms" or "us" (exact, case-sensitive); 0 otherwise.
YCOMMON_API int64_t CurrentTimeStamp(const std::string& unit);
}  // namespace Time

namespace Process {
YCOMMON_API int64_t CurrentPid();
// True when the process exists and has not ended.
YCOMMON_API bool Exist(int64_t pid);
// Ends the process; every failure is swallowed.
YCOMMON_API void Kill(int64_t pid);
// Starts the program without waiting; true when it started.
YCOMMON_API bool Start(const std::string& program, const std::vector<std::string>& args);
// Starts the program and waits for it; its exit code, or -1 when it cannot be
// started or waited for.
YCOMMON_API int32_t Execute(const std::string& program, const std::vector<std::string>& args);
// A JSON array's elements as trimmed texts, empty ones left out.
YCOMMON_API std::vector<std::string> JsonString2Args(const std::string& json);
}  // namespace Process

namespace Sys {
// Processor load of a process (-1: this one) in percent of all processors,
// or -1. Blocks one to three seconds.
YCOMMON_API int32_t GetProcessCpuUsage(int64_t pid);
// Private bytes of a process (-1: this one); 0 when unknown.
YCOMMON_API double GetProcessMemUsage(int64_t pid);
// Whole-system processor load over one second, in percent.
YCOMMON_API int32_t GetTotalCpuUsage();
// Share of physical memory in use, in percent; 0 on failure.
YCOMMON_API int32_t GetTotalMemUsage();
}  // namespace Sys

namespace Crypto {
// Six random digits (100000 to 999999) followed by the milliseconds since the epoch.
YCOMMON_API std::string UniqueId();
}  // namespace Crypto

}  // namespace Common
}  // namespace Yalo
