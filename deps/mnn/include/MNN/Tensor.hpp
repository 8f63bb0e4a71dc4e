#pragma once

// A tensor in host memory: shape, element type, dimension order and a
// buffer that is owned unless the caller supplied it.

#include <MNN/HalideRuntime.h>
#include <MNN/MNNDefine.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace MNN {

class MNN_PUBLIC Tensor {
 public:
  // Order of a 4-dimensional tensor's dimensions: TENSORFLOW is NHWC, CAFFE
  // is NCHW. CAFFE_C4 is kept for callers that name it and is stored as NCHW
  // here.
  enum DimensionType { TENSORFLOW, CAFFE, CAFFE_C4 };
  enum HandleDataType { HANDLE_NONE = 0, HANDLE_STRING = 1 };

  // An empty tensor of dimSize dimensions, each 0, without memory.
  explicit Tensor(int dimSize = 4, DimensionType type = CAFFE);
  // A tensor shaped like `tensor` in the given dimension order (4-dimensional
  // shapes are reordered), of the same element type; memory is allocated and
  // zeroed when allocMemory is set.
  Tensor(const Tensor* tensor, DimensionType type = CAFFE, bool allocMemory = true);
  ~Tensor();

  Tensor(const Tensor&) = delete;
  Tensor& operator=(const Tensor&) = delete;

  // A tensor with memory of its own (zeroed). Returns null for a shape with a
  // negative dimension or one too large to hold.
  static Tensor* createDevice(const std::vector<int>& shape, halide_type_t type,
                              DimensionType dimType = TENSORFLOW);
  template <typename T>
  static Tensor* createDevice(const std::vector<int>& shape, DimensionType dimType = TENSORFLOW) {
    return createDevice(shape, halide_type_of<T>(), dimType);
  }
  // Over `data` (not owned) when given, else with memory of its own; the
  // caller's data must hold the whole shape.
  static Tensor* create(const std::vector<int>& shape, halide_type_t type, void* data = nullptr,
                        DimensionType dimType = TENSORFLOW);
  template <typename T>
  static Tensor* create(const std::vector<int>& shape, void* data = nullptr, DimensionType dimType = TENSORFLOW) {
    return create(shape, halide_type_of<T>(), data, dimType);
  }
  static Tensor* createHostTensorFromDevice(const Tensor* deviceTensor, bool copyData = true);
  static void destroy(Tensor* tensor);

  // Copies between tensors of the same element type and element count; a
  // 4-dimensional tensor is reordered when the dimension orders differ.
  // False (and nothing copied) when the two do not match or one has no
  // memory.
  bool copyFromHostTensor(const Tensor* hostTensor);
  bool copyToHostTensor(Tensor* hostTensor) const;

  template <typename T>
  T* host() const {
    return static_cast<T*>(mHost);
  }
  uint64_t deviceId() const { return 0; }

  int dimensions() const { return static_cast<int>(mShape.size()); }
  std::vector<int> shape() const { return mShape; }
  // Byte size of the data.
  int size() const;
  // Number of elements.
  int elementSize() const;
  int length(int index) const;
  int stride(int index) const;
  // Batch, channel, height and width as the dimension order places them.
  int batch() const;
  int channel() const;
  int height() const;
  int width() const;

  halide_type_t getType() const { return mType; }
  DimensionType getDimensionType() const { return mDimType; }

  void print() const;

 private:
  bool allocate();
  int axis(char which) const;

  std::vector<int> mShape;
  halide_type_t mType = halide_type_of<float>();
  DimensionType mDimType = CAFFE;
  void* mHost = nullptr;
  bool mOwnsHost = false;
};

}  // namespace MNN
