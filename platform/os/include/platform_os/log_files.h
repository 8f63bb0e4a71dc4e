#pragma once

// The bound on the disk space of one log: the files of a log (one name
// prefix in one folder, every rotated file and every earlier session's) may
// take so many bytes together; beyond it the oldest go first.

#include <cstdint>
#include <functional>
#include <string>

namespace platform_os {

// The default total of one log's files: 100 MiB.
constexpr uint64_t kDefaultLogFolderBytes = 100ull << 20;

// Removes the oldest files (by time of last write, then name) of folder
// whose names begin with prefix and end with suffix until their sizes add up
// to at most maxTotal bytes. The file at path keep (the one being written)
// always stays and counts towards the total. Returns the number of files
// removed; a maxTotal of 0 removes nothing.
int pruneLogFiles(const std::string& folder, const std::string& prefix, const std::string& suffix,
                  uint64_t maxTotal, const std::string& keep = std::string());
// The same for the files whose names isLogFile accepts.
int pruneLogFiles(const std::string& folder, const std::function<bool(const std::string& name)>& isLogFile,
                  uint64_t maxTotal, const std::string& keep = std::string());

}  // namespace platform_os
