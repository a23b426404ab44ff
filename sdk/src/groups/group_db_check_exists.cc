// ORBOGroupDBCheckExists: whether a group exists, and its stored name.
#include "base/error.h"
#include "groups/group_db.h"

using namespace orbo::sdk;

extern "C" int ORBOGroupDBCheckExists(ORBOGROUPDB* pDb, const char* szUpper, int cbUpper,
                                      char* szName, int cbName) {
    return Guarded(0, [&] {
        return CheckStoredName(pDb != nullptr ? pDb->pGRPName : nullptr, szUpper, cbUpper, szName,
                               cbName, ERR_GROUP_NOT_FOUND);
    });
}
