// OBLIBSzListSet: replaces the string of one item (and keeps a sorted list sorted).
#include <cstring>
#include <string>
#include <vector>

#include "base/error.h"
#include "text/sz_list_block.h"

using namespace orbo::sdk;

extern "C" int OBLIBSzListSet(OBLIBSzList** ppList, int index, const char* sz) {
    return Guarded(-1, [&]() -> int {
        if (ppList == nullptr || *ppList == nullptr || sz == nullptr || index < 0 ||
            index >= (*ppList)->nItem || !ListSortModeKnown((*ppList)->sortMode)) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        OBLIBSzList* l = *ppList;
        std::string copy;
        std::string_view s(sz);
        std::vector<int> order;
        std::vector<uint32_t> items;
        if (ListContains(l, sz)) {
            copy.assign(sz);
            s = copy;
        }
        // The new order, and room to apply it, are made before anything changes, so a failure
        // leaves the list as it was.
        if (l->sortMode != OBLIB_SZLIST_UNSORTED) {
            if (int code = ListSortedOrder(l, index, s, &order); code != 0) {
                OBLIB_SET_ERROR(code);
                return -1;
            }
            items.reserve(static_cast<size_t>(l->nItem));
        }

        char* old = ListBase(l) + l->items[index];
        if (s.size() <= std::strlen(old)) {
            std::memmove(old, s.data(), s.size());
            old[s.size()] = '\0';
        } else {
            if (int code = ListReserve(ppList, s.size() + 1); code != 0) {
                OBLIB_SET_ERROR(code);
                return -1;
            }
            l = *ppList;
            l->items[index] = ListStoreString(l, s);
        }
        if (l->sortMode == OBLIB_SZLIST_UNSORTED) return index;

        items.assign(l->items, l->items + l->nItem);  // within the room reserved above
        for (size_t k = 0; k < order.size(); ++k)
            l->items[k] = items[static_cast<size_t>(order[k])];
        bool found = false;
        int code = 0;
        int at = ListBisect(l, s, &found, &code);
        if (code != 0) {
            OBLIB_SET_ERROR(code);
            return -1;
        }
        return found ? at : -1;
    });
}
