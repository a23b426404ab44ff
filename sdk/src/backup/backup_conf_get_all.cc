// ORBOBackupConfGetAll: every backup set of one kind.
#include "backup/internal/backup_conf.h"
#include "base/error.h"
#include "orbo_backup.h"

using namespace orbo::sdk;

extern "C" int ORBOBackupConfGetAll(void** ppList, int type) {
    return Guarded(-1, [&]() -> int {
        const BkpKind* kind = BkpKindOf(type);
        if (ppList == nullptr || kind == nullptr) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        // Returns the number of sets, or 0 with a null list when the file is missing or holds no
        // valid set, or -1 with the error recorded.
        return BkpConfGetAll(*kind, ppList);
    });
}
