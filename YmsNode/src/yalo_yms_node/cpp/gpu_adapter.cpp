// The graphics adapter the engine configuration names: the first renderer the
// machine's graphics driver reports, or "win_null" where there is none.

#include "media_shared/gpu/gpu_adapter.h"

#include "yalo_yms_engine.h"

namespace node_yms {

std::string firstGraphicsAdapter() {
  const std::vector<std::string>& names = yalo_gpu::graphicsAdapterNames();
  return names.empty() ? std::string("win_null") : names.front();
}

}  // namespace node_yms
