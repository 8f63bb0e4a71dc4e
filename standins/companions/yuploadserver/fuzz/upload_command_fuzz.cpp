// The upload command line from arbitrary text: parsing never fails badly, and
// an accepted line always names a folder and a server.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "upload_command.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  yupload::UploadCommand c;
  if (yupload::parseUploadCommand(text, c) && (c.dir.empty() || c.server.empty() || c.timeoutSeconds <= 0))
    std::abort();
  return 0;
}
