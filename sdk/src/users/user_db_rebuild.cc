// ORBOUserDBRebuild: builds fresh user caches and puts them in place of the live ones.
#include "base/error.h"
#include "users/user_db.h"

using namespace orbo::sdk;

extern "C" int ORBOUserDBRebuild(void) {
    return Guarded(-1, [&] { return RebuildCacheDb(kUserCache); });
}
