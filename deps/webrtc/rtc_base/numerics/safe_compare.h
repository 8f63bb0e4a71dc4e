#ifndef RTC_BASE_NUMERICS_SAFE_COMPARE_H_
#define RTC_BASE_NUMERICS_SAFE_COMPARE_H_

#include <stdint.h>

#include <type_traits>

namespace rtc {
namespace safe_cmp_impl {

// Compares two integers (or two floating-point values) by value, whatever
// their signedness: SafeLt(-1, 1u) is true.
template <typename T1, typename T2>
constexpr int Cmp(T1 a, T2 b) {
  static_assert(std::is_arithmetic<T1>::value && std::is_arithmetic<T2>::value,
                "numbers only");
  if constexpr (std::is_floating_point<T1>::value || std::is_floating_point<T2>::value) {
    return a < b ? -1 : (b < a ? 1 : 0);
  } else if constexpr (std::is_signed<T1>::value == std::is_signed<T2>::value) {
    return a < b ? -1 : (b < a ? 1 : 0);
  } else if constexpr (std::is_signed<T1>::value) {
    if (a < 0) return -1;
    using U = typename std::make_unsigned<T1>::type;
    return static_cast<U>(a) < b ? -1 : (b < static_cast<U>(a) ? 1 : 0);
  } else {
    if (b < 0) return 1;
    using U = typename std::make_unsigned<T2>::type;
    return a < static_cast<U>(b) ? -1 : (static_cast<U>(b) < a ? 1 : 0);
  }
}

}  // namespace safe_cmp_impl

template <typename T1, typename T2>
constexpr bool SafeEq(T1 a, T2 b) { return safe_cmp_impl::Cmp(a, b) == 0; }
template <typename T1, typename T2>
constexpr bool SafeNe(T1 a, T2 b) { return safe_cmp_impl::Cmp(a, b) != 0; }
template <typename T1, typename T2>
constexpr bool SafeLt(T1 a, T2 b) { return safe_cmp_impl::Cmp(a, b) < 0; }
template <typename T1, typename T2>
constexpr bool SafeLe(T1 a, T2 b) { return safe_cmp_impl::Cmp(a, b) <= 0; }
template <typename T1, typename T2>
constexpr bool SafeGt(T1 a, T2 b) { return safe_cmp_impl::Cmp(a, b) > 0; }
template <typename T1, typename T2>
constexpr bool SafeGe(T1 a, T2 b) { return safe_cmp_impl::Cmp(a, b) >= 0; }

}  // namespace rtc

#endif  // RTC_BASE_NUMERICS_SAFE_COMPARE_H_
