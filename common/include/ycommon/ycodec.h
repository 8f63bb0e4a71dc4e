#pragma once

// Text encodings: UTF-8, wide strings (UTF-32 wchar_t here), UTF-16 and the
// Chinese Simplified code page 936 ("ANSI").

#include <string>

#include "ycommon/yexport.h"

namespace Yalo {
namespace Common {
namespace Codec {

// Code page 936 text (up to its first NUL) to a wide string; empty when the
// text holds a sequence code page 936 cannot convert.
YCOMMON_API std::wstring s2ws(const std::string& text);
// Wide string to code page 936 text; empty when a character has no mapping.
YCOMMON_API std::string ws2s(const std::wstring& text);
// UTF-8 to a wide string, one wchar_t per character. Text that is not UTF-8
// raises std::range_error("bad conversion").
YCOMMON_API std::wstring utf82ws(const std::string& text);
// Wide string to UTF-8; never fails (characters that are not Unicode become
// U+FFFD; a UTF-16 surrogate pair held in two wchar_t is joined).
YCOMMON_API std::string ws2utf8(const std::wstring& text);
// Code page 936 to UTF-8 (empty when not convertible).
YCOMMON_API std::string ansi2utf8(const std::string& text);
// UTF-8 to code page 936; raises std::range_error("bad conversion") for text
// that is not UTF-8, empty when a character has no mapping in code page 936.
YCOMMON_API std::string utf82ansi(const std::string& text);
// UTF-8 to UTF-16 code units (surrogate pairs above U+FFFF); raises
// std::range_error("bad conversion") for text that is not UTF-8.
YCOMMON_API std::u16string utf82u16(const std::string& text);
// UTF-16 code units to UTF-8; never fails (lone surrogates become U+FFFD).
YCOMMON_API std::string u162utf8(const std::u16string& text);

}  // namespace Codec
}  // namespace Common
}  // namespace Yalo
