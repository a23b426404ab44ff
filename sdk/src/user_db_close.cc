// ORBOUserDBClose: closes the user database's five stores.
#include <cstdlib>

#include "internal/error.h"
#include "internal/user_db.h"

using namespace orbo::sdk;

// A null handle succeeds. Every store is closed even after one fails, -1 reports any failure, and
// the struct is freed either way, so pDb is invalid afterwards.
extern "C" int ORBOUserDBClose(ORBOUSERDB* pDb) {
    return Guarded(-1, [&] {
        if (pDb == nullptr) return 0;
        int result = 0;
        for (const UserStore& s : kUserStores) {
            if (pDb->*s.field != nullptr && ORBOBDbClose(pDb->*s.field) != 0) result = -1;
            pDb->*s.field = nullptr;
        }
        std::free(pDb);
        return result;
    });
}
