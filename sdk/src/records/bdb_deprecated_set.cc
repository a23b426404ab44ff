// ORBOBDbDeprecatedSet: marks a cache file as current (0) or replaced (1).
#include "base/error.h"
#include "records/bdb_store.h"

using namespace orbo::sdk;

// Stores any int under the deprecated key with BdbSetInt, not only 0 or 1. BdbSetInt records its
// own error code; returns 0 or -1.
extern "C" int ORBOBDbDeprecatedSet(ORBOBDB* pDb, int value) {
    return Guarded(-1, [&] {
        if (pDb == nullptr) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        return BdbSetInt(pDb, ORBO_BDB_DEPRECATED_KEY, ORBO_BDB_DEPRECATED_KEY_LEN, value) == 0
                   ? 0
                   : -1;
    });
}
