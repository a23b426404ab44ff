// ORBOUserDBCheckAndRebuild: makes an open user database current.
#include <db_185.h>
#include <sys/stat.h>
#include <cerrno>
#include <cstring>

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

constexpr off_t kSmallestCache = 8192;

enum class State { kCurrent, kRebuild, kReopen, kFailed };

State CheckCaches(ORBOUSERDB* db) {
    for (const UserStore& s : kUserStores) {
        const std::string path = UserStorePath(ORBO_USER_DB_BASE, s);
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0) {
            Logf(kLogWarning, "%s:%d stat(%s) failed, so rebuild db. (errno=%s)", __FILE_NAME__,
                 __LINE__, path.c_str(), std::strerror(errno));
            return State::kRebuild;
        }
        if (!CacheFileTrusted(path, &st)) {
            Logf(kLogWarning, "%s:%d %s is not a cache file of this system, so rebuild db.",
                 __FILE_NAME__, __LINE__, path.c_str());
            return State::kRebuild;
        }
        if (st.st_size < kSmallestCache) {
            Logf(kLogWarning, "%s:%d st_size(%s)=%llu, so rebuild db.", __FILE_NAME__, __LINE__,
                 path.c_str(), static_cast<unsigned long long>(st.st_size));
            return State::kRebuild;
        }
        const int deprecated = ORBOBDbDeprecatedGet(db->*s.field);
        // A cache without its bookkeeping is damaged: it is rebuilt, not trusted.
        if (deprecated < 0) {
            return OBLIBLastErrorGet() == ERR_KEY_NOT_FOUND ? State::kRebuild : State::kFailed;
        }
        if (deprecated == 1 || !SameCacheFile(db->*s.field, st)) return State::kReopen;
    }
    for (const UserTextFile& f : kUserTextFiles) {
        struct stat st {};
        if (stat(RealPath(f.path).c_str(), &st) != 0) {
            OBLIB_SET_ERROR(StatFailureCode(errno));
            return State::kFailed;
        }
        const int need = ORBOBDbIsNeedToRebuild(db->*f.store, st.st_mtime);
        if (need < 0) {
            return OBLIBLastErrorGet() == ERR_KEY_NOT_FOUND ? State::kRebuild : State::kFailed;
        }
        if (need == 1) return State::kRebuild;
    }
    return State::kCurrent;
}

}  // namespace

extern "C" int ORBOUserDBCheckAndRebuild(ORBOUSERDB** ppDb) {
    return Guarded(-1, [&] {
        if (ppDb == nullptr || *ppDb == nullptr) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        const State state = CheckCaches(*ppDb);
        if (state == State::kFailed) return -1;
        if (state == State::kCurrent) return 0;
        if (state == State::kRebuild) {
            if (ORBOUserDBRebuild() != 0) {
                Logf(kLogErr, "%s:%d ORBOUserDBRebuild failed, orboerr=0x%04X", __FILE_NAME__,
                     __LINE__, OBLIBLastErrorGet());
                return -1;
            }
            // This handle still reaches the replaced files: mark them for every other holder.
            for (const UserStore& s : kUserStores) ORBOBDbDeprecatedSet((*ppDb)->*s.field, 1);
        }
        if (ORBOUserDBOpenFile(ppDb, ORBO_USER_DB_BASE) < 0) {
            Logf(kLogErr, "%s:%d ORBOUserDBOpenFile() Error, OBLIBError=(0x%04X)", __FILE_NAME__,
                 __LINE__, OBLIBLastErrorGet());
            return -1;
        }
        return 1;
    });
}
