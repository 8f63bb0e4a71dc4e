#ifndef SYSTEM_WRAPPERS_INCLUDE_TRACE_H_
#define SYSTEM_WRAPPERS_INCLUDE_TRACE_H_

// webrtc::Trace and WEBRTC_TRACE are the audio-processing package's.
#include <webrtc/system_wrappers/include/trace.h>

namespace webrtc {

// Sends every WEBRTC_TRACE line (of the levels in |level_filter|, a mask of
// TraceLevel values) to the media-core log line through rtc::LogMessage:
// errors and critical lines as errors, warnings as warnings, the rest as
// verbose. Holds a reference to the trace until StopTraceToLog().
void StartTraceToLog(int level_filter = kTraceWarning | kTraceError | kTraceCritical);
void StopTraceToLog();

}  // namespace webrtc

#endif  // SYSTEM_WRAPPERS_INCLUDE_TRACE_H_
