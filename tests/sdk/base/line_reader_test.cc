// The block line reader gives the same lines as the line-at-a-time reader: lines that cross its
// blocks, a line longer than several blocks, NUL bytes inside a line, a last line without its
// line end, and empty input.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/unique_fd.h"

namespace {

using orbo::sdk::BlockLineReader;
using orbo::sdk::LineReader;

template <typename Reader>
std::vector<std::string> Lines(FILE* f) {
    std::rewind(f);
    Reader reader(f);
    std::vector<std::string> out;
    const char* line;
    size_t len;
    while (reader.Next(&line, &len)) out.emplace_back(line, len);
    EXPECT_FALSE(reader.error());
    return out;
}

std::string ManyLines(size_t bytes) {
    std::string s;
    for (int i = 0; s.size() < bytes; ++i)
        s += "user" + std::to_string(i) + ":x:" + std::string(i % 97, 'a') + "\n";
    return s;
}

TEST(BlockLineReader, ReadsTheLinesTheLineReaderReads) {
    const std::string with_nul("a\0b\n", 4);
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"empty", ""},
        {"one line without its end", "root:x:0:0"},
        {"lines across blocks", ManyLines(300 * 1024)},
        {"a line of several blocks", "first\n" + std::string(200 * 1024, 'x') + "\nlast"},
        {"a NUL inside a line", with_nul + ManyLines(70 * 1024) + with_nul},
        {"only line ends", std::string(70 * 1024, '\n')},
    };
    for (const auto& [what, text] : cases) {
        FILE* f = std::tmpfile();
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), f), text.size());
        const std::vector<std::string> expected = Lines<LineReader>(f);
        EXPECT_EQ(Lines<BlockLineReader>(f), expected) << what;
        std::string joined;
        for (const std::string& l : expected) joined += l;
        EXPECT_EQ(joined, text) << what;
        std::fclose(f);
    }
}

}  // namespace
