// ORBOUserDBCheckExists: whether an account exists, and its stored name.
#include "base/error.h"
#include "users/user_db.h"

using namespace orbo::sdk;

extern "C" int ORBOUserDBCheckExists(ORBOUSERDB* pDb, const char* szUpper, int cbUpper,
                                     char* szName, int cbName) {
    return Guarded(0, [&] {
        return CheckStoredName(pDb != nullptr ? pDb->pPWDName : nullptr, szUpper, cbUpper, szName,
                               cbName, 0);
    });
}
