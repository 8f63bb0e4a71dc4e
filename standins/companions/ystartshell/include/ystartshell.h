#pragma once

// The start-shell library: tells the launcher where the installed client
// program lies. getMetadata answers a record owned by the library (or null
// when the installation has no start information); the launcher reads only
// the client's path, relative to the launcher's own folder, as NUL-terminated
// UTF-16 at byte offset 2188.

#include <cstddef>

#define YSTARTSHELL_API extern "C" __attribute__((visibility("default")))

constexpr size_t kYStartShellPathChars = 260;

struct YStartShellMetadata {
  // Installation details the launcher does not read: the product name and
  // version as NUL-terminated UTF-8, the rest zero.
  char product[64];
  char version[32];
  unsigned char reserved[2188 - 64 - 32];
  // The client program's path relative to the launcher's folder; an empty
  // text (first unit 0) means there is none.
  char16_t clientPath[kYStartShellPathChars];
};
static_assert(offsetof(YStartShellMetadata, clientPath) == 2188, "the launcher reads the path at byte 2188");

// Settings (read at each call):
//   YSTARTSHELL_CLIENT_PATH  the client's relative path (UTF-8); unset: no
//                            record (null), set but empty: a record with an
//                            empty path. Longer paths are cut to 259 units.
YSTARTSHELL_API const YStartShellMetadata* getMetadata();

typedef const YStartShellMetadata* (*YStartShellGetMetadataFn)();
