// ORBOShareDBOpen: opens (creating and building when needed) the share cache.
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <string>

#include "accounts/cache_files.h"
#include "base/error.h"
#include "base/path.h"
#include "orbo/platform.h"
#include "orbo_share.h"
#include "shares/internal/share_db.h"

using namespace orbo::sdk;
using orbo::platform::kLogErr;
using orbo::platform::Logf;

namespace {

constexpr mode_t kShareCacheMode = 0644;

int OpenFile(const std::string& path, ORBOBDB** db, bool* created) {
    const int code = OpenCacheStore(path, false, kShareCacheMode, db, created);
    if (code != 0) {
        Logf(kLogErr, "%s:%d ORBOBDbOpen [%s] failed. orboerr=0x%04X", __FILE_NAME__, __LINE__,
             path.c_str(), code);
    }
    return code;
}

}  // namespace

extern "C" int ORBOShareDBOpen(ORBOBDB** ppDb, const char* szPath) {
    return Guarded(-1, [&] {
        if (ppDb == nullptr || szPath == nullptr) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        const std::string path = RealPath(szPath);
        const bool live = path == RealPath(ORBO_SHARE_DB_PATH);
        struct stat st {};
        bool created = false;
        int code = 0;
        ORBOBDB* db = nullptr;
        if (live && !CacheFileTrusted(path, &st)) {
            // The live cache is only ever replaced whole, never built where others open it.
            code = ShareDbRebuild(nullptr);
            created = true;
        }
        bool made = false;
        if (code == 0) code = OpenFile(path, &db, &made);
        if (code == 0 && made && live) {
            // A damaged live file was replaced by an empty one: rebuilt whole.
            ORBOBDbClose(db);
            db = nullptr;
            code = ShareDbRebuild(nullptr);
            if (code == 0) code = OpenFile(path, &db, &made);
        }
        created = created || made;
        if (code == 0 && created && !live) {
            // A private file: built in place, from nothing.
            ORBOBDbClose(db);
            db = nullptr;
            unlink(path.c_str());
            bool again = false;
            code = OpenFile(path, &db, &again);
            if (code == 0 && ORBOShareDBBuild(db) != 0) code = OBLIBLastErrorGet();
            if (code == 0) {
                ORBOBDbClose(db);  // the records reach the file
                db = nullptr;
                code = OpenFile(path, &db, &again);
            }
        }
        if (code != 0) {
            if (db != nullptr) ORBOBDbClose(db);
            OBLIB_SET_ERROR(code);
            return -1;
        }
        if (*ppDb != nullptr) ORBOBDbClose(*ppDb);
        *ppDb = db;
        return created ? 1 : 0;
    });
}
