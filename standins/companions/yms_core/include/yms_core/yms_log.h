#pragma once

#include <string>

#include "yms_core/yms_core_export.h"

namespace yms_core {

// Severity of a core log line (same numbering as the engine's logging).
enum YmsCoreLogLevel { kCoreLogInfo = 2, kCoreLogWarning = 3, kCoreLogError = 4 };

// Receives every finished line the core writes (one line, ending in "\n").
class YMS_CORE_API ICoreLogSink {
 public:
  virtual ~ICoreLogSink();
  virtual void OnCoreLogLine(int severity, const std::string& line) = 0;
};

// Attach / detach the application's sink. Lines logged while no sink is
// attached are dropped.
YMS_CORE_API void ymsCoreLogInit(ICoreLogSink* sink);
YMS_CORE_API void ymsCoreLogRemove(ICoreLogSink* sink);

// Writes one core line: "[time] [tag][TID:n](file:line): text\n".
YMS_CORE_API void ymsCoreLog(int severity, const char* file, int line, const std::string& text);

}  // namespace yms_core

#define YMS_CORE_LOG(sev, text) ::yms_core::ymsCoreLog((sev), __FILE__, __LINE__, (text))
