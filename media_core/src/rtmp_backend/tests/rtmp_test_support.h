// What the RTMP back-end tests share: waiting on a condition, a temporary
// home for the settings, and side-information blocks that an Annex-B scan
// would cut (00 00 01 throughout, led by a big-endian millisecond time).
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace rtmp_test {

template <class F>
bool waitFor(F cond, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return cond();
}

// Points the data and configuration folders (config.ini) at dir.
inline void useHome(const std::string& dir) {
    setenv("XDG_DATA_HOME", dir.c_str(), 1);
    setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
}

inline std::vector<uint8_t> sideInfoBlock(size_t size, uint64_t timeMs, uint8_t last) {
    std::vector<uint8_t> b(size);
    for (size_t k = 0; k < b.size(); ++k) b[k] = uint8_t(k % 3 == 2 ? 1 : 0);
    for (size_t k = 0; k < 8 && k < b.size(); ++k) b[k] = uint8_t(timeMs >> (56 - 8 * k));
    if (!b.empty()) b.back() = last;
    return b;
}

}  // namespace rtmp_test
