// OBLIBStrDecodeColon: turns an escaped field of a colon-separated record back into its text.
#include <cstring>

#include "base/error.h"
#include "oblib_string.h"
#include "text/internal/text_overlap.h"

using namespace orbo::sdk;

extern "C" int OBLIBStrDecodeColon(const char* szSrc, char* szDst, int cbDst) {
    return Guarded(-1, [&]() -> int {
        size_t len = 0;
        if (!SeparateTextBuffers(szSrc, szDst, cbDst, &len)) return -1;
        if (static_cast<size_t>(cbDst) <= len) {
            OBLIB_SET_ERROR(ERR_BUFFER_TOO_SMALL);
            return -1;
        }
        size_t out = 0;
        for (size_t i = 0; i < len; ++i) {
            if (szSrc[i] != ';') {
                szDst[out++] = szSrc[i];
                continue;
            }
            // ";," is ":" and ";;" is ";"; a ";" followed by anything else ends the field.
            if (szSrc[i + 1] == ',') {
                szDst[out++] = ':';
            } else if (szSrc[i + 1] == ';') {
                szDst[out++] = ';';
            } else {
                break;
            }
            ++i;
        }
        szDst[out] = '\0';
        return static_cast<int>(out);
    });
}
