/*
 * Compiles one call of inline valueOf into the library, passing the pointer unchanged.
 */
#include "sanitize_probe.h"

namespace sanitize_probe {

int valueThroughTheLibrary(const Box* box) { return valueOf(box); }

}  // namespace sanitize_probe
