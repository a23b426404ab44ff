// ORBOBDbIsNeedToRebuild: compares a text file's modification time with the cache's.
#include "base/error.h"
#include "orbo_bdb.h"

using namespace orbo::sdk;

extern "C" int ORBOBDbIsNeedToRebuild(ORBOBDB* pDb, time_t fileTime) {
    return Guarded(-1, [&] {
        int stored = 0;
        if (ORBOBDbConfSyncTimeGet(pDb, &stored) != 0) return -1;
        return stored == static_cast<int>(fileTime) ? 0 : 1;
    });
}
