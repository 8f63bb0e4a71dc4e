#pragma once

#include <cstddef>

// Back-ends a session can be scheduled on. Only the CPU back-end runs here;
// every other choice falls back to it.
typedef enum {
  MNN_FORWARD_CPU = 0,
  MNN_FORWARD_METAL = 1,
  MNN_FORWARD_CUDA = 2,
  MNN_FORWARD_OPENCL = 3,
  MNN_FORWARD_AUTO = 4,
  MNN_FORWARD_NN = 5,
  MNN_FORWARD_OPENGL = 6,
  MNN_FORWARD_VULKAN = 7,
  MNN_FORWARD_USER_0 = 8,
  MNN_FORWARD_USER_1 = 9,
  MNN_FORWARD_USER_2 = 10,
  MNN_FORWARD_USER_3 = 11,
  MNN_FORWARD_ALL = 12,
  MNN_FORWARD_CPU_EXTENSION = 13,
} MNNForwardType;

namespace MNN {

struct BackendConfig {
  enum MemoryMode { Memory_Normal = 0, Memory_High, Memory_Low };
  MemoryMode memory = Memory_Normal;
  enum PowerMode { Power_Normal = 0, Power_High, Power_Low };
  PowerMode power = Power_Normal;
  enum PrecisionMode { Precision_Normal = 0, Precision_High, Precision_Low };
  PrecisionMode precision = Precision_Normal;
  union {
    void* sharedContext = nullptr;
    size_t flags;
  };
};

}  // namespace MNN
