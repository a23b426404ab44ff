// OBLIBFileLineMatch: whether one line matches a key under the line-match flags.
#include "base/error.h"
#include "files/line_match.h"
#include "oblib_file_line.h"

using namespace orbo::sdk;

extern "C" int OBLIBFileLineMatch(const char* szLine, const char* szKey, int flags) {
    // Null arguments give 0, not -1, with ERR_BAD_PARAMETERS recorded.
    return Guarded(-1, [&]() -> int {
        if (szLine == nullptr || szKey == nullptr) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return 0;
        }
        LineMatcher matcher;
        int code = matcher.Init(szKey, flags);
        // Match is skipped when Init fails, so Init's code is the one recorded. Any error gives 0.
        const bool match = code == 0 && matcher.Match(szLine, &code);
        if (code != 0) OBLIB_SET_ERROR(code);
        return match ? 1 : 0;
    });
}
