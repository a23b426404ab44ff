// OBLIBUnicodeUTF16StrUpper: upper-cases UTF-16 text into a caller's buffer, growing it.
#include <cstdlib>
#include <cstring>
#include <string>

#include <unicode/ustring.h>

#include "base/error.h"
#include "oblib_unicode.h"
#include "text/unicode_text.h"

using namespace orbo::sdk;

// Returns the upper-cased length in UTF-16 units, without the terminator, and leaves the
// NUL-terminated text in *ppDst. Because the buffer may be passed to realloc, *ppDst must be a
// malloc-family block or null with cchDst 0.
extern "C" int OBLIBUnicodeUTF16StrUpper(const UChar* pSrc, UChar** ppDst, int cchDst) {
    return Guarded(-1, [&]() -> int {
        if (pSrc == nullptr || ppDst == nullptr || cchDst < 0 ||
            (*ppDst == nullptr && cchDst != 0)) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        // Upper-case into a buffer of our own first, so a destination that overlaps the source is
        // safe.
        std::u16string upper;
        int code =
            UpperUtf16(std::u16string_view(pSrc, static_cast<size_t>(u_strlen(pSrc))), &upper);
        // Keeping size at or below INT32_MAX - 1 lets size + 1 fit in an int, so both the buffer
        // length and the returned count stay in range.
        if (code == 0 && upper.size() > static_cast<size_t>(INT32_MAX) - 1)
            code = ERR_OUT_OF_MEMORY;
        if (code != 0) {
            OBLIB_SET_ERROR(code);
            return -1;
        }
        // The terminator is counted: "abc" becomes "ABC", needed is 4, and a cchDst of 3 forces
        // the realloc.
        const size_t needed = upper.size() + 1;
        UChar* dst = *ppDst;
        if (needed > static_cast<size_t>(cchDst)) {
            dst = static_cast<UChar*>(std::realloc(*ppDst, needed * sizeof(UChar)));
            // When realloc fails it leaves the old block in place, so *ppDst still holds the
            // caller's buffer.
            if (dst == nullptr) {
                OBLIB_SET_ERROR(ERR_OUT_OF_MEMORY);
                return -1;
            }
            *ppDst = dst;
        }
        std::memcpy(dst, upper.c_str(), needed * sizeof(UChar));
        return static_cast<int>(upper.size());
    });
}
