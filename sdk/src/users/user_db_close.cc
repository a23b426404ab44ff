// ORBOUserDBClose: closes the user database's five stores.
#include <cstdlib>

#include "base/error.h"
#include "users/user_db.h"

using namespace orbo::sdk;

extern "C" int ORBOUserDBClose(ORBOUSERDB* pDb) {
    return Guarded(-1, [&] {
        if (pDb == nullptr) return 0;
        const bool ok = CloseCacheStores(kUserCache, pDb);
        std::free(pDb);
        return ok ? 0 : -1;
    });
}
