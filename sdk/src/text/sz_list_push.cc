// OBLIBSzListPush: appends a string to a list.
#include "base/error.h"
#include "oblib_string.h"

extern "C" int OBLIBSzListPush(OBLIBSzList** ppList, const char* sz) {
    return orbo::sdk::Guarded(-1, [&]() -> int {
        if (ppList == nullptr || *ppList == nullptr) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        // Inserts at index nItem; in a sorted list the insert picks the sorted place instead, and
        // that index is returned.
        return OBLIBSzListInsert(ppList, (*ppList)->nItem, sz);
    });
}
