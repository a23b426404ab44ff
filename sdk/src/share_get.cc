// ORBOShareGet: reads one share by name.
#include "internal/error.h"
#include "oblib_file.h"
#include "orbo_share.h"

using namespace orbo::sdk;

extern "C" int ORBOShareGet(const char* szName, ORBOSHARE** ppShare) {
    return Guarded(-1, [&] {
        if (szName == nullptr || ppShare == nullptr) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        // The shared SMB lock is held across the open, the read and the close.
        if (OBLIBFileLock(OBLIB_LOCK_SMB | OBLIB_LOCK_SH | OBLIB_LOCK_NB, 5) != 0) {
            OBLIB_SET_ERROR(ERR_LOCK_FAILED);
            return -1;
        }
        ORBOBDB* db = ShareDbOpenAndCheck();
        int rc = db != nullptr ? ORBOShareDBGet(db, szName, ppShare) : -1;
        // The read's error code is saved before the close and unlock, which may set errors of
        // their own, and is restored below.
        const int code = rc != 0 ? OBLIBLastErrorGet() : 0;
        if (db != nullptr) ORBOBDbClose(db);
        // An unlock failure is reported only when the read succeeded, so a read error takes
        // precedence.
        if (OBLIBFileUnlock(OBLIB_LOCK_SMB) != 0 && rc == 0) {
            OBLIB_SET_ERROR(ERR_UNLOCK_FAILED);
            return -1;
        }
        if (rc != 0) OBLIB_SET_ERROR(code);
        return rc;
    });
}
