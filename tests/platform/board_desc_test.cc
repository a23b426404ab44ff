// The board description file: parsing, editing, writing back.
#include <string>

#include <gtest/gtest.h>

#include "orbo/board_desc.h"
#include "temp_root.h"

namespace {

using orbo::platform::BoardDescription;

TEST(BoardDescription, ParsesSectionsKeysAndComments) {
    BoardDescription d;
    std::string error;
    // Lines starting with # or ; are comments, blank lines are skipped, and keys before any
    // [section] go into the unnamed section "". Spaces around keys and values are trimmed, and
    // section names may hold spaces.
    ASSERT_TRUE(d.Parse("top = 1\n# comment\n; also\n\n[kernel]\n uptime=300 \n"
                        "driver_buffer_call = errno 12\n[fs /writeable]\nfree_kb = 0x400\n",
                        &error))
        << error;
    EXPECT_EQ(d.GetOr("", "top", ""), "1");
    EXPECT_EQ(d.GetInt("kernel", "uptime"), 300);
    EXPECT_EQ(d.GetOr("kernel", "driver_buffer_call", ""), "errno 12");
    // "0x400" is read as hexadecimal, giving 1024.
    EXPECT_EQ(d.GetInt("fs /writeable", "free_kb"), 1024);
    EXPECT_FALSE(d.Get("kernel", "missing").has_value());
    // GetInt has no value when the text is not a whole integer, even though Get finds "errno 12".
    EXPECT_FALSE(d.GetInt("kernel", "driver_buffer_call").has_value());
}

TEST(BoardDescription, RejectsMalformedLines) {
    BoardDescription d;
    std::string error;
    EXPECT_FALSE(d.Parse("[kernel\n", &error));
    EXPECT_NE(error.find("line 1"), std::string::npos);
    EXPECT_FALSE(d.Parse("[kernel]\nno equals sign\n", &error));
    EXPECT_NE(error.find("line 2"), std::string::npos);
}

TEST(BoardDescription, RoundTripsThroughAFile) {
    orbo::test::TempRoot root;
    BoardDescription d;
    d.Set("kernel", "uptime", "42");
    d.Set("flash", "kind", "msys");
    // Setting an existing key replaces its value (42 becomes 43) without adding a duplicate.
    // Sections keep the order in which they were first created, so "kernel" stays first after
    // reloading.
    d.Set("kernel", "uptime", "43");
    d.Set("standin", "sfdisk.exit", "1");
    d.Erase("standin", "sfdisk.exit");
    std::string path = root.dir() + "/board.conf";
    std::string error;
    ASSERT_TRUE(d.Save(path, &error)) << error;
    BoardDescription back;
    ASSERT_TRUE(back.Load(path, &error)) << error;
    EXPECT_EQ(back.Format(), d.Format());
    EXPECT_EQ(back.GetInt("kernel", "uptime"), 43);
    EXPECT_EQ(back.Sections().front().name, "kernel");
    EXPECT_FALSE(back.Get("standin", "sfdisk.exit").has_value());
}

TEST(BoardDescription, Integers) {
    using orbo::platform::ParseInt;
    EXPECT_EQ(ParseInt("12"), 12);
    EXPECT_EQ(ParseInt("-1"), -1);
    EXPECT_EQ(ParseInt("0x1F"), 31);
    EXPECT_FALSE(ParseInt("").has_value());
    // Trailing text rejects the whole string, and "0x" with no digits after it is refused.
    EXPECT_FALSE(ParseInt("12k").has_value());
    EXPECT_FALSE(ParseInt("0x").has_value());
}

}  // namespace
