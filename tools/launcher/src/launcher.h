#pragma once

// The launcher's two jobs. With arguments it is a generic host: it loads the
// library that "Path" names, looks up the function "Entry" and calls it like a
// window entry point with "CmdLine" (UTF-16), exiting with its result. Only
// libraries of the installation are run: the library's canonical path must
// lie inside the launcher's own folder tree. Without arguments it asks the
// start-shell library in its "core" folder for the client's relative path and
// starts that program from the launcher's folder.

#include <string>
#include <vector>

namespace brisahost {

// The entry's form: instance, previous instance, command line, show command.
using HostEntryFunction = int (*)(void* instance, void* previous, const char16_t* commandLine, int show);

constexpr int kShowDefault = 10;
extern const char* const kAppTitle;
extern const char* const kInstallBrokenText;
extern const char* const kUsage;  // printed for --help

struct LoadedEntry {
  void* library = nullptr;
  HostEntryFunction function = nullptr;
  std::vector<void*> handles;  // the library and the neighbours loaded for it
  std::vector<int> descriptors;  // they were loaded through; open while loaded
};

// The canonical form of path (links resolved, no "." or ".."), or "" when it
// does not exist.
std::string canonicalPath(const std::string& path);
// True when the canonical file lies below the canonical folder.
bool insideFolder(const std::string& canonicalFile, const std::string& canonicalFolder);

// Loads the library (UTF-16 path, "\" accepted) when it lies inside
// allowedFolder and finds the function by the UTF-8 form of its name. The
// file loaded is the one checked: it is opened once, its descriptor's real
// path must lie inside the folder, and the loader is handed that descriptor;
// its dependencies that lie beside it are loaded from there first. A library
// missing one of its own dependencies is tried once more. Only a function
// the library defines itself counts (not one of a library it depends on).
// Nothing loaded stays loaded when the function is missing.
LoadedEntry loadEntry(const std::u16string& libraryPath, const std::u16string& functionName,
                      const std::string& allowedFolder);
// Unloads what loadEntry loaded (the launcher itself keeps it to the end).
void unloadEntry(LoadedEntry& entry);

// A relative path that stays inside its base folder: not absolute, no drive,
// no ".." piece. "\" counts as a separator; the result uses "/".
bool safeRelativePath(const std::string& path, std::string& normalized);

// The whole program: argv as the process received it.
int hostMain(int argc, char** argv);

}  // namespace brisahost
