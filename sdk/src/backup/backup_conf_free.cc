// ORBOBackupConfFree: frees a list of backup sets of one kind.
#include "backup/internal/backup_conf.h"
#include "base/error.h"
#include "orbo/platform.h"
#include "orbo_backup.h"

using namespace orbo::sdk;
using orbo::platform::kLogErr;
using orbo::platform::Logf;

// The type is checked only to reject a bad value; both kinds free their lists the same way,
// through BkpConfFree. A null list is accepted and does nothing.
extern "C" int ORBOBackupConfFree(void* pList, int type) {
    return Guarded(-1, [&]() -> int {
        if (BkpKindOf(type) == nullptr) {
            Logf(kLogErr, "%s:%d Failed to free backup conf struct due to bad backup type [%d]!",
                 __FILE_NAME__, __LINE__, type);
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        BkpConfFree(static_cast<void**>(pList));
        return 0;
    });
}
