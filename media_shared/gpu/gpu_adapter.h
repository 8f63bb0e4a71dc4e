// The machine's graphics adapters as the system names them: the renderer string
// of the EGL/GLES2 driver (Mesa's surfaceless platform where there is no
// display). Read once per process; the driver stays loaded afterwards, as it
// does for every renderer in the process (unloading it at the end of the query
// leaves the sanitizers with allocations of a library that is gone).
#pragma once

#include <string>
#include <vector>

namespace yalo_gpu {

// Empty when no driver answers.
const std::vector<std::string>& graphicsAdapterNames();

}  // namespace yalo_gpu
