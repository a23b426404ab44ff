// ORBOSha256Free: frees a streaming SHA-256 context.
#include "orbo_package.h"
#include "package/internal/package.h"

extern "C" void ORBOSha256Free(ORBOSHA256* pCtx) {
    delete pCtx;
}
