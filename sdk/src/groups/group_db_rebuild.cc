// ORBOGroupDBRebuild: builds fresh group caches and puts them in place of the live ones.
#include "base/error.h"
#include "groups/group_db.h"

using namespace orbo::sdk;

extern "C" int ORBOGroupDBRebuild(void) {
    return Guarded(-1, [&] { return RebuildCacheDb(kGroupCache); });
}
