#pragma once

#include <string>
#include <vector>

namespace ytesting {

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it when
// the object goes away.
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "ytesting");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // path() + "/" + name (nothing is created).
    std::string file(const std::string& name) const;
    // Creates path()/name (and parents) and returns its path.
    std::string subdir(const std::string& name) const;
    // Writes a file below path() and returns its path.
    std::string write(const std::string& name, const std::string& content) const;

private:
    std::string path_;
};

// Whole file as a string; empty when it cannot be read.
std::string readFile(const std::string& path);

// The names in a folder (without "." and ".."), sorted; empty when it cannot
// be read.
std::vector<std::string> listDir(const std::string& dir);

// Paths of everything below a folder that is not a folder (links are listed,
// never followed), in name order, depth first.
std::vector<std::string> listFilesBelow(const std::string& dir);

}  // namespace ytesting
