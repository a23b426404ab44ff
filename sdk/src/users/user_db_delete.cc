// ORBOUserDBDelete: removes an account from the five stores of the user cache.
#include <db_185.h>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/error.h"
#include "groups/group_db.h"
#include "users/user_db.h"

using namespace orbo::sdk;

extern "C" int ORBOUserDBDelete(ORBOUSERDB* pDb, const char* szUpper) {
    return Guarded(-1, [&] {
        if (pDb == nullptr || szUpper == nullptr) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        // Domain accounts are refused here; only local accounts are deleted.
        if (OBLIBAccountNameType(szUpper) == ORBO_USER_DOMAIN) {
            OBLIB_SET_ERROR(ERR_BAD_USER);
            return -1;
        }
        std::string passwd;
        std::vector<std::string_view> fields;
        if (ReadPasswdRecord(pDb, szUpper, &passwd, &fields) != 0) return -1;
        // Store keys are the upper-cased name with its terminating NUL.
        const std::string key = std::string(szUpper) + '\0';
        int uid = 0;
        // fields[2] is the uid; from_chars leaves uid at 0 when the field has no leading digits.
        std::from_chars(fields[2].data(), fields[2].data() + fields[2].size(), uid);
        if (UidProtected(uid)) {
            OBLIB_SET_ERROR(ERR_USER_PROTECTED);
            return -1;
        }
        // This runs before the first store changes, so a failure here or in the protection check
        // leaves all five stores untouched.
        if (int code = UnstampBeforeChange(kUserCache, pDb); code != 0) {
            OBLIB_SET_ERROR(code);
            return -1;
        }
        // The uid entry is removed by the uid key and this name's key together, so another account
        // under the same uid keeps its entry.
        if (int code = RemoveIdEntry(pDb->pPWDUID, UidKey(uid), key); code != 0) {
            OBLIB_SET_ERROR(code);
            return -1;
        }
        for (ORBOBDB* store : {pDb->pPWDName, pDb->pPWDSMB, pDb->pPWDOrboser, pDb->pPWDShadow}) {
            // A record missing from one of the other four stores is skipped; any other failure
            // stops the loop with the earlier stores already changed.
            if (ORBOBDbDelete(store, key.data(), static_cast<int>(key.size())) != 0 &&
                OBLIBLastErrorGet() != ERR_KEY_NOT_FOUND) {
                return -1;
            }
        }
        return 0;
    });
}
