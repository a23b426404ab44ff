// ORBOShareDBCheckAndRebuild: makes an open share cache match smb.conf.
#include <sys/stat.h>
#include <cerrno>
#include <cstring>
#include <string>

#include "accounts/cache_files.h"
#include "base/error.h"
#include "base/path.h"
#include "orbo/platform.h"
#include "shares/internal/share_db.h"

using namespace orbo::sdk;
using orbo::platform::kLogErr;
using orbo::platform::kLogWarning;
using orbo::platform::Logf;

// The result is 0 when the cache is current, 1 after *ppDb has been reopened, possibly after a
// rebuild, and -1 on failure. The check gets the live cache file with its handle, and smb.conf as
// the file it must not be older than.
extern "C" int ORBOShareDBCheckAndRebuild(ORBOBDB** ppDb) {
    return Guarded(-1, [&] {
        if (ppDb == nullptr || *ppDb == nullptr) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        const CacheState state = CheckCacheFiles({{RealPath(ORBO_SHARE_DB_PATH), *ppDb}},
                                                 {{ORBO_SMB_CONF, *ppDb}});
        if (state == CacheState::kFailed) return -1;
        if (state == CacheState::kCurrent) return 0;
        if (state == CacheState::kRebuild) {
            if (const int code = ShareDbRebuild(*ppDb); code != 0) {
                OBLIB_SET_ERROR(code);
                return -1;
            }
        }
        // Every state other than kFailed and kCurrent ends in this reopen.
        if (ORBOShareDBOpen(ppDb, ORBO_SHARE_DB_PATH) < 0) return -1;
        return 1;
    });
}
