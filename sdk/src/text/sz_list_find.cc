// OBLIBSzListFind: finds an item equal to a string byte for byte.
#include "base/error.h"
#include "text/sz_list_block.h"

using namespace orbo::sdk;

// Returns the index of an item equal byte for byte, or -1. A byte-sorted list is searched by
// bisection; an unsorted list is scanned from index 0.
extern "C" int OBLIBSzListFind(const OBLIBSzList* pList, const char* sz) {
    return Guarded(-1, [&]() -> int {
        // A case-sorted list, or one with an unknown sort mode, is refused with
        // ERR_BAD_PARAMETERS.
        if (pList == nullptr || sz == nullptr || pList->sortMode == OBLIB_SZLIST_SORT_CASE ||
            !ListSortModeKnown(pList->sortMode)) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        int code = 0;
        if (pList->sortMode == OBLIB_SZLIST_SORT_BYTES) {
            bool found = false;
            int at = ListBisect(pList, sz, &found, &code);
            // When absent, the bisection gives an insertion point, so only a found index is
            // returned.
            return found ? at : -1;
        }
        // The scan skips filler items, so searching "" never matches a filler.
        return ListScan(pList, sz, false, &code);
    });
}
