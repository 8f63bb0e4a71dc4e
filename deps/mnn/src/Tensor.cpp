/*
 * Holds a typed, shaped block of host memory and copies it between tensors, reordering
 * four-dimensional data between NHWC and NCHW on the way. The factories check the shape before
 * building a tensor, then either adopt the caller's buffer or allocate a zeroed one, and the
 * ownership flag decides what the destructor frees. Size queries and allocation share one
 * overflow-checked element count, so a shape that does not fit reads as size zero and gets no
 * memory. Both copy methods end in a single routine that compares type, count and order before
 * touching any bytes.
 */
#include <MNN/Tensor.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace MNN {

namespace {

// Element count of a shape, or -1 when a dimension is negative or the byte
// size would not fit an int.
int64_t countOf(const std::vector<int>& shape, int elementBytes) {
  // Starting at 1 makes an empty shape count as one element, while a zero dimension gives 0.
  int64_t n = 1;
  for (int d : shape) {
    if (d < 0) return -1;
    n *= d;
    // Checking after every factor keeps the running product within int range, so the next
    // multiplication cannot overflow int64_t. The floor of 1 byte still bounds the count for a
    // zero-width type.
    if (n * std::max(elementBytes, 1) > std::numeric_limits<int>::max()) return -1;
  }
  return n;
}

bool isFourD(const Tensor* t) { return t->dimensions() == 4; }

// NHWC from NCHW for a 4-dimensional shape and back.
std::vector<int> reorder(const std::vector<int>& s, Tensor::DimensionType from, Tensor::DimensionType to) {
  const bool fromTf = from == Tensor::TENSORFLOW;
  const bool toTf = to == Tensor::TENSORFLOW;
  // Any order other than TENSORFLOW counts as channel-first here, so two different non-TENSORFLOW
  // orders leave the shape unchanged.
  if (s.size() != 4 || fromTf == toTf) return s;
  if (fromTf) return {s[0], s[3], s[1], s[2]};  // NHWC -> NCHW
  return {s[0], s[2], s[3], s[1]};              // NCHW -> NHWC
}

}  // namespace

Tensor::Tensor(int dimSize, DimensionType type) : mShape(dimSize > 0 ? dimSize : 0, 0), mDimType(type) {}

// Takes over type and shape but no values. A failed allocation is not reported here, so
// createHostTensorFromDevice looks at mHost afterwards.
Tensor::Tensor(const Tensor* tensor, DimensionType type, bool allocMemory) : mDimType(type) {
  if (tensor == nullptr) return;
  mType = tensor->mType;
  mShape = reorder(tensor->mShape, tensor->mDimType, type);
  if (allocMemory) allocate();
}

Tensor::~Tensor() {
  // A buffer handed to create() stays the caller's and must outlive the tensor.
  if (mOwnsHost) std::free(mHost);
}

bool Tensor::allocate() {
  const int64_t n = countOf(mShape, mType.bytes());
  if (n < 0) return false;
  const size_t bytes = static_cast<size_t>(n) * mType.bytes();
  // At least one byte is requested so that an empty tensor still gets a non-null pointer; a null
  // mHost means no memory to the copy and print code.
  mHost = std::calloc(bytes > 0 ? bytes : 1, 1);
  mOwnsHost = mHost != nullptr;
  return mOwnsHost;
}

Tensor* Tensor::createDevice(const std::vector<int>& shape, halide_type_t type, DimensionType dimType) {
  return create(shape, type, nullptr, dimType);
}

Tensor* Tensor::create(const std::vector<int>& shape, halide_type_t type, void* data, DimensionType dimType) {
  if (countOf(shape, type.bytes()) < 0 || type.bytes() == 0) return nullptr;
  Tensor* t = new Tensor(static_cast<int>(shape.size()), dimType);
  t->mShape = shape;
  t->mType = type;
  if (data != nullptr) {
    t->mHost = data;
  } else if (!t->allocate()) {
    delete t;
    return nullptr;
  }
  return t;
}

Tensor* Tensor::createHostTensorFromDevice(const Tensor* deviceTensor, bool copyData) {
  if (deviceTensor == nullptr) return nullptr;
  Tensor* t = new Tensor(deviceTensor, deviceTensor->mDimType, true);
  if (t->mHost == nullptr) {
    delete t;
    return nullptr;
  }
  if (copyData) deviceTensor->copyToHostTensor(t);
  return t;
}

void Tensor::destroy(Tensor* tensor) { delete tensor; }

int Tensor::elementSize() const {
  const int64_t n = countOf(mShape, mType.bytes());
  return n < 0 ? 0 : static_cast<int>(n);
}

int Tensor::size() const { return elementSize() * mType.bytes(); }

int Tensor::length(int index) const {
  if (index < 0 || index >= dimensions()) return 0;
  return mShape[index];
}

// Counted in elements, not bytes: for shape {1, 2, 3, 2}, stride(1) is 3 * 2 = 6 and stride(3) is
// 1.
int Tensor::stride(int index) const {
  if (index < 0 || index >= dimensions()) return 0;
  int s = 1;
  for (int i = index + 1; i < dimensions(); ++i) s *= mShape[i];
  return s;
}

int Tensor::axis(char which) const {
  // Positions of N, C, H, W in the tensor's order.
  const bool tf = mDimType == TENSORFLOW;
  switch (which) {
    case 'N': return 0;
    case 'C': return tf ? 3 : 1;
    case 'H': return tf ? 1 : 2;
    default: return tf ? 2 : 3;
  }
}

int Tensor::batch() const { return dimensions() > 0 ? mShape[0] : 0; }
// Only four-dimensional tensors are looked up by layout; with other ranks channel, height and
// width are simply dimensions 1, 2 and 3, or 0 when absent.
int Tensor::channel() const { return isFourD(this) ? mShape[axis('C')] : (dimensions() > 1 ? mShape[1] : 0); }
int Tensor::height() const { return isFourD(this) ? mShape[axis('H')] : (dimensions() > 2 ? mShape[2] : 0); }
int Tensor::width() const { return isFourD(this) ? mShape[axis('W')] : (dimensions() > 3 ? mShape[3] : 0); }

namespace {

bool sameLayout(const Tensor* a, const Tensor* b) {
  const bool aTf = a->getDimensionType() == Tensor::TENSORFLOW;
  const bool bTf = b->getDimensionType() == Tensor::TENSORFLOW;
  return a->dimensions() != 4 || aTf == bTf;
}

// Copies src into dst, reordering a 4-dimensional tensor between NHWC and
// NCHW when their orders differ.
bool copyTensor(const Tensor* src, Tensor* dst) {
  if (src == nullptr || dst == nullptr) return false;
  if (src == dst) return true;
  if (src->host<void>() == nullptr || dst->host<void>() == nullptr) return false;
  // Equal type and count mean equal byte sizes, which keeps both copy paths below within dst's
  // buffer.
  if (src->getType() != dst->getType() || src->elementSize() != dst->elementSize()) return false;
  const int bytes = src->getType().bytes();
  // Shapes are not compared on this path, so {1, 12} copies into {3, 4}. memmove allows for two
  // tensors that borrow overlapping memory.
  if (sameLayout(src, dst)) {
    // Same order (or not an image tensor): a flat copy, as a reshape would.
    std::memmove(dst->host<void>(), src->host<void>(), static_cast<size_t>(src->size()));
    return true;
  }
  if (dst->dimensions() != 4 || reorder(src->shape(), src->getDimensionType(), dst->getDimensionType()) != dst->shape())
    return false;
  const int n = src->batch(), c = src->channel(), h = src->height(), w = src->width();
  const auto* s = src->host<uint8_t>();
  auto* d = dst->host<uint8_t>();
  const bool srcTf = src->getDimensionType() == Tensor::TENSORFLOW;
  for (int b = 0; b < n; ++b)
    for (int ch = 0; ch < c; ++ch)
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          // Both offsets count elements. With h = 2, w = 3, c = 2, the element b = 0, ch = 1, y =
          // 0, x = 2 sits at (0 * 3 + 2) * 2 + 1 = 5 in NHWC and at (1 * 2 + 0) * 3 + 2 = 8 in
          // NCHW.
          const size_t nhwc = ((static_cast<size_t>(b) * h + y) * w + x) * c + ch;
          const size_t nchw = ((static_cast<size_t>(b) * c + ch) * h + y) * w + x;
          const size_t from = srcTf ? nhwc : nchw;
          const size_t to = srcTf ? nchw : nhwc;
          std::memcpy(d + to * bytes, s + from * bytes, bytes);
        }
  return true;
}

}  // namespace

bool Tensor::copyFromHostTensor(const Tensor* hostTensor) { return copyTensor(hostTensor, this); }

bool Tensor::copyToHostTensor(Tensor* hostTensor) const { return copyTensor(this, hostTensor); }

void Tensor::print() const {
  std::printf("Tensor shape:");
  for (int d : mShape) std::printf(" %d", d);
  std::printf(", type code %d bits %d\n", mType.code, mType.bits);
  const int n = elementSize();
  if (mHost == nullptr) return;
  for (int i = 0; i < n; ++i) {
    // Element types other than these three print no values, just the header line.
    if (mType == halide_type_of<float>())
      std::printf("%g ", static_cast<double>(host<float>()[i]));
    else if (mType == halide_type_of<int32_t>())
      std::printf("%d ", host<int32_t>()[i]);
    else if (mType == halide_type_of<uint8_t>())
      std::printf("%u ", host<uint8_t>()[i]);
  }
  std::printf("\n");
}

}  // namespace MNN
