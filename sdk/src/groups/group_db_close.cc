// ORBOGroupDBClose: closes the group database's stores and frees the handle.
#include <cstdlib>

#include "base/error.h"
#include "groups/group_db.h"

using namespace orbo::sdk;

extern "C" int ORBOGroupDBClose(ORBOGROUPDB* pDb) {
    return Guarded(-1, [&] {
        if (pDb == nullptr) return 0;
        const bool ok = CloseCacheStores(kGroupCache, pDb);
        std::free(pDb);
        return ok ? 0 : -1;
    });
}
