// OBLIBStrSepPair: splits a KEY=value text into its trimmed key and trimmed value.
#include <string.h>  // strsep
#include <string>

#include "base/error.h"
#include "oblib_string.h"

extern "C" int OBLIBStrSepPair(const char* szText, OBLIBSzList** ppList) {
    return orbo::sdk::Guarded(-1, [&]() -> int {
        if (szText == nullptr || ppList == nullptr || *ppList == nullptr) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        // The work is done on a copy, leaving szText as given; strsep cuts at the first "=" only,
        // so "a=b=c" yields key "a" and value "b=c".
        std::string copy;
        copy.assign(szText);
        char* value = copy.data();
        char* key = strsep(&value, "=");
        // A key that trims to nothing, as in "=x", fails before anything is pushed.
        if (OBLIBStrTrimSpace(key, nullptr) == 0) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        if (OBLIBSzListPush(ppList, key) < 0) return -1;
        if (value == nullptr) {  // no "=": the key stays pushed
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        // A value that trims to nothing, as in "a=", is still pushed.
        OBLIBStrTrimSpace(value, nullptr);
        if (OBLIBSzListPush(ppList, value) < 0) return -1;
        return 0;
    });
}
