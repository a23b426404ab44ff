// ShareDbOpenAndCheck: opens the live share cache and makes it current.
#include "base/error.h"
#include "orbo_share.h"

using namespace orbo::sdk;

extern "C" ORBOBDB* ShareDbOpenAndCheck(void) {
    return Guarded(static_cast<ORBOBDB*>(nullptr), [&]() -> ORBOBDB* {
        ORBOBDB* db = nullptr;
        if (ORBOShareDBOpen(&db, ORBO_SHARE_DB_PATH) < 0) return nullptr;
        if (ORBOShareDBCheckAndRebuild(&db) < 0) {
            ORBOBDbClose(db);
            return nullptr;
        }
        return db;
    });
}
