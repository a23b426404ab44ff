// OBLIBUnicodeUTF8StrCountChar: counts the characters of UTF-8 text.
#include <cstdint>
#include <cstring>

#include <unicode/utf8.h>

#include "base/error.h"
#include "oblib_unicode.h"

// Counts code points, not bytes: "héllo" is 6 bytes but 5 characters. Any ill-formed sequence
// fails the whole call instead of being counted.
extern "C" int OBLIBUnicodeUTF8StrCountChar(const char* szText) {
    return orbo::sdk::Guarded(-1, [&]() -> int {
        if (szText == nullptr) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        const auto* s = reinterpret_cast<const uint8_t*>(szText);
        const size_t len = std::strlen(szText);
        // U8_NEXT works on int32_t indexes, so longer text is refused rather than cut short.
        if (len > static_cast<size_t>(INT32_MAX)) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        const int32_t n = static_cast<int32_t>(len);
        int32_t i = 0;
        int count = 0;
        while (i < n) {
            UChar32 c;
            // Moves i past one whole sequence of one to four bytes.
            U8_NEXT(s, i, n, c);
            if (c < 0) {  // an ill-formed sequence (overlong, surrogate, truncated, stray byte)
                OBLIB_SET_ERROR(ERR_SYSTEM_FAILED);
                return -1;
            }
            ++count;
        }
        return count;
    });
}
