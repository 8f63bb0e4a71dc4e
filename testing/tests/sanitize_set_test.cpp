// The sanitizer tree checks product code wherever it is linked: a null access in
// a library's inline function, reached through the library's own code, is
// reported by the undefined-behaviour sanitizer as such, also in a test program
// whose own code calls that function (and so holds a copy of it, which the
// linker keeps for both callers in a static link and lets interpose the shared
// twin's).
#include <gtest/gtest.h>

#include "sanitize_probe/sanitize_probe.h"

namespace {

TEST(SanitizeSet, AProductInlineFunctionKeepsItsNullCheckInATestProgram) {
    const sanitize_probe::Box box{7};
    EXPECT_EQ(sanitize_probe::valueOf(&box), 7);  // the test program's own copy
    EXPECT_EQ(sanitize_probe::valueThroughTheLibrary(&box), 7);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(sanitize_probe::valueThroughTheLibrary(nullptr), "runtime error: member access within null pointer");
}

}  // namespace
