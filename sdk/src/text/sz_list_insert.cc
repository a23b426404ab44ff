// OBLIBSzListInsert: inserts a string into a list (at its sorted place in a sorted list).
#include <cstring>
#include <string>

#include "base/error.h"
#include "text/sz_list_block.h"

using namespace orbo::sdk;

extern "C" int OBLIBSzListInsert(OBLIBSzList** ppList, int index, const char* sz) {
    return Guarded(-1, [&]() -> int {
        if (ppList == nullptr || *ppList == nullptr || sz == nullptr || index < 0 ||
            !ListSortModeKnown((*ppList)->sortMode)) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        OBLIBSzList* l = *ppList;
        // A string of this very list would be freed with the old block if the list grows.
        std::string copy;
        std::string_view s(sz);
        if (ListContains(l, sz)) {
            copy.assign(sz);
            s = copy;
        }

        int at = index;
        if (l->sortMode != OBLIB_SZLIST_UNSORTED) {
            bool found = false;
            int code = 0;
            at = ListBisect(l, s, &found, &code);
            if (code != 0) {
                // A name that cannot be compared would leave the list out of order.
                OBLIB_SET_ERROR(code);
                return -1;
            }
        }

        const uint64_t fillers = at > l->nItem ? static_cast<uint64_t>(at - l->nItem) : 0;
        const uint64_t needed = s.size() + 1 + kListItemSize * (1 + fillers);
        if (int code = ListReserve(ppList, needed); code != 0) {
            OBLIB_SET_ERROR(code);
            return -1;
        }
        l = *ppList;
        const uint32_t off = ListStoreString(l, s);
        if (at < l->nItem) {
            std::memmove(&l->items[at + 1], &l->items[at],
                         static_cast<size_t>(l->nItem - at) * kListItemSize);
            l->items[at] = off;
            l->nItem += 1;
            l->cbFree -= static_cast<int32_t>(kListItemSize);
        } else {
            for (int i = l->nItem; i < at; ++i) l->items[i] = l->pEmpty;
            l->items[at] = off;
            l->cbFree -= static_cast<int32_t>(kListItemSize * (fillers + 1));
            l->nItem = at + 1;
        }
        return at;
    });
}
