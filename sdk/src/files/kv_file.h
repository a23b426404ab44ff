// Internal: changing several keys of a key/value file in one rewrite.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace orbo::sdk {

using KeyValues = std::vector<std::pair<std::string, std::string>>;

// Sets every key of `pairs` in the file at `real_path` in ONE rewrite: the first line of a key
// is replaced (keeping that line's own key text) and its later lines dropped; keys without a line
// are appended in the order given. A missing file is created holding just the new lines. Lines
// are formatted with `format` (two "%s", key then value). Either all keys are written or the
// file stays as it was.
// Returns 0 or the code: 0x0D00 (a format of another shape, a key holding "=" or a line end, a
// value holding a line end - none could be read back as written), 0x0900, 0x2700, 0x0B00,
// 0x2800. The caller records it.
[[nodiscard]] int RewriteKeyValues(const std::string& real_path, const KeyValues& pairs,
                                   const char* format);

}  // namespace orbo::sdk
