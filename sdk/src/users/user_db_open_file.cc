// ORBOUserDBOpenFile: opens (creating and building when needed) the user database's stores.
#include "base/error.h"
#include "users/user_db.h"

using namespace orbo::sdk;

extern "C" int ORBOUserDBOpenFile(ORBOUSERDB** ppDb, const char* szBase) {
    return Guarded(-1, [&] { return OpenCacheDb(kUserCache, ppDb, szBase); });
}
