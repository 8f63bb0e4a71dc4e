#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ytesting/temp_dir.h"

namespace beautytest {

// Lines the filter wrote through the log since the last clearLog().
std::vector<std::pair<int, std::string>> logLines();
void clearLog();
int countLines(const std::string& text, int level = -1);
bool hasLine(const std::string& text, int level = -1);
std::string stCallLog();

// How the resource folder of a test is made.
struct Resources {
    // "real": the built probe; "missing": none; otherwise a shell script body.
    std::string openglCheck = "real";
    std::string runtimeCheck = "real";
    bool validLibGL = true;
    bool models = true;
};

// A folder standing for the host program's: <dir>/yalorirada with the probes,
// the OpenGL library and the SDK models; the filter is pointed at it.
class HostFolder {
public:
    explicit HostFolder(const Resources& r = Resources());
    ~HostFolder();
    const std::string& path() const { return path_; }  // with trailing "/"
    std::string resource(const std::string& name) const { return path_ + "yalorirada/" + name; }

private:
    ytesting::TempDir dir_;
    std::string path_;
};

void writeScript(const std::string& path, const std::string& body);
void writePng(const std::string& path, int width, int height, uint8_t r, uint8_t g, uint8_t b, uint8_t a);
void writeZipWith(const std::string& zipPath, const std::string& entryName, const std::string& filePath);

// A frame of the given bytes per pixel filled with a grey ramp, with a marker
// rectangle (magenta) at x, y, w, h when w > 0.
std::vector<uint8_t> makeFrame(int width, int height, int bytes, int mx, int my, int mw, int mh, bool rgbOrder);

}  // namespace beautytest
