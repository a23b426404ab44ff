// ORBOGroupDBClose: closes the group database's stores and frees the handle.
#include <cstdlib>

#include "internal/error.h"
#include "internal/group_db.h"

using namespace orbo::sdk;

extern "C" int ORBOGroupDBClose(ORBOGROUPDB* pDb) {
    return Guarded(-1, [&] {
        if (pDb == nullptr) return 0;
        int rc = 0;
        for (const GroupStore& s : kGroupStores) {
            if (pDb->*s.field != nullptr && ORBOBDbClose(pDb->*s.field) != 0) rc = -1;
        }
        std::free(pDb);
        return rc;
    });
}
