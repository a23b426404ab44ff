// ORBOUserGetByUid: reads the first account stored under a user id.
#include <cstdlib>
#include <string>

#include "base/error.h"
#include "oblib_file.h"
#include "users/user_db.h"

using namespace orbo::sdk;

// Makes two lookups under one shared passwd lock. The uid store maps the id to the upper-cased
// name key, and the account is then read by that key. A missing uid is reported as
// ERR_USER_NOT_FOUND, not ERR_KEY_NOT_FOUND.
extern "C" int ORBOUserGetByUid(int uid, ORBOUSER** ppUser) {
    return Guarded(-1, [&] {
        if (ppUser == nullptr) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        if (OBLIBFileLock(OBLIB_LOCK_PW | OBLIB_LOCK_SH | OBLIB_LOCK_NB, 10) != 0) {
            OBLIB_SET_ERROR(ERR_LOCK_FAILED);
            return -1;
        }
        int result = -1;
        ORBOUSERDB* db = UserDbOpenAndCheck();
        if (db != nullptr) {
            std::string upper;
            const int code = StoreGetText(db->pPWDUID, UidKey(uid), &upper);
            if (code != 0) {
                OBLIB_SET_ERROR(code == ERR_KEY_NOT_FOUND ? ERR_USER_NOT_FOUND : code);
            } else {
                result = ORBOUserDBGet(db, upper.c_str(), ppUser);
            }
            ORBOUserDBClose(db);
        }
        // Runs on every path once the lock is held. An unlock failure is ignored, so the lookup's
        // result stands.
        OBLIBFileUnlock(OBLIB_LOCK_PW);
        return result;
    });
}
