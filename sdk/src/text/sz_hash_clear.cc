// OBLIBSzHashClear: removes every key of a hash and reclaims its string area.
#include "base/error.h"
#include "text/sz_hash_block.h"

using namespace orbo::sdk;

extern "C" int OBLIBSzHashClear(OBLIBSzHash* pHash) {
    return Guarded(-1, [&]() -> int {
        if (pHash == nullptr) return -1;
        // Only the key offsets are cleared: the slots that were in use stay marked as removed, so
        // the slots later keys take (and the order of written sections) are as after removing
        // every key one by one.
        for (int s = 0; s < pHash->nSlot; ++s) pHash->slots[s].pKey = 0;
        pHash->pNext = HashDataStart(pHash->nSlot);
        pHash->nItem = 0;
        pHash->cbFree = pHash->cbData;
        return 0;
    });
}
