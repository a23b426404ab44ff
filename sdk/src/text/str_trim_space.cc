// OBLIBStrTrimSpace: trims blanks and one pair of enclosing double quotes from a text.
#include <cstdint>
#include <cstring>

#include "base/error.h"
#include "oblib_string.h"
#include "text/kv_line.h"

using namespace orbo::sdk;

extern "C" int OBLIBStrTrimSpace(char* szSrc, char* szDst) {
    return Guarded(-1, [&]() -> int {
        if (szSrc == nullptr) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        const size_t len = std::strlen(szSrc);
        const auto src = reinterpret_cast<uintptr_t>(szSrc);
        const auto dst = reinterpret_cast<uintptr_t>(szDst);
        if (szDst != nullptr && dst > src && dst < src + len) {
            // A destination inside the source would be overwritten while it is still read.
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        // The same rule the key/value reader applies to keys and values.
        const std::string_view trimmed = TrimSpaceAndQuotes(std::string_view(szSrc, len));
        char* out = szDst != nullptr ? szDst : szSrc;
        std::memmove(out, trimmed.data(), trimmed.size());
        out[trimmed.size()] = '\0';
        return static_cast<int>(trimmed.size());
    });
}
