// ORBOUserDBRebuild: builds fresh user caches and puts them in place of the live ones.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "internal/bdb_store.h"
#include "internal/cache_files.h"
#include "internal/error.h"
#include "internal/path.h"
#include "internal/user_db.h"
#include "orbo/platform.h"

using namespace orbo::sdk;
using orbo::platform::kLogErr;
using orbo::platform::Logf;

extern "C" int ORBOUserDBRebuild(void) {
    return Guarded(-1, [&] {
        std::vector<std::string> suffixes;
        for (const UserStore& s : kUserStores) suffixes.emplace_back(s.suffix);
        StagingDir staging(ORBO_USER_DB_STAGING_BASE, ".db.user", suffixes);
        ORBOUSERDB* fresh = nullptr;
        if (!staging.ok()) {
            OBLIB_SET_ERROR(ERR_OPEN_FAILED);
            return -1;
        }
        // A build that fails keeps its own code (a malformed line: 0x4000).
        if (ORBOUserDBOpenFile(&fresh, staging.base().c_str()) < 0) return -1;
        // Writes reach the files when they close.
        if (ORBOUserDBClose(fresh) != 0) return -1;

        // The live name store, to tell its other holders that it was replaced.
        ORBOBDB* old_name = nullptr;
        const std::string live_name = UserStorePath(ORBO_USER_DB_BASE, kUserStores[0]);
        struct stat st {};
        if (CacheFileTrusted(live_name, &st) &&
            BdbOpenStore(live_name.c_str(), O_RDWR, false, kUserStores[0].mode, &old_name) != 0) {
            Logf(kLogErr, "%s:%d ORBOUserDBOpenFile(&pUserDbOld) Error, OBLIBError=(0x%04X)",
                 __FILE_NAME__, __LINE__, OBLIBLastErrorGet());
            old_name = nullptr;  // a damaged cache: nobody can be reading it
        }
        int code = 0;
        for (const UserStore& s : kUserStores) {
            const std::string from = UserStorePath(staging.base(), s);
            const std::string to = UserStorePath(ORBO_USER_DB_BASE, s);
            if (rename(from.c_str(), to.c_str()) != 0) {
                const int err = errno;
                Logf(kLogErr, "%s:%d rename(%s, %s) = (%d)/%m", __FILE_NAME__, __LINE__,
                     from.c_str(), to.c_str(), err);
                code = err == EACCES ? ERR_ACCESS_DENIED : ERR_RENAME_FAILED;
                break;
            }
        }
        if (old_name != nullptr) {
            if (code == 0) ORBOBDbDeprecatedSet(old_name, 1);
            ORBOBDbClose(old_name);
        }
        if (code != 0) {
            OBLIB_SET_ERROR(code);
            return -1;
        }
        return 0;
    });
}
