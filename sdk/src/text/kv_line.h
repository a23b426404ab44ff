// Internal: the key/value line syntax of settings files (KEY=value, KEY="value").
#pragma once

#include <string>
#include <string_view>

namespace orbo::sdk {

// Drops blanks (space, tab, CR, LF) from both ends, then one pair of enclosing double quotes
// when what remains is longer than one character and begins and ends with a quote.
std::string_view TrimSpaceAndQuotes(std::string_view s);

// One line of a key/value file, split into its parts.
struct KvLine {
    bool comment = false;       // begins with "#" or ";" in column 1: never matches
    bool has_key = false;       // false for a line that is empty or only "="
    std::string_view key_text;  // the key exactly as written (blanks and quotes included)
    std::string_view key;       // the key, trimmed
    bool has_value = false;     // false when nothing follows the "=" (or there is no "=")
    std::string_view value;     // the value, trimmed
};

// Splits `line` (its line end, if any, included or not). The views point into `line`.
KvLine ParseKvLine(std::string_view line);

// A first look at `line` for `key`: false only when ParseKvLine could not find `key` (non-empty)
// on it, which the character where its key would start tells. Lets a reader skip the full parse
// of most lines.
bool MayHaveKey(std::string_view line, std::string_view key);

// Formats a key/value line from a format holding exactly two "%s" (key first, value second)
// and any number of "%%". Returns false when the format has another shape.
bool FormatKvLine(const char* format, std::string_view key, std::string_view value,
                  std::string* out);

}  // namespace orbo::sdk
