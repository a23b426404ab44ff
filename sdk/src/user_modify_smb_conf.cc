// ORBOUserModifySmbConf: carries account renames into the shares' user lists.
#include "internal/error.h"
#include "internal/group_db.h"
#include "oblib_file.h"
#include "orbo_user.h"

using namespace orbo::sdk;

// Takes the exclusive share lock without waiting, rewrites each share's user list through
// ORBOUserModifyListConfig with the rename map, then releases the lock whatever the outcome.
extern "C" int ORBOUserModifySmbConf(const OBLIBSzHash* pRename) {
    return Guarded(-1, [&] {
        if (pRename == nullptr) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        if (OBLIBFileLock(OBLIB_LOCK_SMB | OBLIB_LOCK_EX | OBLIB_LOCK_NB, 5) != 0) {
            OBLIB_SET_ERROR(ERR_LOCK_FAILED);
            return -1;
        }
        int rc = RenameInShareLists([&](const char* list, char** out) {
            int size = 0;
            return ORBOUserModifyListConfig(list, out, &size, pRename);
        });
        // An unlock failure is reported only when the rewrite succeeded, so an earlier rewrite
        // error is not overwritten.
        if (OBLIBFileUnlock(OBLIB_LOCK_SMB) != 0 && rc == 0) {
            OBLIB_SET_ERROR(ERR_UNLOCK_FAILED);
            rc = -1;
        }
        return rc;
    });
}
