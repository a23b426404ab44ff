// OBLIBStrSep: splits a text at delimiter characters into a list, empty pieces included.
#include "base/error.h"
#include "oblib_string.h"
#include "text/internal/text_split.h"

using namespace orbo::sdk;

extern "C" int OBLIBStrSep(const char* szText, const char* szDelim, OBLIBSzList** ppList) {
    return Guarded(-1, [&]() -> int {
        if (szText == nullptr || szDelim == nullptr || ppList == nullptr) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        // Without a list, one is made for the caller (who frees it).
        OBLIBSzList* made = nullptr;
        if (*ppList == nullptr) {
            if ((made = PslOBLIBSzListAlloc(0)) == nullptr) return -1;
            *ppList = made;
        }
        int code = 0;
        const int pushed = SplitIntoList(szText, szDelim, true, ppList, &code);
        if (pushed < 0) {
            if (code != 0) OBLIB_SET_ERROR(code);
            if (made != nullptr) {
                OBLIBSzListFree(*ppList);
                *ppList = nullptr;
            }
        }
        return pushed;
    });
}
