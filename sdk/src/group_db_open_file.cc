// ORBOGroupDBOpenFile: opens (creating and building when needed) the group database's stores.
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "internal/cache_files.h"
#include "internal/error.h"
#include "internal/group_db.h"
#include "internal/path.h"
#include "orbo/platform.h"

using namespace orbo::sdk;
using orbo::platform::kLogErr;
using orbo::platform::Logf;

namespace {

// Opens each store of kGroupStores under base into its member of db, in table order, and stops at
// the first failure after logging its path. Stores opened before that failure stay open, so the
// caller must close them. `created` is passed to OpenCacheStore for every store.
int OpenAll(const char* base, ORBOGROUPDB* db, bool* created) {
    for (const GroupStore& s : kGroupStores) {
        const std::string path = GroupStorePath(base, s);
        const int code = OpenCacheStore(path, s.duplicates, kGroupStoreMode, &(db->*s.field),
                                        created);
        if (code != 0) {
            Logf(kLogErr, "%s:%d ORBOBDbOpen [%s] failed. orboerr=0x%04X", __FILE_NAME__, __LINE__,
                 path.c_str(), code);
            return code;
        }
    }
    return 0;
}

// Closes each non-null store and nulls its member, so a later CloseAll or ORBOGroupDBClose does
// not close the same store twice.
void CloseAll(ORBOGROUPDB* db) {
    for (const GroupStore& s : kGroupStores) {
        if (db->*s.field != nullptr) ORBOBDbClose(db->*s.field);
        db->*s.field = nullptr;
    }
}

// Fills freshly made stores under a private base and closes them, so the records reach the
// files.
int BuildInPlace(const char* base, ORBOGROUPDB* db) {
    // The stores are closed before their files are unlinked. Any unlink failure other than ENOENT
    // aborts, so the open below starts from fresh files.
    CloseAll(db);
    for (const GroupStore& s : kGroupStores) {
        const std::string path = GroupStorePath(base, s);
        if (unlink(path.c_str()) != 0 && errno != ENOENT) return ERR_OPEN_FAILED;
    }
    bool created = false;
    int code = OpenAll(base, db, &created);
    // ORBOGroupDBBuild returns -1 on failure, so its code is read from the last error.
    if (code == 0 && ORBOGroupDBBuild(db) != 0) code = OBLIBLastErrorGet();
    CloseAll(db);
    return code;
}

}  // namespace

extern "C" int ORBOGroupDBOpenFile(ORBOGROUPDB** ppDb, const char* szBase) {
    return Guarded(-1, [&] {
        if (ppDb == nullptr || szBase == nullptr) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        auto* db = static_cast<ORBOGROUPDB*>(std::calloc(1, sizeof(ORBOGROUPDB)));
        if (db == nullptr) {
            OBLIB_SET_ERROR(ERR_OUT_OF_MEMORY);
            return -1;
        }
        // Resolved paths are compared, so any spelling of the live base counts as live. Live
        // caches are replaced through ORBOGroupDBRebuild, while any other base is built in place.
        const bool live = RealPath(szBase) == RealPath(ORBO_GROUP_DB_BASE);
        bool created = false;
        int code = 0;
        if (live) {
            // Missing or foreign live caches are replaced whole before anything opens them.
            for (const GroupStore& s : kGroupStores) {
                struct stat st {};
                if (!CacheFileTrusted(GroupStorePath(szBase, s), &st)) created = true;
            }
            if (created) code = ORBOGroupDBRebuild() == 0 ? 0 : OBLIBLastErrorGet();
        }
        if (code == 0) code = OpenAll(szBase, db, &created);
        // When any store was created, its records are built: live stores are closed and replaced
        // by a rebuild, private ones are filled in place, and then all of them are reopened.
        // `again` is discarded, so the result still reports the first creation.
        if (code == 0 && created) {
            if (live) {
                CloseAll(db);
                code = ORBOGroupDBRebuild() == 0 ? 0 : OBLIBLastErrorGet();
            } else {
                code = BuildInPlace(szBase, db);
            }
            bool again = false;
            if (code == 0) code = OpenAll(szBase, db, &again);
        }
        if (code != 0) {
            ORBOGroupDBClose(db);
            OBLIB_SET_ERROR(code);
            return -1;
        }
        // The old handle in *ppDb is closed only after the new one is fully open. The result is 1
        // when stores had to be created and 0 otherwise.
        ORBOGroupDBClose(*ppDb);
        *ppDb = db;
        return created ? 1 : 0;
    });
}
