// The consumer program, built on the public header and linked against the
// shared library, runs on a display.
#include <gtest/gtest.h>

#include "ytesting/process.h"
#include "ytesting/xvfb.h"

TEST(BeautyConsumer, LinksAgainstTheSharedLibraryAndRuns) {
    ytesting::Xvfb xvfb;
    xvfb.start();
    const char* bin = std::getenv("YALO_BIN_DIR");
    ASSERT_NE(nullptr, bin);
    ytesting::ChildProcess child;
    ytesting::ProcessOptions opts;
    // Leaks are checked by the filter's own tests; here Mesa's driver, which
    // is unloaded at exit with allocations of its own, would be reported.
    opts.env = {"DISPLAY=" + xvfb.display(), "LIBGL_ALWAYS_SOFTWARE=1",
                "ASAN_OPTIONS=detect_leaks=0:abort_on_error=0:detect_odr_violation=2"};
    child.start(std::string(bin) + "/yms_avengine_rirada_consumer", {}, opts);
    auto code = child.waitForExit(std::chrono::seconds(40));
    ASSERT_TRUE(code.has_value()) << child.describe();
    EXPECT_EQ(0, *code) << child.describe();
    EXPECT_NE(std::string::npos, child.output().find("face 50,40 80x60")) << child.describe();
}
