// ORBOBDbConfSyncTimeGet: reads the stored modification time of the mirrored text file.
#include "base/error.h"
#include "records/bdb_store.h"

using namespace orbo::sdk;

// Reads the integer stored under the sync-time key into *pSyncTime with BdbGetInt. Returns 0, or
// -1 with ERR_BAD_PARAMETERS or BdbGetInt's code recorded. ORBOBDbConfSyncTimeSet stores that
// value cast to int.
extern "C" int ORBOBDbConfSyncTimeGet(ORBOBDB* pDb, int* pSyncTime) {
    return Guarded(-1, [&] {
        if (pDb == nullptr || pDb->db == nullptr || pSyncTime == nullptr) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        const int code =
            BdbGetInt(pDb, ORBO_BDB_SYNC_TIME_KEY, ORBO_BDB_SYNC_TIME_KEY_LEN, pSyncTime);
        if (code != 0) {
            OBLIB_SET_ERROR(code);
            return -1;
        }
        return 0;
    });
}
