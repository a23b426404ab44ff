// OBLIBSzHashEnumKey: counts the keys of a hash and lists them in slot order.
#include "base/error.h"
#include "text/sz_hash_block.h"

using namespace orbo::sdk;

extern "C" int OBLIBSzHashEnumKey(const OBLIBSzHash* pHash, OBLIBSzList** ppList) {
    return Guarded(-1, [&]() -> int {
        if (pHash == nullptr) return -1;
        if (ppList != nullptr) {
            for (int s = 0; s < pHash->nSlot; ++s) {
                if (pHash->slots[s].pKey == 0) continue;
                if (OBLIBSzListPush(ppList, HashKey(pHash, s)) < 0) return -1;
            }
        }
        return pHash->nItem;
    });
}
