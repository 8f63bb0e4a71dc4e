#pragma once

// Every line of the filter goes through libobs's log.
#include <util/base.h>

namespace rirada {
constexpr int kLogInfo = LOG_INFO;    // 300
constexpr int kLogError = LOG_ERROR;  // 100
}  // namespace rirada
