#pragma once

// Paths: normalising and taking apart, creating, copying, moving, renaming
// and deleting files and folders, well-known folders. Paths are UTF-8; "\"
// from callers is accepted as a separator. A normalised path is absolute,
// uses "/" only, and ends in "/" exactly when it names an existing folder (or
// a missing path for which a trailing "/" was asked).

#include <string>

#include "ycommon/yexport.h"

namespace Yalo {
namespace Common {
namespace Path {

// Absolute form; "" for an empty path or on failure.
YCOMMON_API std::string FormatPath(const std::string& path, bool addSlash);
// Creates the folder and its missing parents; true when it exists afterwards
// (a file of that name counts too).
YCOMMON_API bool CreatePath(const std::string& path);
YCOMMON_API bool Exist(const std::string& path);
// Removes a file or a folder with its contents; true when nothing is left.
YCOMMON_API bool Delete(const std::string& path);
// Copies into the destination folder (under the source's name) unless the
// destination is an existing file, which is overwritten. Folders recursively.
YCOMMON_API bool Copy(const std::string& source, const std::string& destination);
// Copy, then remove the source.
YCOMMON_API bool Move(const std::string& source, const std::string& destination);
// Moves a file to exactly the destination path, replacing a file there.
YCOMMON_API bool Rename(const std::string& source, const std::string& destination);
YCOMMON_API std::string GetFileName(const std::string& path);
YCOMMON_API std::string GetBaseName(const std::string& path);          // up to the first '.'
YCOMMON_API std::string GetCompleteBaseName(const std::string& path);  // up to the last '.'
YCOMMON_API std::string GetSuffix(const std::string& path);            // after the last '.'
YCOMMON_API std::string GetCompleteSuffix(const std::string& path);    // after the first '.'
// Text up to and including the separator before the final element.
YCOMMON_API std::string GetParentPath(const std::string& path);
// The local application-data folder ($XDG_DATA_HOME or ~/.local/share), with slash.
YCOMMON_API std::string GetAppDataPath();
// The temporary folder ($TMPDIR or /tmp), with slash.
YCOMMON_API std::string GetAppTempPath();
// Full path of a module: null names the program; otherwise a handle from
// dlopen or any address inside the module.
YCOMMON_API std::string GetModuleFile(void* module);

}  // namespace Path
}  // namespace Common
}  // namespace Yalo
