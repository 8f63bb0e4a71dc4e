// The host command line from arbitrary UTF-16 text: parsing never fails, and
// every key and value it keeps is a piece of the text without "**".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "host_command_line.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::u16string text(reinterpret_cast<const char16_t*>(data), size / 2);
  const auto args = brisahost::parseHostCommandLine(text);
  for (const auto& kv : args) {
    if (kv.second.empty() || kv.first.find(u'=') != std::u16string::npos) std::abort();
    if (kv.first.find(u"**") != std::u16string::npos || kv.second.find(u"**") != std::u16string::npos) std::abort();
    if (text.find(kv.first + u"=" + kv.second) == std::u16string::npos) std::abort();
  }
  return 0;
}
