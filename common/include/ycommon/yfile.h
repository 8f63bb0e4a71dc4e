#pragma once

// Whole-file reading and writing (bytes unchanged, paths UTF-8).

#include <string>

#include "ycommon/yexport.h"

namespace Yalo {
namespace Common {
namespace File {

// The file's bytes; empty when it cannot be read.
YCOMMON_API std::string ReadAll(const std::string& path);
// Creates the file's folder when missing, then truncates (overwrite) or
// appends; true exactly when every byte was written.
YCOMMON_API bool Write(const std::string& path, const std::string& text, bool overwrite);

}  // namespace File
}  // namespace Common
}  // namespace Yalo
