// Uses the log-upload library through its public header and shared library
// only: command lines it must refuse, and a folder it cannot read.
#include <cstdio>

#include "yuploadserver.h"

int main() {
  int rc = 0;
  if (UploadLogFolder(nullptr, nullptr, nullptr, 10) != kYUploadBadCommandLine) rc |= 1;
  if (UploadLogFolder(nullptr, nullptr, u"", 10) != kYUploadBadCommandLine) rc |= 2;
  if (UploadLogFolder(nullptr, nullptr, u"dir=%2Ftmp", 10) != kYUploadBadCommandLine) rc |= 4;  // no server
  if (UploadLogFolder(nullptr, nullptr, u"dir=%zz&server=https%3A%2F%2F127.0.0.1%3A9", 10) != kYUploadBadCommandLine)
    rc |= 8;
  if (UploadLogFolder(nullptr, nullptr, u"dir=%2Fno%2Fsuch%2Ffolder&server=https%3A%2F%2F127.0.0.1%3A9", 10) !=
      kYUploadPackFailed)
    rc |= 16;
  if (rc) std::fprintf(stderr, "consumer_yuploadserver failed: %d\n", rc);
  return rc;
}
