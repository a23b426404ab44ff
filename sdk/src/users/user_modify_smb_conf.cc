// ORBOUserModifySmbConf: carries account renames into the shares' user lists.
#include "base/error.h"
#include "files/lock_table.h"
#include "groups/group_db.h"
#include "oblib_file.h"
#include "orbo_user.h"

using namespace orbo::sdk;

// Under the exclusive SMB lock, RenameInShareLists passes each share list to
// ORBOUserModifyListConfig with the rename map. The byte size it reports is discarded.
extern "C" int ORBOUserModifySmbConf(const OBLIBSzHash* pRename) {
    return Guarded(-1, [&] {
        if (pRename == nullptr) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        return WithLocks(OBLIB_LOCK_SMB, OBLIB_LOCK_EX, [&] {
            const int rc = RenameInShareLists([&](const char* list, char** out) {
                int size = 0;
                return ORBOUserModifyListConfig(list, out, &size, pRename);
            });
            // A failure hands the last error code to WithLocks in place of the -1.
            return rc == 0 ? 0 : OBLIBLastErrorGet();
        });
    });
}
