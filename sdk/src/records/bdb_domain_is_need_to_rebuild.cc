// ORBOBDbDomainIsNeedToRebuild: whether a cache's domain list is due for refresh.
#include <cstdint>
#include <ctime>

#include "base/error.h"
#include "oblib_error.h"
#include "orbo_bdb.h"

using namespace orbo::sdk;

extern "C" int ORBOBDbDomainIsNeedToRebuild(ORBOBDB* pDb) {
    return Guarded(0, [&] {
        if (pDb == nullptr) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return 0;
        }
        const auto now = static_cast<uint32_t>(std::time(nullptr));
        int stored = 0;
        if (ORBOBDbDomainExpireTimeGet(pDb, &stored) != 0) {
            return OBLIBLastErrorGet() == ERR_KEY_NOT_FOUND ? 1 : 0;
        }
        // Unsigned: a time in the future counts as long expired.
        return now - static_cast<uint32_t>(stored) > ORBO_BDB_DOMAIN_EXPIRE_SECONDS ? 1 : 0;
    });
}
