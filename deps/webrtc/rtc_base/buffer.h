/*
 * Holds an array of capacity_ elements of which the first size_ are in use. The methods that add
 * data or raise the size reserve room through EnsureCapacityWithHeadroom and then update size_.
 * Storage is owned by one object at a time: copying is disabled, while moving and swapping hand
 * the array over. There is no locking, and growth invalidates pointers and iterators taken
 * earlier.
 */
#ifndef RTC_BASE_BUFFER_H_
#define RTC_BASE_BUFFER_H_

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <type_traits>
#include <utility>

namespace rtc {

// A growable byte buffer of trivially copyable elements.
template <typename T>
class BufferT {
  // Contents are moved with memcpy and compared with memcmp, which run no constructors or
  // assignment operators.
  static_assert(std::is_trivially_copyable<T>::value, "plain elements only");

 public:
  using value_type = T;

  BufferT() : size_(0), capacity_(0), data_(nullptr) {}
  explicit BufferT(size_t size) : BufferT(size, size) {}
  BufferT(size_t size, size_t capacity)
      : size_(size),
        capacity_(std::max(size, capacity)),
        data_(capacity_ > 0 ? new T[capacity_] : nullptr) {}
  BufferT(const T* data, size_t size) : BufferT(data, size, size) {}
  BufferT(const T* data, size_t size, size_t capacity) : BufferT(size, capacity) {
    if (size > 0) ::memcpy(data_.get(), data, size * sizeof(T));
  }
  BufferT(const BufferT&) = delete;
  BufferT& operator=(const BufferT&) = delete;
  BufferT(BufferT&& buf) noexcept
      : size_(buf.size_), capacity_(buf.capacity_), data_(std::move(buf.data_)) {
    // The source has lost its array, so its counts must drop to zero to match.
    buf.size_ = buf.capacity_ = 0;
  }
  BufferT& operator=(BufferT&& buf) noexcept {
    size_ = buf.size_;
    capacity_ = buf.capacity_;
    data_ = std::move(buf.data_);
    buf.size_ = buf.capacity_ = 0;
    return *this;
  }

  const T* data() const { return data_.get(); }
  T* data() { return data_.get(); }
  bool empty() const { return size_ == 0; }
  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }

  bool operator==(const BufferT& buf) const {
    // Capacity plays no part in equality. The zero test keeps a null data pointer away from
    // memcmp.
    return size_ == buf.size_ &&
           (size_ == 0 || ::memcmp(data_.get(), buf.data_.get(), size_ * sizeof(T)) == 0);
  }
  bool operator!=(const BufferT& buf) const { return !(*this == buf); }
  T& operator[](size_t index) { return data()[index]; }
  T operator[](size_t index) const { return data()[index]; }
  T* begin() { return data(); }
  T* end() { return data() + size(); }
  const T* begin() const { return data(); }
  const T* end() const { return data() + size(); }

  void SetData(const T* data, size_t size) {
    // Dropping the old size first means that a reallocation does not copy contents about to be
    // replaced.
    size_ = 0;
    AppendData(data, size);
  }
  template <typename U>
  void SetData(const U* data, size_t size) {
    // The size is counted in elements, so a cast from another type, such as char to uint8_t, is
    // right only if both have the same width.
    static_assert(sizeof(U) == sizeof(T), "same element size");
    SetData(reinterpret_cast<const T*>(data), size);
  }
  void AppendData(const T* data, size_t size) {
    const size_t new_size = size_ + size;
    // Must run before data_ is used as the target, since it may replace the array. The source must
    // not lie inside this buffer, because growth frees the old array before the copy.
    EnsureCapacityWithHeadroom(new_size, true);
    if (size > 0) ::memcpy(data_.get() + size_, data, size * sizeof(T));
    size_ = new_size;
  }
  template <typename U>
  void AppendData(const U* data, size_t size) {
    static_assert(sizeof(U) == sizeof(T), "same element size");
    AppendData(reinterpret_cast<const T*>(data), size);
  }
  void AppendData(const T& item) { AppendData(&item, 1); }

  // Grows or shrinks the used size, keeping the contents in range.
  void SetSize(size_t size) {
    // Elements added by growth are not filled in; for a uint8_t buffer their values are
    // indeterminate until written.
    EnsureCapacityWithHeadroom(size, true);
    size_ = size;
  }
  void EnsureCapacity(size_t capacity) { EnsureCapacityWithHeadroom(capacity, false); }
  // Keeps the array, so refilling up to the same capacity does not allocate.
  void Clear() { size_ = 0; }

  friend void swap(BufferT& a, BufferT& b) {
    using std::swap;
    swap(a.size_, b.size_);
    swap(a.capacity_, b.capacity_);
    swap(a.data_, b.data_);
  }

 private:
  void EnsureCapacityWithHeadroom(size_t capacity, bool extra_headroom) {
    if (capacity <= capacity_) return;
    const size_t new_capacity =
        extra_headroom ? std::max(capacity, capacity_ + capacity_ / 2) : capacity;
    std::unique_ptr<T[]> new_data(new T[new_capacity]);
    if (size_ > 0) ::memcpy(new_data.get(), data_.get(), size_ * sizeof(T));
    data_ = std::move(new_data);
    capacity_ = new_capacity;
  }

  // The declaration order matters: the constructor sizes data_ from capacity_, which must already
  // be initialised.
  size_t size_;
  size_t capacity_;
  std::unique_ptr<T[]> data_;
};

using Buffer = BufferT<uint8_t>;

}  // namespace rtc

#endif  // RTC_BASE_BUFFER_H_
