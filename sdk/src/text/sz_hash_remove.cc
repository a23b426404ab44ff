// OBLIBSzHashRemove: removes a key from a hash.
#include "base/error.h"
#include "text/sz_hash_block.h"

using namespace orbo::sdk;

extern "C" const char* OBLIBSzHashRemove(OBLIBSzHash* pHash, const char* key) {
    return Guarded<const char*>(nullptr, [&]() -> const char* {
        if (pHash == nullptr || key == nullptr) return nullptr;
        const int slot = HashFind(pHash, key);
        if (slot < 0) return nullptr;
        // The value offset stays: it marks the slot as removed, so probes go on past it.
        pHash->slots[slot].pKey = 0;
        pHash->nItem -= 1;
        return HashValue(pHash, slot);
    });
}
