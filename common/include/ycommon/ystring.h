#pragma once

// Byte-string helpers: replace, split, case, trim.

#include <string>
#include <vector>

#include "ycommon/yexport.h"

namespace Yalo {
namespace Common {
namespace String {

// Replaces every occurrence left to right; inserted text is not searched
// again. An empty search text returns the text unchanged.
YCOMMON_API std::string Replace(const std::string& text, const std::string& search, const std::string& replacement);
// Pieces between separators; empty text gives an empty list. An empty
// separator gives the whole text as one piece.
YCOMMON_API std::vector<std::string> Split(const std::string& text, const std::string& separator, bool skipEmpty);
// ASCII letters only; other bytes (UTF-8 included) stay unchanged.
YCOMMON_API std::string Tolower(const std::string& text);
YCOMMON_API std::string Toupper(const std::string& text);
// Removes blanks, tabs, line feeds and carriage returns from both ends; a
// text made only of these comes back unchanged.
YCOMMON_API std::string Trim(const std::string& text);

}  // namespace String
}  // namespace Common
}  // namespace Yalo
