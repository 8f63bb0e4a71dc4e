// The SEI parser finds the user-data unit of a real x264 stream.
#include <gtest/gtest.h>

#include "common/Utils.h"
#include "ytesting/peers.h"
#include "ytesting/temp_dir.h"

namespace {

// x264 writes its version and settings as a user-data-unregistered SEI in
// front of the first picture.
TEST(SeiUtilsE2E, FindsX264SeiInEncodedStream) {
    ytesting::TempDir dir("rtc_sei");
    std::string out = dir.file("clip.h264");
    std::string log;
    int rc = ytesting::runFfmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=10", "-frames:v", "3", "-c:v",
                                  "libx264", "-f", "h264", out},
                                 &log);
    ASSERT_EQ(rc, 0) << log;
    std::string data = ytesting::readFile(out);
    ASSERT_FALSE(data.empty());
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(data.data());
    const size_t n = data.size();
    // Split at start codes; look for the SEI unit.
    std::vector<std::pair<size_t, size_t>> units;
    size_t start = std::string::npos;
    for (size_t i = 0; i + 3 <= n; ++i) {
        if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1) {
            if (start != std::string::npos) {
                size_t end = i;
                while (end > start && bytes[end - 1] == 0) --end;
                units.push_back({start, end - start});
            }
            start = i + 3;
            i += 2;
        }
    }
    if (start != std::string::npos) units.push_back({start, n - start});
    bool found = false;
    for (auto& u : units) {
        int size = 0;
        bool alt = true;
        const uint8_t* p = SeiUtils::parseSei(bytes + u.first, static_cast<int>(u.second), &size, &alt);
        if (!p) continue;
        std::string text(reinterpret_cast<const char*>(p), static_cast<size_t>(size));
        EXPECT_NE(text.find("x264 - core"), std::string::npos);
        EXPECT_FALSE(alt);
        found = true;
    }
    EXPECT_TRUE(found) << "no SEI unit in " << units.size() << " units";
}

}  // namespace
