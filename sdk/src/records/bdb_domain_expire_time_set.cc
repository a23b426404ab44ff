// ORBOBDbDomainExpireTimeSet: stamps a cache's domain list with the current time.
#include <ctime>

#include "base/error.h"
#include "records/bdb_store.h"

using namespace orbo::sdk;

extern "C" int ORBOBDbDomainExpireTimeSet(ORBOBDB* pDb) {
    return Guarded(-1, [&] {
        if (pDb == nullptr) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        // BdbSetInt stores the current time, truncated to int, as a 4-byte marker under the expire
        // key. ORBOBDbSet has already recorded the error code, so a failure only has to become -1
        // here.
        return BdbSetInt(pDb, ORBO_BDB_EXPIRE_TIME_KEY, ORBO_BDB_EXPIRE_TIME_KEY_LEN,
                         static_cast<int>(std::time(nullptr))) == 0
                   ? 0
                   : -1;
    });
}
