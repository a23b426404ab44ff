// ORBOBDbDeprecatedGet: reads whether a cache file was replaced.
#include "base/error.h"
#include "records/bdb_store.h"

using namespace orbo::sdk;

// Returns the integer stored under the deprecated key, which is normally the value
// ORBOBDbDeprecatedSet wrote. Otherwise returns -1 with ERR_BAD_PARAMETERS or BdbGetInt's code
// recorded.
extern "C" int ORBOBDbDeprecatedGet(ORBOBDB* pDb) {
    return Guarded(-1, [&] {
        if (pDb == nullptr || pDb->db == nullptr) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        int value = 0;
        const int code =
            BdbGetInt(pDb, ORBO_BDB_DEPRECATED_KEY, ORBO_BDB_DEPRECATED_KEY_LEN, &value);
        if (code != 0) {
            OBLIB_SET_ERROR(code);
            return -1;
        }
        return value;
    });
}
