// OBLIBSzHashAlloc: allocates an empty string hash.
#include "base/error.h"
#include "text/sz_hash_block.h"

using namespace orbo::sdk;

extern "C" OBLIBSzHash* OBLIBSzHashAlloc(int cbSize) {
    return Guarded<OBLIBSzHash*>(nullptr, [&]() -> OBLIBSzHash* {
        // Smaller requests are raised to OBLIB_SZ_MIN_ALLOC; the size sets the string area only,
        // while the slot count always starts at kHashInitialSlots.
        const int32_t size = cbSize < OBLIB_SZ_MIN_ALLOC ? OBLIB_SZ_MIN_ALLOC : cbSize;
        OBLIBSzHash* h = HashNew(kHashInitialSlots, size);
        if (h == nullptr) OBLIB_SET_ERROR(ERR_OUT_OF_MEMORY);
        return h;
    });
}
