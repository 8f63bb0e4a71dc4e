#pragma once

#include <cstdint>
#include <string>

#include "yms/iyms_engine.h"

namespace yms {

class YmsLogging;

extern const char* const kYmsSdkVersion;

// The process's log sink, or null outside initSdk..releaseSdk.
YmsLogging* loggingInstance();
bool sdkInitialized();

// Engine objects alive in the process (releaseSdk refuses while any exist).
void engineCreated();
void engineDestroyed();
int liveEngineCount();

// "YYYYMMDDhhmmss" from the compiler's date ("Mmm dd yyyy") and time ("hh:mm:ss").
std::string buildStamp(const char* date, const char* time);
// "SYSTEM_RUNNING:[hh:mm:ss]" from a millisecond tick count (hours not wrapped).
std::string uptimeText(uint32_t ticks);
// Milliseconds of the monotonic clock since system start.
int64_t monotonicMs();
// The text WriteLogToSdk hands the sink: line breaks of the caller's text escaped.
std::string externalLogLine(const std::string& text);

}  // namespace yms
