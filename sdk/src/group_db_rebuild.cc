// ORBOGroupDBRebuild: builds fresh group caches and puts them in place of the live ones.
#include <fcntl.h>
#include <sys/stat.h>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "internal/bdb_store.h"
#include "internal/cache_files.h"
#include "internal/error.h"
#include "internal/group_db.h"
#include "internal/path.h"
#include "orbo/platform.h"

using namespace orbo::sdk;
using orbo::platform::kLogErr;
using orbo::platform::Logf;

extern "C" int ORBOGroupDBRebuild(void) {
    return Guarded(-1, [&] {
        // Suffixes come from kGroupStores, so the staging directory and the replacement cover
        // exactly the stores' files.
        std::vector<std::string> suffixes;
        for (const GroupStore& s : kGroupStores) suffixes.emplace_back(s.suffix);
        StagingDir staging(ORBO_GROUP_DB_STAGING_BASE, ".db.group", suffixes);
        if (!staging.ok()) {
            OBLIB_SET_ERROR(ERR_OPEN_FAILED);
            return -1;
        }
        ORBOGROUPDB* fresh = nullptr;
        // The staging base is not the live base, so this open takes the build-in-place branch and
        // does not call back into the rebuild. The stores are closed so that their records are on
        // disk before the files are moved.
        if (ORBOGroupDBOpenFile(&fresh, staging.base().c_str()) < 0) return -1;
        if (ORBOGroupDBClose(fresh) != 0) return -1;

        const int code = ReplaceLiveCache(staging.base(), RealPath(ORBO_GROUP_DB_BASE), suffixes,
                                          kGroupStoreMode, "ORBOGroupDBOpenFile");
        if (code != 0) {
            OBLIB_SET_ERROR(code);
            return -1;
        }
        return 0;
    });
}
