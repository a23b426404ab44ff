// OBLIBStrTok: splits a text at delimiter characters into a list, skipping empty pieces.
#include "base/error.h"
#include "oblib_string.h"
#include "text/internal/text_split.h"

using namespace orbo::sdk;

extern "C" int OBLIBStrTok(const char* szText, const char* szDelim, OBLIBSzList** ppList) {
    return Guarded(-1, [&]() -> int {
        if (szText == nullptr || szDelim == nullptr || ppList == nullptr || *ppList == nullptr) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        int code = 0;
        const int pushed = SplitIntoList(szText, szDelim, false, ppList, &code);
        if (pushed < 0 && code != 0) OBLIB_SET_ERROR(code);
        return pushed;
    });
}
