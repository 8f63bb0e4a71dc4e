// Helpers shared by the system-utility sources.
#pragma once

#include <string>

#include "sysutil.h"

namespace SysUtil {
namespace internal {

std::string Utf16ToUtf8(const WString& text);
bool Utf8ToUtf16(const std::string& text, WString& out);
// Code page 936 path text to the file system's UTF-8 (unchanged when it is no such text).
std::string AnsiToNative(const std::string& ansi);
std::string NativeToAnsi(const std::string& utf8);
// A caller's path with "\" turned into "/".
std::string NativePath(const std::string& utf8);
inline std::string NativePath(const WString& wide) { return NativePath(Utf16ToUtf8(wide)); }
// The local application-data folder with a trailing "/".
std::string LocalAppData();

}  // namespace internal
}  // namespace SysUtil
