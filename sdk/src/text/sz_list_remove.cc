// SzOBLIBSzListRemove: removes one item of a list.
#include <cstring>

#include "base/error.h"
#include "text/sz_list_block.h"

using namespace orbo::sdk;

extern "C" const char* SzOBLIBSzListRemove(OBLIBSzList* pList, int index) {
    return Guarded<const char*>(nullptr, [&]() -> const char* {
        if (pList == nullptr || index < 0 || index >= pList->nItem) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return nullptr;
        }
        // Only the item's slot is given back; its string stays in place (and readable) until the
        // list grows or is cleared.
        const char* s = ListItem(pList, index);
        std::memmove(&pList->items[index], &pList->items[index + 1],
                     static_cast<size_t>(pList->nItem - index - 1) * kListItemSize);
        pList->nItem -= 1;
        pList->cbFree += static_cast<int32_t>(kListItemSize);
        return s;
    });
}
