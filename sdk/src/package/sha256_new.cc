// ORBOSha256New: a fresh streaming SHA-256 context.
#include "base/error.h"
#include "orbo_package.h"
#include "package/internal/package.h"

// Returns a new context only when its hash state reports ok; otherwise the context is deleted and
// ERR_OUT_OF_MEMORY recorded. ORBOSha256Free releases it.
extern "C" ORBOSHA256* ORBOSha256New(void) {
    return orbo::sdk::Guarded<ORBOSHA256*>(nullptr, [&]() -> ORBOSHA256* {
        auto* ctx = new ORBOSHA256;
        if (!ctx->sha.ok()) {
            delete ctx;
            OBLIB_SET_ERROR(ERR_OUT_OF_MEMORY);
            return nullptr;
        }
        return ctx;
    });
}
