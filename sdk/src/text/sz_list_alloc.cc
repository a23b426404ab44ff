// PslOBLIBSzListAlloc: allocates an empty string list.
#include "base/error.h"
#include "text/sz_list_block.h"

using namespace orbo::sdk;

extern "C" OBLIBSzList* PslOBLIBSzListAlloc(int cbSize) {
    return Guarded<OBLIBSzList*>(nullptr, [&]() -> OBLIBSzList* {
        // Blocks are limited to 1 GiB so that every offset and size fits its 32-bit field.
        if (cbSize > (1 << 30)) {
            OBLIB_SET_ERROR(ERR_OUT_OF_MEMORY);
            return nullptr;
        }
        const uint32_t size =
            cbSize < OBLIB_SZ_MIN_ALLOC ? OBLIB_SZ_MIN_ALLOC : static_cast<uint32_t>(cbSize);
        OBLIBSzList* l = ListNew(size);
        if (l == nullptr) OBLIB_SET_ERROR(ERR_OUT_OF_MEMORY);
        return l;
    });
}
