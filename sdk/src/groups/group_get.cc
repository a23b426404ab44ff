// ORBOGroupGet: reads one group by name.
#include <span>
#include <string>
#include <string_view>

#include "accounts/account_cache.h"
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

// The group cache's text files, each with the store stamped with its time.
constexpr StampedText<ORBOGROUPDB> kGroupTexts[] = {{kGroupFile, &ORBOGROUPDB::pGRPName},
                                                    {kGroupDescFile, &ORBOGROUPDB::pGRPDesc}};

KeptCache<ORBOGROUPDB>& Kept() {
    static KeptCache<ORBOGROUPDB> kept(ORBOGroupDBClose);
    return kept;
}

}  // namespace

extern "C" int ORBOGroupGet(const char* szName, ORBOGROUP** ppGroup) {
    return Guarded(-1, [&] {
        if (szName == nullptr || ppGroup == nullptr) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        std::string key;
        if (!UpperKey(szName, &key, kGroupKeyLimit)) {
            Logf(kLogErr, "%s:%d OBLIBUnicodeUTF8StrUpper failed, str=%s.", __FILE_NAME__, __LINE__,
                 szName);
            OBLIB_SET_ERROR(ERR_BAD_GROUP);
            return -1;
        }
        return WithLocks(OBLIB_LOCK_PW | OBLIB_LOCK_GR, OBLIB_LOCK_SH, [&] {
            return WithKeptCache(
                Kept(), kGroupCache, kGroupTexts, GroupDbOpenAndCheck, [&](ORBOGROUPDB* db) {
                    std::string_view line;
                    int code = StorePeekText(db->pGRPName, key, &line);
                    if (code != 0) return code == ERR_KEY_NOT_FOUND ? ERR_GROUP_NOT_FOUND : code;
                    if (ORBOGroupDBUnpack(std::string(line).c_str(), ppGroup) != 0) {
                        code = OBLIBLastErrorGet();
                        Logf(kLogErr, "%s:%d ORBOGroupDBUnpack failed. orboerr=0x%04X",
                             __FILE_NAME__, __LINE__, code);
                    }
                    return code;
                });
        });
    });
}
