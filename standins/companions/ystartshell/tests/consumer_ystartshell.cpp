// Uses the start-shell library through its public header and shared library
// only: no setting gives no record; a path comes back as UTF-16 at byte 2188.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ystartshell.h"

int main() {
  int rc = 0;
  unsetenv("YSTARTSHELL_CLIENT_PATH");
  if (getMetadata() != nullptr) rc |= 1;
  setenv("YSTARTSHELL_CLIENT_PATH", "", 1);
  const YStartShellMetadata* empty = getMetadata();
  if (!empty || empty->clientPath[0] != 0) rc |= 2;
  setenv("YSTARTSHELL_CLIENT_PATH", "bin/\xe5\xad\xa6.exe", 1);
  const YStartShellGetMetadataFn fn = &getMetadata;
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(fn());
  if (!bytes) return rc | 4;
  char16_t read[16] = {0};
  std::memcpy(read, bytes + 2188, sizeof read);
  const std::u16string expected = u"bin/\u5b66.exe";
  if (std::u16string(read) != expected) rc |= 8;
  std::string longPath(400, 'a');
  setenv("YSTARTSHELL_CLIENT_PATH", longPath.c_str(), 1);
  const YStartShellMetadata* cut = getMetadata();
  if (!cut || std::u16string(cut->clientPath).size() != kYStartShellPathChars - 1) rc |= 16;
  if (rc) std::fprintf(stderr, "consumer_ystartshell failed: %d\n", rc);
  return rc;
}
