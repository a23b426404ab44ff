// The text core's C interface, compiled as C.
#include <gtest/gtest.h>

extern "C" int TextCoreFromC(void);

namespace {

TEST(TextCoreCInterface, UsableFromC) { EXPECT_EQ(TextCoreFromC(), 0); }

}  // namespace
