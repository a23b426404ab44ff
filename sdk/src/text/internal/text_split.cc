// Internal: splitting a text into list items.
#include "text/internal/text_split.h"

#include <string>

#include "oblib_error.h"

namespace orbo::sdk {

int SplitIntoList(std::string_view text, std::string_view delim, bool keep_empty,
                  OBLIBSzList** ppList, int* code) {
    *code = 0;
    std::string copy;
    copy.assign(text);
    int pushed = 0;
    size_t start = 0;
    while (true) {
        const size_t end = copy.find_first_of(delim, start);
        const size_t stop = end == std::string::npos ? copy.size() : end;
        if (keep_empty || stop > start) {
            copy[stop] = '\0';  // cut the piece in place (at the end this is the terminator)
            if (OBLIBSzListPush(ppList, copy.c_str() + start) < 0) return -1;
            ++pushed;
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return pushed;
}

}  // namespace orbo::sdk
