// OBLIBSzListClear: empties a string list, keeping its block and sort mode.
#include "base/error.h"
#include "text/sz_list_block.h"

using namespace orbo::sdk;

extern "C" int OBLIBSzListClear(OBLIBSzList* pList) {
    return Guarded(-1, [&]() -> int {
        if (pList == nullptr) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        pList->nItem = 0;
        pList->pStrTop = static_cast<uint32_t>(pList->cbAlloc);
        pList->cbFree = pList->cbAlloc - static_cast<int32_t>(kListHeader);
        return 0;
    });
}
