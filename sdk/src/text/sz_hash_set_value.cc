// OBLIBSzHashSetValue: adds a key with its value to a hash, or replaces the key's value.
#include <cstring>
#include <string>

#include "base/error.h"
#include "text/sz_hash_block.h"

using namespace orbo::sdk;

extern "C" int OBLIBSzHashSetValue(OBLIBSzHash** ppHash, const char* key, const char* value) {
    return Guarded(-1, [&]() -> int {
        if (ppHash == nullptr || *ppHash == nullptr || key == nullptr || value == nullptr)
            return -1;
        OBLIBSzHash* h = *ppHash;
        // Strings of this very hash would be freed with the old block if the hash is rebuilt.
        std::string key_copy;
        std::string value_copy;
        std::string_view k(key);
        std::string_view v(value);
        if (HashContains(h, key)) k = key_copy.assign(key);
        if (HashContains(h, value)) v = value_copy.assign(value);

        bool holds = false;
        int slot = HashProbeForSet(h, k, &holds);
        if (holds) {
            char* old = HashValue(h, slot);
            if (v.size() <= std::strlen(old)) {
                std::memmove(old, v.data(), v.size());
                old[v.size()] = '\0';
                return slot;
            }
        }
        const uint64_t n = holds ? v.size() + 1 : k.size() + v.size() + 2;
        bool rebuilt = false;
        if (int code = HashMakeRoom(ppHash, n, &rebuilt); code != 0) {
            OBLIB_SET_ERROR(code);
            return -1;
        }
        h = *ppHash;
        if (rebuilt) slot = HashProbeForSet(h, k, &holds);
        if (slot < 0) {  // every slot holds another key: cannot happen after the quarter rule
            OBLIB_SET_ERROR(ERR_OUT_OF_MEMORY);
            return -1;
        }
        if (!holds) {
            h->slots[slot].pKey = HashStore(h, k);
            h->nItem += 1;
        }
        h->slots[slot].pValue = HashStore(h, v);
        return slot;
    });
}
