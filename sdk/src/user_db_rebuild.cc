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

        const int code = ReplaceLiveCache(staging.base(), RealPath(ORBO_USER_DB_BASE), suffixes,
                                          kUserStores[0].mode, "ORBOUserDBOpenFile");
        if (code != 0) {
            OBLIB_SET_ERROR(code);
            return -1;
        }
        return 0;
    });
}
