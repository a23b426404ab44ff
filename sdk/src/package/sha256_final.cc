// ORBOSha256Final: the digest of everything added to a streaming SHA-256.
#include <algorithm>

#include "base/error.h"
#include "orbo_package.h"
#include "package/internal/package.h"

// Finishes the hash held in pCtx and copies its digest out; returns 0, or -1 with
// ERR_BAD_PARAMETERS for a null argument or ERR_SYSTEM_FAILED when Final fails.
extern "C" int ORBOSha256Final(ORBOSHA256* pCtx, unsigned char digest[ORBO_SHA256_SIZE]) {
    if (pCtx == nullptr || digest == nullptr) {
        OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
        return -1;
    }
    orbo::sdk::package::Digest d{};
    if (!pCtx->sha.Final(&d)) {
        OBLIB_SET_ERROR(ERR_SYSTEM_FAILED);
        return -1;
    }
    std::copy(d.begin(), d.end(), digest);
    return 0;
}
