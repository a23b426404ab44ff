// OBLIBSzListCaseFind: finds an item equal to a string ignoring case.
#include "base/error.h"
#include "text/sz_list_block.h"

using namespace orbo::sdk;

extern "C" int OBLIBSzListCaseFind(const OBLIBSzList* pList, const char* sz) {
    return Guarded(-1, [&]() -> int {
        if (pList == nullptr || sz == nullptr || pList->sortMode == OBLIB_SZLIST_SORT_BYTES ||
            !ListSortModeKnown(pList->sortMode)) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        int code = 0;
        int at;
        if (pList->sortMode == OBLIB_SZLIST_SORT_CASE) {
            bool found = false;
            at = ListBisect(pList, sz, &found, &code);
            if (!found) at = -1;
        } else {
            at = ListScan(pList, sz, true, &code);
        }
        // A text that cannot be compared (not UTF-8) is reported with the comparison's code.
        if (code != 0) OBLIB_SET_ERROR(code);
        return at;
    });
}
