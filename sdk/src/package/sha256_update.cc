// ORBOSha256Update: adds bytes to a streaming SHA-256.
#include "base/error.h"
#include "orbo_package.h"
#include "package/internal/package.h"

extern "C" int ORBOSha256Update(ORBOSHA256* pCtx, const void* pData, unsigned long cb) {
    // A null pData is accepted only with cb of 0, which adds nothing; returns 0, or -1 with
    // ERR_BAD_PARAMETERS.
    if (pCtx == nullptr || (pData == nullptr && cb > 0)) {
        OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
        return -1;
    }
    pCtx->sha.Update(pData, cb);
    return 0;
}
