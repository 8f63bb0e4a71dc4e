#pragma once

#include "ytesting/process.h"
#include "ytesting/temp_dir.h"

#include <chrono>
#include <string>

namespace ytesting {

// A real Xvfb X server on a display number it chooses itself among the free
// ones, so tests that need a display (GLFW, GLX on Mesa's llvmpipe) run on a
// machine without one, several at once.
class Xvfb {
public:
    Xvfb();
    ~Xvfb();

    // Throws std::runtime_error (naming the Debian package when Xvfb is
    // missing, or with Xvfb's output) when the server does not come up.
    void start(std::chrono::milliseconds timeout = std::chrono::seconds(15));
    void stop();

    // ":<n>" once started.
    const std::string& display() const { return display_; }
    // Starts the server if needed and points this process's DISPLAY at it,
    // with Mesa kept on its software rasteriser.
    void exportDisplay();
    ChildProcess& process() { return process_; }

private:
    TempDir dir_;
    ChildProcess process_;
    std::string display_;
};

}  // namespace ytesting
