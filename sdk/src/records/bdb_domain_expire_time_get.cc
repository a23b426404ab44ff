// ORBOBDbDomainExpireTimeGet: reads when a cache's domain list was copied in.
#include "base/error.h"
#include "records/bdb_store.h"

using namespace orbo::sdk;

// Reads the integer stored under the expire-time key into *pExpireTime with BdbGetInt. Returns 0,
// or -1 with ERR_BAD_PARAMETERS for a null handle, database or output, or with BdbGetInt's code.
extern "C" int ORBOBDbDomainExpireTimeGet(ORBOBDB* pDb, int* pExpireTime) {
    return Guarded(-1, [&] {
        if (pDb == nullptr || pDb->db == nullptr || pExpireTime == nullptr) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        const int code =
            BdbGetInt(pDb, ORBO_BDB_EXPIRE_TIME_KEY, ORBO_BDB_EXPIRE_TIME_KEY_LEN, pExpireTime);
        if (code != 0) {
            OBLIB_SET_ERROR(code);
            return -1;
        }
        return 0;
    });
}
