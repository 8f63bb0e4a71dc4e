// libav's own lines, as the core logs them: under the name of the element
// whose thread wrote them, debug lines left out.
#pragma once

#include <string>

#include "yffmpeg/log.h"
#include "yms_core/yms_log.h"

namespace yms_core {

inline yffmpeg::LogSink libavLogSink(const std::string& who) {
  return [who](yffmpeg::LogLevel level, const std::string& line) {
    if (level == yffmpeg::LogLevel::kDebug) return;
    const int severity = level == yffmpeg::LogLevel::kError     ? kCoreLogError
                         : level == yffmpeg::LogLevel::kWarning ? kCoreLogWarning
                                                                : kCoreLogInfo;
    ymsCoreLog(severity, __FILE__, __LINE__, who + ": libav: " + line);
  };
}

}  // namespace yms_core
