// GroupDbOpenAndCheck: opens the live group database and makes it current.
#include "base/error.h"
#include "orbo_group.h"

using namespace orbo::sdk;

extern "C" ORBOGROUPDB* GroupDbOpenAndCheck(void) {
    return Guarded(static_cast<ORBOGROUPDB*>(nullptr), [&]() -> ORBOGROUPDB* {
        ORBOGROUPDB* db = nullptr;
        if (ORBOGroupDBOpenFile(&db, ORBO_GROUP_DB_BASE) < 0) return nullptr;
        if (ORBOGroupDBCheckAndRebuild(&db) < 0) {
            ORBOGroupDBClose(db);
            return nullptr;
        }
        return db;
    });
}
