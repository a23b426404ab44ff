// ORBOBDbSet: stores a value under a key.
#include <db_185.h>
#include <cerrno>

#include "base/error.h"
#include "records/bdb_store.h"

using namespace orbo::sdk;

extern "C" int ORBOBDbSet(ORBOBDB* pDb, const void* pKey, int cbKey, const void* pValue,
                          int cbValue) {
    return Guarded(-1, [&] {
        // cbKey must be positive, which also makes the read of the key's first byte below valid.
        if (pDb == nullptr || pDb->db == nullptr || pKey == nullptr || cbKey <= 0 ||
            pValue == nullptr || cbValue <= 0) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        DBT key{const_cast<void*>(pKey), static_cast<size_t>(cbKey)};
        DBT value{const_cast<void*>(pValue), static_cast<size_t>(cbValue)};
        // Bookkeeping records exist once, even in a file that keeps duplicate keys.
        if (static_cast<const char*>(pKey)[0] == '#') {
            // A key starting with '#' has its existing records deleted before the put, so it never
            // gains a second copy in a file opened with duplicates. RET_SPECIAL (no such key) is
            // not a failure.
            const int rc = pDb->db->del(pDb->db, &key, 0);
            if (rc != RET_SUCCESS && rc != RET_SPECIAL) {
                OBLIB_SET_ERROR(BdbFailure(BdbOp::kDel, errno, __FILE_NAME__, __LINE__));
                return -1;
            }
        }
        // The put comes after any deletion, so for a '#' key the new value is the only record left
        // under that key.
        if (pDb->db->put(pDb->db, &key, &value, 0) != RET_SUCCESS) {
            OBLIB_SET_ERROR(BdbFailure(BdbOp::kPut, errno, __FILE_NAME__, __LINE__));
            return -1;
        }
        return 0;
    });
}
