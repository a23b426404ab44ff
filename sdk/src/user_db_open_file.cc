// ORBOUserDBOpenFile: opens (creating and building when needed) the user database's stores.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "internal/cache_files.h"
#include "internal/error.h"
#include "internal/path.h"
#include "internal/user_db.h"
#include "orbo/platform.h"

using namespace orbo::sdk;
using orbo::platform::kLogErr;
using orbo::platform::Logf;

namespace {

constexpr size_t kPathMax = 4096;

// Opens all five stores; *created tells whether one had to be made.
int OpenAll(const char* base, ORBOUSERDB* db, bool* created) {
    for (const UserStore& s : kUserStores) {
        const std::string path = UserStorePath(base, s);
        int code = path.size() < kPathMax ? 0 : ERR_BAD_PARAMETERS;
        if (code == 0) code = OpenCacheStore(path, s.duplicates, s.mode, &(db->*s.field), created);
        if (code != 0) {
            Logf(kLogErr, "%s:%d ORBOBDbOpen [%s] failed. orboerr=0x%04X", __FILE_NAME__, __LINE__,
                 path.c_str(), code);
            return code;
        }
    }
    return 0;
}

void CloseAll(ORBOUSERDB* db) {
    for (const UserStore& s : kUserStores) {
        if (db->*s.field != nullptr) ORBOBDbClose(db->*s.field);
        db->*s.field = nullptr;
    }
}

// Fills freshly made stores under a private base (all five made afresh, so no old record
// outlives the build) and closes them, so that the records reach the files.
int BuildInPlace(const char* base, ORBOUSERDB* db) {
    CloseAll(db);
    for (const UserStore& s : kUserStores) {
        const std::string path = UserStorePath(base, s);
        if (unlink(path.c_str()) != 0 && errno != ENOENT) return ERR_OPEN_FAILED;
    }
    bool created = false;
    int code = OpenAll(base, db, &created);
    if (code == 0 && ORBOUserDBBuild(db) != 0) code = OBLIBLastErrorGet();
    CloseAll(db);
    return code;
}

}  // namespace

extern "C" int ORBOUserDBOpenFile(ORBOUSERDB** ppDb, const char* szBase) {
    return Guarded(-1, [&] {
        if (ppDb == nullptr || szBase == nullptr) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        auto* db = static_cast<ORBOUSERDB*>(std::calloc(1, sizeof(ORBOUSERDB)));
        if (db == nullptr) {
            OBLIB_SET_ERROR(ERR_OUT_OF_MEMORY);
            return -1;
        }
        const bool live = RealPath(szBase) == RealPath(ORBO_USER_DB_BASE);
        bool created = false;
        int code = 0;
        if (live) {
            // Missing or foreign live caches are replaced whole before anything opens them.
            for (const UserStore& s : kUserStores) {
                struct stat st {};
                if (!CacheFileTrusted(UserStorePath(szBase, s), &st)) created = true;
            }
            if (created) code = ORBOUserDBRebuild() == 0 ? 0 : OBLIBLastErrorGet();
        }
        if (code == 0) code = OpenAll(szBase, db, &created);
        if (code == 0 && created) {
            // The live caches are only ever replaced whole: another process that opens them
            // meanwhile never sees a half-built file. Any other base is private to its builder.
            if (live) {
                CloseAll(db);
                code = ORBOUserDBRebuild() == 0 ? 0 : OBLIBLastErrorGet();
            } else {
                code = BuildInPlace(szBase, db);
            }
            bool again = false;
            if (code == 0) code = OpenAll(szBase, db, &again);
        }
        if (code != 0) {
            ORBOUserDBClose(db);
            OBLIB_SET_ERROR(code);
            return -1;
        }
        ORBOUserDBClose(*ppDb);
        *ppDb = db;
        return created ? 1 : 0;
    });
}
