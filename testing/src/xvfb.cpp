#include "ytesting/xvfb.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace ytesting {

Xvfb::Xvfb() = default;

Xvfb::~Xvfb() { stop(); }

void Xvfb::start(std::chrono::milliseconds timeout) {
    if (!display_.empty() && process_.running()) return;
    const std::string xvfb = requireProgram("Xvfb", "xvfb");
    ProcessOptions opts;
    opts.outputFile = dir_.file("xvfb.log");
    // -displayfd 1: the server picks a free display and writes its number on
    // standard output once it accepts connections.
    process_.start(xvfb, {"-displayfd", "1", "-screen", "0", "1280x720x24", "-nolisten", "tcp", "-noreset"}, opts);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline && process_.running()) {
        std::ifstream in(opts.outputFile);
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) {
                display_ = ":" + line;
                return;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::string why = process_.describe();
    process_.stop();
    throw std::runtime_error("Xvfb did not come up: " + why);
}

void Xvfb::stop() {
    process_.stop();
    display_.clear();
}

void Xvfb::exportDisplay() {
    start();
    ::setenv("DISPLAY", display_.c_str(), 1);
    ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
}

}  // namespace ytesting
