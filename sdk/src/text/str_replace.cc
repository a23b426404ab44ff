// OBLIBStrReplace: replaces the first occurrence of a text in a string.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "base/error.h"
#include "oblib_string.h"

extern "C" int OBLIBStrReplace(char* szText, const char* szOld, const char* szNew, char* szDst,
                               int cbDst) {
    return orbo::sdk::Guarded(-1, [&]() -> int {
        if (szText == nullptr || szOld == nullptr || szNew == nullptr || cbDst < 0) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        const std::string_view text(szText);
        const std::string_view old_text(szOld);
        const std::string_view new_text(szNew);
        const int64_t needed = static_cast<int64_t>(text.size()) -
                               static_cast<int64_t>(old_text.size()) +
                               static_cast<int64_t>(new_text.size()) + 1;
        if (needed > cbDst) {
            OBLIB_SET_ERROR(ERR_BUFFER_TOO_SMALL);
            return -1;
        }
        const size_t at = text.find(old_text);
        if (at == std::string_view::npos) return 0;
        // The result is put together apart and then copied, so the texts may overlap each other
        // and the output in any way.
        std::string result;
        result.reserve(static_cast<size_t>(needed));
        result.append(text.substr(0, at))
            .append(new_text)
            .append(text.substr(at + old_text.size()));
        std::memmove(szDst != nullptr ? szDst : szText, result.c_str(), result.size() + 1);
        return 1;
    });
}
