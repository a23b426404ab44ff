// ORBOListDBUnpack: a string list from its packed form.
#include <cstdlib>
#include <cstring>

#include "base/error.h"
#include "orbo_bdb.h"
#include "text/sz_list_block.h"

using namespace orbo::sdk;

namespace {

// A stored value comes from a file: every position must lie inside the block before the list
// operations follow it.
bool WellFormed(const OBLIBSzList* l, uint32_t size) {
    if (static_cast<uint32_t>(l->cbAlloc) != size || l->nItem < 0 || l->cbFree < 0) return false;
    if (!ListSortModeKnown(l->sortMode)) return false;
    const uint64_t items_end = kListHeader + uint64_t{kListItemSize} * uint32_t(l->nItem);
    if (items_end > l->pStrTop || l->pStrTop > size - 1) return false;
    if (uint64_t{static_cast<uint32_t>(l->cbFree)} != l->pStrTop - items_end) return false;
    if (l->pEmpty != size - 1 || ListBase(l)[size - 1] != '\0') return false;
    for (int i = 0; i < l->nItem; ++i) {
        const uint32_t at = l->items[i];
        if (at != l->pEmpty && (at < l->pStrTop || at >= size - 1)) return false;
    }
    return true;
}

}  // namespace

extern "C" OBLIBSzList* ORBOListDBUnpack(const void* pPacked, int cbSize) {
    return Guarded(static_cast<OBLIBSzList*>(nullptr), [&]() -> OBLIBSzList* {
        if (pPacked == nullptr || cbSize <= static_cast<int>(kListHeader)) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return nullptr;
        }
        auto* l = static_cast<OBLIBSzList*>(std::malloc(static_cast<size_t>(cbSize)));
        if (l == nullptr) {
            OBLIB_SET_ERROR(ERR_OUT_OF_MEMORY);
            return nullptr;
        }
        std::memcpy(l, pPacked, static_cast<size_t>(cbSize));
        // The stored words are little-endian; the item offsets are turned only once the item
        // array is known to fit the block.
        ListHeaderStoredOrder(l);
        const bool items_fit =
            l->nItem >= 0 &&
            kListHeader + uint64_t{kListItemSize} * uint32_t(l->nItem) <= uint32_t(cbSize);
        if (items_fit) ListItemsStoredOrder(l, static_cast<uint32_t>(l->nItem));
        if (!items_fit || !WellFormed(l, static_cast<uint32_t>(cbSize))) {
            std::free(l);
            OBLIB_SET_ERROR(ERR_BAD_RECORD);
            return nullptr;
        }
        return l;
    });
}
