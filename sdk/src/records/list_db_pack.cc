// ORBOListDBPack: the packed form of a string list, for storing as one record value.
#include <cstdlib>
#include <cstring>

#include "base/error.h"
#include "orbo_bdb.h"
#include "text/sz_list_block.h"

using namespace orbo::sdk;

// The list block already keeps its two string positions and every item as a byte offset from
// the start of the block, so its packed form is the block itself, with the header words and
// item offsets in little-endian order.
extern "C" void* ORBOListDBPack(const OBLIBSzList* pList, int cbSize) {
    return Guarded(static_cast<void*>(nullptr), [&]() -> void* {
        if (pList == nullptr || cbSize < static_cast<int>(kListHeader) ||
            cbSize != pList->cbAlloc || pList->nItem < 0 ||
            kListHeader + uint64_t{kListItemSize} * uint32_t(pList->nItem) > uint32_t(cbSize)) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return nullptr;
        }
        void* packed = std::malloc(static_cast<size_t>(cbSize));
        if (packed == nullptr) {
            OBLIB_SET_ERROR(ERR_OUT_OF_MEMORY);
            return nullptr;
        }
        std::memcpy(packed, pList, static_cast<size_t>(cbSize));
        auto* stored = static_cast<OBLIBSzList*>(packed);
        ListItemsStoredOrder(stored, static_cast<uint32_t>(pList->nItem));
        ListHeaderStoredOrder(stored);
        return packed;
    });
}
