// ORBOGroupGet: reads one group by name.
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/cache_files.h"

#include "base/error.h"
#include "files/lock_table.h"
#include "groups/group_db.h"
#include "oblib_file.h"
#include "orbo/platform.h"
#include "users/user_db.h"

using namespace orbo::sdk;
using orbo::platform::kLogErr;
using orbo::platform::Logf;

namespace {

// A single kept handle serves the whole process. It is built on first use and closed through
// ORBOGroupDBClose when dropped, and its mutex serializes every lookup.
KeptCache<ORBOGROUPDB>& Kept() {
    static KeptCache<ORBOGROUPDB> kept(ORBOGroupDBClose);
    return kept;
}

}  // namespace

// Returns 0 with *ppGroup allocated, or the library code produced inside the lock, for example
// ERR_GROUP_NOT_FOUND for a name that has no entry.
extern "C" int ORBOGroupGet(const char* szName, ORBOGROUP** ppGroup) {
    return Guarded(-1, [&] {
        if (szName == nullptr || ppGroup == nullptr) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        std::string key;
        // The key is formed as in ORBOGroupDBSet, so a lookup matches a name in any letter case.
        if (!UpperKey(szName, &key, kGroupKeyLimit)) {
            Logf(kLogErr, "%s:%d OBLIBUnicodeUTF8StrUpper failed, str=%s.", __FILE_NAME__, __LINE__,
                 szName);
            OBLIB_SET_ERROR(ERR_BAD_GROUP);
            return -1;
        }
        // Shared locks on the password and group files are held for the whole lookup, including
        // any reopen of the cache.
        return WithLocks(OBLIB_LOCK_PW | OBLIB_LOCK_GR, OBLIB_LOCK_SH, [&] {
            KeptCache<ORBOGROUPDB>& kept = Kept();
            std::lock_guard<std::mutex> hold(kept.mutex());
            // The handle kept from an earlier lookup serves while its files are unchanged and
            // the text files still match their stamps; otherwise the cache is opened and checked.
            std::vector<std::string> paths;
            for (const GroupStore& s : kGroupStores)
                paths.push_back(CacheStorePath(ORBO_GROUP_DB_BASE, s.suffix));
            ORBOGROUPDB* db = kept.Reuse(paths);
            if (db != nullptr && kept.CheckTexts() != CacheState::kCurrent) {
                kept.Drop();
                db = nullptr;
            }
            const bool reused = db != nullptr;
            if (!reused) {
                db = GroupDbOpenAndCheck();
                // A freshly opened handle is adopted so that the next call can reuse it.
                if (db != nullptr) kept.Adopt(db);
            }
            int code = 0;
            std::string_view line;
            if (db == nullptr) {
                code = ERR_OPEN_FAILED;
            } else if ((code = StorePeekText(db->pGRPName, key, &line)) != 0) {
                if (code == ERR_KEY_NOT_FOUND) code = ERR_GROUP_NOT_FOUND;
            } else if (ORBOGroupDBUnpack(std::string(line).c_str(), ppGroup) != 0) {
                code = OBLIBLastErrorGet();
                Logf(kLogErr, "%s:%d ORBOGroupDBUnpack failed. orboerr=0x%04X", __FILE_NAME__,
                     __LINE__, code);
            }
            // Only a newly opened handle is sealed, even when the lookup failed. Sealing records
            // its store paths, its stores and the text file paired with each stamp store, which
            // Reuse and CheckTexts rely on later.
            if (db != nullptr && !reused) {
                std::vector<ORBOBDB*> stores;
                for (const GroupStore& s : kGroupStores) stores.push_back(db->*s.field);
                kept.Seal(paths, stores,
                          {{kGroupFile, db->pGRPName}, {kGroupDescFile, db->pGRPDesc}});
            }
            return code;
        });
    });
}
