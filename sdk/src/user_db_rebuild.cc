// ORBOUserDBRebuild: builds fresh user caches and puts them in place of the live ones.
#include "internal/error.h"
#include "internal/user_db.h"

using namespace orbo::sdk;

extern "C" int ORBOUserDBRebuild(void) {
    return Guarded(-1, [&] { return RebuildCacheDb(kUserCache); });
}
