// Internal: matching lines of record files against a key under the line-match flags
// (OP_FIND_PREFIX, OP_FIND_SUFFIX, OP_IGNORE_CASE; substring otherwise).
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace orbo::sdk {

class LineMatcher {
  public:
    // Prepares the key (upper-cased once with OP_IGNORE_CASE). Returns 0 or the code of the
    // upper-casing (0x8000 for a key that is not UTF-8, 0x0200).
    [[nodiscard]] int Init(std::string_view key, int flags);

    // Whether `line` matches; its line end ("\n"), if any, is not part of the line. A line
    // beginning with "#" or ";" never matches. With OP_IGNORE_CASE a line that cannot be
    // upper-cased does not match and *code tells why (else *code is 0).
    bool Match(std::string_view line, int* code) const;

    // Reads `f` to find the matching line: the first, or the last with OP_FIND_LAST. Returns 0
    // with its number (from 1; 0 when no line matches) in *number, or 0x0A00 when reading
    // failed.
    [[nodiscard]] int FindLine(FILE* f, size_t* number) const;

  private:
    std::string key_;
    int flags_ = 0;
    mutable std::string upper_;  // scratch for the upper-cased line
};

// The line without its line end.
inline std::string_view WithoutLineEnd(std::string_view line) {
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    return line;
}

}  // namespace orbo::sdk
