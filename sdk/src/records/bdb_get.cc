// ORBOBDbGet: copies the value stored under a key.
#include <db_185.h>
#include <cerrno>

#include "base/error.h"
#include "records/bdb_store.h"

using namespace orbo::sdk;

extern "C" int ORBOBDbGet(ORBOBDB* pDb, const void* pKey, int cbKey, char** ppValue,
                          int* pcbValue) {
    return Guarded(-1, [&] {
        if (pDb == nullptr || pDb->db == nullptr || pKey == nullptr || cbKey <= 0 ||
            ppValue == nullptr || pcbValue == nullptr) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        DBT key{const_cast<void*>(pKey), static_cast<size_t>(cbKey)};
        DBT value{};
        // RET_SPECIAL from get means the key is absent, and it is reported as ERR_KEY_NOT_FOUND
        // rather than as a read failure. Any other non-success is mapped from errno through
        // BdbFailure, which also logs it.
        const int rc = pDb->db->get(pDb->db, &key, &value, 0);
        if (rc == RET_SPECIAL) {
            OBLIB_SET_ERROR(ERR_KEY_NOT_FOUND);
            return -1;
        }
        if (rc != RET_SUCCESS) {
            OBLIB_SET_ERROR(BdbFailure(BdbOp::kGet, errno, __FILE_NAME__, __LINE__));
            return -1;
        }
        // The stored bytes go into the caller's buffer, which is enlarged when needed. *pcbValue
        // then holds the value's length, so the same buffer can be passed back on the next call.
        const int code = BdbCopyOut(value.data, value.size, ppValue, pcbValue);
        if (code != 0) {
            OBLIB_SET_ERROR(code);
            return -1;
        }
        return 0;
    });
}
