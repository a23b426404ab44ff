// ORBOBDbConfSyncTimeSet: stores the modification time of the text file a cache mirrors.
#include "base/error.h"
#include "records/bdb_store.h"

using namespace orbo::sdk;

extern "C" int ORBOBDbConfSyncTimeSet(ORBOBDB* pDb, time_t syncTime) {
    return Guarded(-1, [&] {
        if (pDb == nullptr) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        const int code = BdbSetInt(pDb, ORBO_BDB_SYNC_TIME_KEY, ORBO_BDB_SYNC_TIME_KEY_LEN,
                                   static_cast<int>(syncTime));
        return code == 0 ? 0 : -1;  // ORBOBDbSet recorded the code
    });
}
