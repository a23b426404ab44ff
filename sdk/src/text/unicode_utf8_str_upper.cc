// OBLIBUnicodeUTF8StrUpper: upper-cases UTF-8 text with ICU's full case mapping.
#include <cstring>
#include <string>

#include "base/error.h"
#include "oblib_unicode.h"
#include "text/unicode_text.h"

using namespace orbo::sdk;

extern "C" int OBLIBUnicodeUTF8StrUpper(const char* szSrc, char* szDst, int cbDst) {
    return Guarded(-1, [&]() -> int {
        if (szSrc == nullptr || cbDst < 0 || (szDst == nullptr && cbDst != 0)) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        std::string upper;
        int code = UpperUtf8(szSrc, &upper);
        if (code == 0 && upper.size() > static_cast<size_t>(INT32_MAX)) code = ERR_OUT_OF_MEMORY;
        if (code != 0) {
            if (szDst != nullptr && cbDst > 0) szDst[0] = '\0';
            OBLIB_SET_ERROR(code);
            return -1;
        }
        if (szDst != nullptr && cbDst > 0) {
            // The text is copied only when it fits with its terminator; otherwise the caller gets
            // an empty string and the length it would need.
            if (upper.size() < static_cast<size_t>(cbDst)) {
                std::memcpy(szDst, upper.c_str(), upper.size() + 1);
            } else {
                szDst[0] = '\0';
            }
        }
        return static_cast<int>(upper.size());
    });
}
