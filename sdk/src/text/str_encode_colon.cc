// OBLIBStrEncodeColon: escapes ":" and ";" in a field of a colon-separated record.
#include <cstring>

#include "base/error.h"
#include "oblib_string.h"
#include "text/internal/text_overlap.h"

using namespace orbo::sdk;

extern "C" int OBLIBStrEncodeColon(const char* szSrc, char* szDst, int cbDst) {
    return Guarded(-1, [&]() -> int {
        size_t len = 0;
        if (!SeparateTextBuffers(szSrc, szDst, cbDst, &len)) return -1;
        size_t out_len = len;
        for (size_t i = 0; i < len; ++i) {
            // Each ":" becomes ";," and each ";" becomes ";;", one extra byte apiece, so "a:b;" (4
            // bytes) encodes to "a;,b;;" (6 bytes).
            if (szSrc[i] == ':' || szSrc[i] == ';') ++out_len;
        }
        // The whole encoded text plus its terminator must fit before the loop writes a byte, so
        // "a:b;" needs a cbDst of at least 7.
        if (out_len + 1 > static_cast<size_t>(cbDst)) {
            OBLIB_SET_ERROR(ERR_BUFFER_TOO_SMALL);
            return -1;
        }
        char* out = szDst;
        for (size_t i = 0; i < len; ++i) {
            const char c = szSrc[i];
            if (c == ':') {
                *out++ = ';';
                *out++ = ',';
            } else if (c == ';') {
                *out++ = ';';
                *out++ = ';';
            } else {
                *out++ = c;
            }
        }
        *out = '\0';
        // The count leaves out the terminator.
        return static_cast<int>(out_len);
    });
}
