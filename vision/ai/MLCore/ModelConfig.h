#pragma once

// One model entry and one mission entry of the model and mission file.

#include "yaloaisdk_api.h"

#include <cstdint>
#include <string>
#include <vector>

namespace yaloaisdk {

// Framework codes of "framework_type".
enum FrameworkType : int32_t {
  kFrameworkTensorflow = 0,
  kFrameworkMnn = 1,
  kFrameworkTflite = 2,
  kFrameworkUnknown = 4,
};

struct YALOAISDK_API ModelConfig {
  std::string modelName;   // "model_name": model class and registry key
  std::string modelPath;   // model folder + "model_path"
  bool isQuantized = false;  // "is_quantized": kept, not acted on
  bool spareFlag = false;    // always false
  int32_t inputWidth = -1;   // "input_width"
  int32_t inputHeight = -1;  // "input_height"
  int32_t inputChannel = -1;  // "input_channel": kept, not acted on
  int32_t frameworkType = kFrameworkUnknown;  // "framework_type"
  int32_t threadNum = -1;    // "thread_num": inference threads of the session
};

struct YALOAISDK_API MissionConfig {
  std::string missionName;              // "mission_name"
  std::vector<std::string> modelNames;  // "execute_model_name", in execution order
  std::string uploadBaseUrl;            // "upload_base_url"
};

}  // namespace yaloaisdk
