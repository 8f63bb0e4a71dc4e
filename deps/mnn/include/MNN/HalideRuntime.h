/*
 * Describes C++ element types as small constants that can be compared at run time:
 * halide_type_of<T>() reads the one held by the matching helper specialisation. The image
 * converter compares them to choose float or uint8 output and refuses other types.
 */
#pragma once

// Element type of a tensor: a type code, a width in bits and a lane count.

#include <cstdint>

typedef enum halide_type_code_t {
  halide_type_int = 0,
  halide_type_uint = 1,
  halide_type_float = 2,
  halide_type_handle = 3,
} halide_type_code_t;

struct halide_type_t {
  uint8_t code;
  uint8_t bits;
  uint16_t lanes;

  // The casts keep the low bits only, so a width of 256 would be stored as 0.
  constexpr halide_type_t(halide_type_code_t c = halide_type_int, int b = 0, int l = 1)
      : code(static_cast<uint8_t>(c)), bits(static_cast<uint8_t>(b)), lanes(static_cast<uint16_t>(l)) {}
  // Rounds up to whole bytes and leaves out lanes: 1 bit gives (1 + 7) / 8 = 1, 32 bits give 4.
  constexpr int bytes() const { return (bits + 7) / 8; }
  constexpr bool operator==(const halide_type_t& o) const {
    return code == o.code && bits == o.bits && lanes == o.lanes;
  }
  constexpr bool operator!=(const halide_type_t& o) const { return !(*this == o); }
};

// Declared without a body, so a type that has no specialisation below, such as bool, fails to
// compile.
template <typename T>
struct halide_type_of_helper;
template <> struct halide_type_of_helper<float> { static constexpr halide_type_t v{halide_type_float, 32}; };
template <> struct halide_type_of_helper<double> { static constexpr halide_type_t v{halide_type_float, 64}; };
template <> struct halide_type_of_helper<uint8_t> { static constexpr halide_type_t v{halide_type_uint, 8}; };
template <> struct halide_type_of_helper<int8_t> { static constexpr halide_type_t v{halide_type_int, 8}; };
template <> struct halide_type_of_helper<uint16_t> { static constexpr halide_type_t v{halide_type_uint, 16}; };
template <> struct halide_type_of_helper<int16_t> { static constexpr halide_type_t v{halide_type_int, 16}; };
template <> struct halide_type_of_helper<uint32_t> { static constexpr halide_type_t v{halide_type_uint, 32}; };
template <> struct halide_type_of_helper<int32_t> { static constexpr halide_type_t v{halide_type_int, 32}; };
template <> struct halide_type_of_helper<int64_t> { static constexpr halide_type_t v{halide_type_int, 64}; };

template <typename T>
constexpr halide_type_t halide_type_of() {
  return halide_type_of_helper<T>::v;
}
