#include "ystartshell.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "platform_os/codepage.h"

namespace {

YStartShellMetadata g_record;
std::mutex g_lock;

}  // namespace

YSTARTSHELL_API const YStartShellMetadata* getMetadata() {
  const char* path = std::getenv("YSTARTSHELL_CLIENT_PATH");
  if (!path) return nullptr;
  std::lock_guard<std::mutex> lock(g_lock);
  std::memset(&g_record, 0, sizeof g_record);
  std::strncpy(g_record.product, "Yalo", sizeof g_record.product - 1);
  std::strncpy(g_record.version, "1.0.0", sizeof g_record.version - 1);
  std::u16string wide;
  platform_os::utf8ToUtf16(path, wide);
  if (wide.size() > kYStartShellPathChars - 1) {
    wide.resize(kYStartShellPathChars - 1);
    if (wide.back() >= 0xD800 && wide.back() <= 0xDBFF) wide.pop_back();  // never half a pair
  }
  std::memcpy(g_record.clientPath, wide.data(), wide.size() * sizeof(char16_t));
  return &g_record;
}
