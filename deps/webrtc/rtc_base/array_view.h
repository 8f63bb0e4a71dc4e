#ifndef RTC_BASE_ARRAY_VIEW_H_
#define RTC_BASE_ARRAY_VIEW_H_

#include <stddef.h>

#include <algorithm>
#include <array>
#include <type_traits>
#include <vector>

namespace rtc {

// A non-owning view of contiguous elements: a pointer and a size. Made
// from a pointer and size, a C array, std::array, std::vector or anything
// with data() and size(). ArrayView<const T> views read-only.
template <typename T, ptrdiff_t Size = -4711>
class ArrayView {
 public:
  using value_type = T;
  using const_iterator = const T*;

  ArrayView() : data_(nullptr), size_(0) {}
  ArrayView(std::nullptr_t) : ArrayView() {}  // NOLINT
  ArrayView(T* data, size_t size) : data_(size == 0 ? nullptr : data), size_(size) {}
  template <typename U, size_t N>
  ArrayView(U (&array)[N]) : ArrayView(array, N) {}  // NOLINT
  template <typename U, ptrdiff_t M,
            typename = typename std::enable_if<
                std::is_convertible<U (*)[], T (*)[]>::value>::type>
  ArrayView(const ArrayView<U, M>& other)  // NOLINT
      : ArrayView(other.data(), other.size()) {}
  template <typename C,
            typename = typename std::enable_if<
                !std::is_same<typename std::decay<C>::type, ArrayView>::value &&
                std::is_convertible<decltype(std::declval<C&>().data()), T*>::value>::type>
  ArrayView(C& container)  // NOLINT
      : ArrayView(container.data(), container.size()) {}

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T* data() const { return data_; }
  T& operator[](size_t idx) const { return data_[idx]; }
  T* begin() const { return data_; }
  T* end() const { return data_ + size_; }
  const T* cbegin() const { return data_; }
  const T* cend() const { return data_ + size_; }

  // Up to |size| elements from |offset| (fewer at the end; empty beyond).
  ArrayView<T> subview(size_t offset, size_t size) const {
    return offset < size_ ? ArrayView<T>(data_ + offset, std::min(size, size_ - offset))
                          : ArrayView<T>();
  }
  ArrayView<T> subview(size_t offset) const { return subview(offset, size_); }

 private:
  T* data_;
  size_t size_;
};

template <typename T, ptrdiff_t S1, ptrdiff_t S2>
bool operator==(const ArrayView<T, S1>& a, const ArrayView<T, S2>& b) {
  return a.data() == b.data() && a.size() == b.size();
}
template <typename T, ptrdiff_t S1, ptrdiff_t S2>
bool operator!=(const ArrayView<T, S1>& a, const ArrayView<T, S2>& b) {
  return !(a == b);
}

template <typename T>
inline ArrayView<T> MakeArrayView(T* data, size_t size) {
  return ArrayView<T>(data, size);
}

}  // namespace rtc

#endif  // RTC_BASE_ARRAY_VIEW_H_
