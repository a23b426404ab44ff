// Internal: splitting a text at delimiter characters into an OBLIBSzList.
#pragma once

#include <string_view>

#include "oblib_string.h"

namespace orbo::sdk {

// Pushes the pieces of `text` between delimiter characters onto *ppList in order (empty pieces
// only when keep_empty), working on a copy of the text so that a text taken from the list
// itself stays valid. Returns the number pushed, or -1 with *code set (0x0200 for the copy;
// 0 when a push failed, which recorded its own code).
[[nodiscard]] int SplitIntoList(std::string_view text, std::string_view delim, bool keep_empty,
                                OBLIBSzList** ppList, int* code);

}  // namespace orbo::sdk
