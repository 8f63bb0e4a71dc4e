// Dependency names from arbitrary bytes: the reader never reads outside them,
// and every name it gives is a NUL-free run of the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "elf_needed.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> names;
  const bool ok = brisahost::neededLibraries(data, size, names);
  if (!ok && !names.empty()) std::abort();
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  for (const std::string& name : names) {
    if (name.find('\0') != std::string::npos) std::abort();
    if (bytes.find(name + std::string(1, '\0')) == std::string::npos) std::abort();
  }
  return 0;
}
