#include <gtest/gtest.h>
namespace Yalo { namespace Common { int placeholderVersion(); } }
TEST(Smoke, Links) { EXPECT_EQ(Yalo::Common::placeholderVersion(), 1); }
