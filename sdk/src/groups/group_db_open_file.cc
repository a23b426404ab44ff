// ORBOGroupDBOpenFile: opens (creating and building when needed) the group database's stores.
#include "base/error.h"
#include "groups/group_db.h"

using namespace orbo::sdk;

extern "C" int ORBOGroupDBOpenFile(ORBOGROUPDB** ppDb, const char* szBase) {
    return Guarded(-1, [&] { return OpenCacheDb(kGroupCache, ppDb, szBase); });
}
