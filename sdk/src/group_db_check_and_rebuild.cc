// ORBOGroupDBCheckAndRebuild: makes an open group database current.
#include <sys/stat.h>
#include <cerrno>
#include <cstring>
#include <vector>

#include "internal/cache_files.h"
#include "internal/error.h"
#include "internal/group_db.h"
#include "internal/path.h"
#include "orbo/platform.h"

using namespace orbo::sdk;
using orbo::platform::kLogErr;
using orbo::platform::kLogWarning;
using orbo::platform::Logf;

namespace {

// One check per group store (its path under ORBO_GROUP_DB_BASE and the open store from the
// handle), plus the group and description files, each paired with the name or description store.
CacheState CheckCaches(ORBOGROUPDB* db) {
    std::vector<CacheFileCheck> caches;
    for (const GroupStore& s : kGroupStores) {
        caches.push_back({GroupStorePath(ORBO_GROUP_DB_BASE, s), db->*s.field});
    }
    return CheckCacheFiles(caches, {{kGroupFile, db->pGRPName}, {kGroupDescFile, db->pGRPDesc}});
}

}  // namespace

extern "C" int ORBOGroupDBCheckAndRebuild(ORBOGROUPDB** ppDb) {
    return Guarded(-1, [&] {
        if (ppDb == nullptr || *ppDb == nullptr) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        // kCurrent returns 0 with the handle untouched; kRebuild rebuilds and then reopens; any
        // other state only reopens. Returns 1 whenever the handle was reopened.
        const CacheState state = CheckCaches(*ppDb);
        if (state == CacheState::kFailed) return -1;
        if (state == CacheState::kCurrent) return 0;
        if (state == CacheState::kRebuild) {
            if (ORBOGroupDBRebuild() != 0) {
                Logf(kLogErr, "%s:%d ORBOGroupDBRebuild failed, orboerr=0x%04X", __FILE_NAME__,
                     __LINE__, OBLIBLastErrorGet());
                return -1;
            }
            // After a rebuild, each store still open in the old handle is flagged as deprecated
            // before the handle is reopened.
            for (const GroupStore& s : kGroupStores) ORBOBDbDeprecatedSet((*ppDb)->*s.field, 1);
        }
        // The caller's handle pointer is passed by address, so the caller must use *ppDb as it
        // stands after this call.
        if (ORBOGroupDBOpenFile(ppDb, ORBO_GROUP_DB_BASE) < 0) {
            Logf(kLogErr, "%s:%d ORBOGroupDBOpenFile() Error, OBLIBError=(0x%04X)", __FILE_NAME__,
                 __LINE__, OBLIBLastErrorGet());
            return -1;
        }
        return 1;
    });
}
