// ORBOGroupGet: reads one group by name.
#include <string>

#include "internal/error.h"
#include "internal/group_db.h"
#include "internal/lock_table.h"
#include "internal/user_db.h"
#include "oblib_file.h"
#include "orbo/platform.h"

using namespace orbo::sdk;
using orbo::platform::kLogErr;
using orbo::platform::Logf;

extern "C" int ORBOGroupGet(const char* szName, ORBOGROUP** ppGroup) {
    return Guarded(-1, [&] {
        if (szName == nullptr || ppGroup == nullptr) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        std::string key;
        // The name is upper-cased into the store key, limited to kGroupKeyLimit. A name that
        // cannot be converted is reported as a bad group.
        if (!UpperKey(szName, &key, kGroupKeyLimit)) {
            Logf(kLogErr, "%s:%d OBLIBUnicodeUTF8StrUpper failed, str=%s.", __FILE_NAME__,
                 __LINE__, szName);
            OBLIB_SET_ERROR(ERR_BAD_GROUP);
            return -1;
        }
        // The password and group locks are held shared while the cache is opened, checked and
        // read. The database is closed inside the lock on every path.
        return WithLocks(OBLIB_LOCK_PW | OBLIB_LOCK_GR, OBLIB_LOCK_SH, [&] {
            std::string line;
            ORBOGROUPDB* db = GroupDbOpenAndCheck();
            int code = 0;
            if (db == nullptr) {
                code = ERR_OPEN_FAILED;
            } else if ((code = StoreGetText(db->pGRPName, key, &line)) != 0) {
                // A missing key means the group does not exist; other store errors pass through
                // unchanged.
                if (code == ERR_KEY_NOT_FOUND) code = ERR_GROUP_NOT_FOUND;
            } else if (ORBOGroupDBUnpack(line.c_str(), ppGroup) != 0) {
                code = OBLIBLastErrorGet();
                Logf(kLogErr, "%s:%d ORBOGroupDBUnpack failed. orboerr=0x%04X", __FILE_NAME__,
                     __LINE__, code);
            }
            ORBOGroupDBClose(db);
            return code;
        });
    });
}
