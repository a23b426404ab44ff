// Internal: the syntax of section files - header lines "[name]" and writing a section from an
// OBLIBSzHash.
#pragma once

#include <cstdio>
#include <string_view>

#include "oblib_string.h"

namespace orbo::sdk {

// A line beginning with "[" ends the body of the section before it.
inline bool StartsSection(std::string_view line) {
    return !line.empty() && line[0] == '[';
}

// Whether `line` is a header naming `name`: "[" in column 1, then exactly `name`, then "]"
// as the last character other than whitespace (space, tab, LF, VT, FF, CR).
bool HeaderNames(std::string_view line, std::string_view name);

// Checks, before anything is written, that a section can be written as asked: the format
// (null: "%s=%s\n") holds "%s", "=", "%s", a newline in that order and no conversion but the
// two "%s" and "%%"; the name, keys and values hold no line end (each would read back as
// lines of its own). Returns 0 or ERR_BAD_PARAMETERS.
[[nodiscard]] int CheckSectionWrite(const char* name, const OBLIBSzHash* hash, const char* format);

// Writes "[name]\n" (name not null) and the hash's pairs (hash not null) in slot order.
// CheckSectionWrite must have passed. Returns 0 or ERR_WRITE_FAILED.
[[nodiscard]] int WriteSection(FILE* f, const char* name, const OBLIBSzHash* hash,
                               const char* format);

}  // namespace orbo::sdk
