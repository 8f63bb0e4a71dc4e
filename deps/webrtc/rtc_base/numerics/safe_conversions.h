#ifndef RTC_BASE_NUMERICS_SAFE_CONVERSIONS_H_
#define RTC_BASE_NUMERICS_SAFE_CONVERSIONS_H_

#include <limits>
#include <type_traits>

#include "rtc_base/checks.h"
#include "rtc_base/numerics/safe_compare.h"

namespace rtc {

// True when |value| fits Dst.
template <typename Dst, typename Src>
constexpr bool IsValueInRangeForNumericType(Src value) {
  if constexpr (std::is_floating_point<Dst>::value) {
    return true;
  } else if constexpr (std::is_floating_point<Src>::value) {
    return value >= static_cast<Src>(std::numeric_limits<Dst>::min()) &&
           value <= static_cast<Src>(std::numeric_limits<Dst>::max());
  } else {
    return SafeGe(value, std::numeric_limits<Dst>::min()) &&
           SafeLe(value, std::numeric_limits<Dst>::max());
  }
}

// Converts, stopping the process when the value does not fit.
template <typename Dst, typename Src>
inline Dst checked_cast(Src value) {
  RTC_CHECK(IsValueInRangeForNumericType<Dst>(value));
  return static_cast<Dst>(value);
}

// Converts, checking in debug builds only.
template <typename Dst, typename Src>
inline Dst dchecked_cast(Src value) {
  RTC_DCHECK(IsValueInRangeForNumericType<Dst>(value));
  return static_cast<Dst>(value);
}

// Converts, clamping to the range of Dst (NaN gives 0).
template <typename Dst, typename Src>
inline Dst saturated_cast(Src value) {
  if constexpr (std::is_floating_point<Src>::value) {
    if (value != value) return 0;
  }
  if (IsValueInRangeForNumericType<Dst>(value)) return static_cast<Dst>(value);
  if constexpr (std::is_floating_point<Src>::value) {
    return value < 0 ? std::numeric_limits<Dst>::lowest()
                     : std::numeric_limits<Dst>::max();
  } else {
    return SafeLt(value, 0) ? std::numeric_limits<Dst>::lowest()
                            : std::numeric_limits<Dst>::max();
  }
}

}  // namespace rtc

#endif  // RTC_BASE_NUMERICS_SAFE_CONVERSIONS_H_
