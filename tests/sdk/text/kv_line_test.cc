// The key/value line syntax: the quick look that lets readers skip lines never hides a line
// that the full parse finds the key on.
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "text/kv_line.h"

namespace {

using orbo::sdk::KvLine;
using orbo::sdk::MayHaveKey;
using orbo::sdk::ParseKvLine;

// Every line of up to six characters from the characters that matter to the syntax: for each,
// the key the full parse finds passes the quick look, and a key starting with a character that
// the line cannot start its key with does not.
TEST(KvLineQuickLook, NeverHidesAKeyTheParseFinds) {
    constexpr std::string_view kChars = "= \t\r\n\"#;kx";
    long checked = 0;
    long skipped = 0;
    for (int len = 0; len <= 6; ++len) {
        long count = 1;
        for (int i = 0; i < len; ++i) count *= static_cast<long>(kChars.size());
        for (long n = 0; n < count; ++n) {
            std::string line;
            for (long v = n, i = 0; i < len; ++i, v /= static_cast<long>(kChars.size()))
                line.push_back(kChars[static_cast<size_t>(v % static_cast<long>(kChars.size()))]);
            const KvLine kv = ParseKvLine(line);
            if (!kv.comment && kv.has_key && !kv.key.empty()) {
                ASSERT_TRUE(MayHaveKey(line, kv.key)) << "[" << line << "] key [" << kv.key << "]";
                ++checked;
            }
            // "y" occurs in no line: a line the quick look lets through must start its key with
            // a quote.
            if (MayHaveKey(line, "y")) {
                EXPECT_NE(line.find('"'), std::string::npos) << "[" << line << "]";
            } else {
                ++skipped;
            }
        }
    }
    EXPECT_GT(checked, 100000);
    EXPECT_GT(skipped, 100000);
}

TEST(KvLineQuickLook, Table) {
    struct Case {
        const char* line;
        const char* key;
        bool may;
    } cases[] = {
        {"key=v\n", "key", true}, {"==  \tkey=v", "key", true}, {"\"key\"=v", "key", true},
        {"\" k\"=v", " k", true}, {"other=v\n", "key", false},  {"  other=key", "key", false},
        {"\n", "key", false},     {"", "key", false},           {"===", "key", false},
        {"anything", "", true},
    };
    for (const Case& c : cases) EXPECT_EQ(MayHaveKey(c.line, c.key), c.may) << c.line;
}

}  // namespace
