// ORBOUserDBCheckAndRebuild: makes an open user database current.
#include <db_185.h>
#include <sys/stat.h>
#include <cerrno>
#include <cstring>
#include <vector>

#include "internal/cache_files.h"
#include "internal/error.h"
#include "internal/path.h"
#include "internal/user_db.h"
#include "orbo/platform.h"

using namespace orbo::sdk;
using orbo::platform::kLogErr;
using orbo::platform::kLogWarning;
using orbo::platform::Logf;

namespace {

// Pairs each store's path with its open handle in db, and each text file with its store, so that
// CheckCacheFiles can judge whether the caches match the files.
CacheState CheckCaches(ORBOUSERDB* db) {
    std::vector<CacheFileCheck> caches;
    for (const UserStore& s : kUserStores) {
        caches.push_back({UserStorePath(ORBO_USER_DB_BASE, s), db->*s.field});
    }
    std::vector<TextFileCheck> texts;
    for (const UserTextFile& f : kUserTextFiles) texts.push_back({f.path, db->*f.store});
    return CheckCacheFiles(caches, texts);
}

}  // namespace

// Returns 0 when the caches are current, 1 after reopening *ppDb, and -1 on failure. After a 1,
// *ppDb may point to a new handle.
extern "C" int ORBOUserDBCheckAndRebuild(ORBOUSERDB** ppDb) {
    return Guarded(-1, [&] {
        if (ppDb == nullptr || *ppDb == nullptr) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        const CacheState state = CheckCaches(*ppDb);
        if (state == CacheState::kFailed) return -1;
        if (state == CacheState::kCurrent) return 0;
        // A state that is none of failed, current or rebuild reaches the reopen below without a
        // rebuild.
        if (state == CacheState::kRebuild) {
            if (ORBOUserDBRebuild() != 0) {
                Logf(kLogErr, "%s:%d ORBOUserDBRebuild failed, orboerr=0x%04X", __FILE_NAME__,
                     __LINE__, OBLIBLastErrorGet());
                return -1;
            }
            // This handle still reaches the replaced files: mark them for every other holder.
            for (const UserStore& s : kUserStores) ORBOBDbDeprecatedSet((*ppDb)->*s.field, 1);
        }
        // ORBOUserDBOpenFile closes the old handle only once the new one is open, so on failure
        // *ppDb stays as it was.
        if (ORBOUserDBOpenFile(ppDb, ORBO_USER_DB_BASE) < 0) {
            Logf(kLogErr, "%s:%d ORBOUserDBOpenFile() Error, OBLIBError=(0x%04X)", __FILE_NAME__,
                 __LINE__, OBLIBLastErrorGet());
            return -1;
        }
        return 1;
    });
}
