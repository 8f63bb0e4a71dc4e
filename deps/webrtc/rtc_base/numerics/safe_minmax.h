#ifndef RTC_BASE_NUMERICS_SAFE_MINMAX_H_
#define RTC_BASE_NUMERICS_SAFE_MINMAX_H_

#include <type_traits>

#include "rtc_base/numerics/safe_compare.h"

namespace rtc {
namespace safe_minmax_impl {

template <typename T1, typename T2, bool kMin>
struct Result {
  using C = typename std::common_type<T1, T2>::type;
  static constexpr bool kMixed = std::is_integral<T1>::value &&
                                 std::is_integral<T2>::value &&
                                 std::is_signed<T1>::value != std::is_signed<T2>::value;
  // A minimum of mixed signedness fits the signed type, a maximum the
  // unsigned one.
  using type = typename std::conditional<
      kMixed,
      typename std::conditional<kMin, typename std::make_signed<C>::type,
                                typename std::make_unsigned<C>::type>::type,
      C>::type;
};

}  // namespace safe_minmax_impl

template <typename T1, typename T2,
          typename R = typename safe_minmax_impl::Result<T1, T2, true>::type>
constexpr R SafeMin(T1 a, T2 b) {
  return SafeLt(a, b) ? static_cast<R>(a) : static_cast<R>(b);
}

template <typename T1, typename T2,
          typename R = typename safe_minmax_impl::Result<T1, T2, false>::type>
constexpr R SafeMax(T1 a, T2 b) {
  return SafeGt(a, b) ? static_cast<R>(a) : static_cast<R>(b);
}

// x limited to [min, max] (min <= max), in the type of x.
template <typename T, typename L, typename H>
constexpr T SafeClamp(T x, L min, H max) {
  return SafeLt(x, min) ? static_cast<T>(min)
                        : (SafeGt(x, max) ? static_cast<T>(max) : x);
}

}  // namespace rtc

#endif  // RTC_BASE_NUMERICS_SAFE_MINMAX_H_
