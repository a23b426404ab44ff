// UserDbOpenAndCheck: opens the live user database and makes it current.
#include "base/error.h"
#include "orbo_user.h"

using namespace orbo::sdk;

extern "C" ORBOUSERDB* UserDbOpenAndCheck(void) {
    return Guarded(static_cast<ORBOUSERDB*>(nullptr), [&]() -> ORBOUSERDB* {
        ORBOUSERDB* db = nullptr;
        if (ORBOUserDBOpenFile(&db, ORBO_USER_DB_BASE) < 0) return nullptr;
        if (ORBOUserDBCheckAndRebuild(&db) < 0) {
            ORBOUserDBClose(db);
            return nullptr;
        }
        return db;
    });
}
