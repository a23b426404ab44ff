// ORBOShareGet: reads one share by name.
#include <mutex>
#include <string>
#include <vector>

#include "accounts/cache_files.h"
#include "base/error.h"
#include "base/path.h"
#include "oblib_file.h"
#include "orbo_share.h"

using namespace orbo::sdk;

namespace {

KeptCache<ORBOBDB>& Kept() {
    static KeptCache<ORBOBDB> kept(ORBOBDbClose);
    return kept;
}

}  // namespace

extern "C" int ORBOShareGet(const char* szName, ORBOSHARE** ppShare) {
    return Guarded(-1, [&] {
        if (szName == nullptr || ppShare == nullptr) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        if (OBLIBFileLock(OBLIB_LOCK_SMB | OBLIB_LOCK_SH | OBLIB_LOCK_NB, 5) != 0) {
            OBLIB_SET_ERROR(ERR_LOCK_FAILED);
            return -1;
        }
        int rc = -1;
        int code = 0;
        {
            KeptCache<ORBOBDB>& kept = Kept();
            std::lock_guard<std::mutex> hold(kept.mutex());
            // The handle kept from an earlier lookup serves while its file is unchanged and
            // smb.conf still matches its stamp; otherwise the cache is opened and checked.
            ORBOBDB* db = kept.Reuse();
            const bool reused = db != nullptr;
            if (!reused) {
                db = ShareDbOpenAndCheck();
                if (db != nullptr) kept.Adopt(db);
            }
            rc = db != nullptr ? ORBOShareDBGet(db, szName, ppShare) : -1;
            code = rc != 0 ? OBLIBLastErrorGet() : 0;
            if (db != nullptr && !reused)
                kept.Seal({RealPath(ORBO_SHARE_DB_PATH)}, {db}, {{ORBO_SMB_CONF, db}});
        }
        if (OBLIBFileUnlock(OBLIB_LOCK_SMB) != 0 && rc == 0) {
            OBLIB_SET_ERROR(ERR_UNLOCK_FAILED);
            return -1;
        }
        if (rc != 0) OBLIB_SET_ERROR(code);
        return rc;
    });
}
