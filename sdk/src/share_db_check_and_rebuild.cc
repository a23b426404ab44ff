// ORBOShareDBCheckAndRebuild: makes an open share cache match smb.conf.
#include <sys/stat.h>
#include <cerrno>
#include <cstring>
#include <string>

#include "internal/cache_files.h"
#include "internal/error.h"
#include "internal/path.h"
#include "internal/share_db.h"
#include "orbo/platform.h"

using namespace orbo::sdk;
using orbo::platform::kLogErr;
using orbo::platform::kLogWarning;
using orbo::platform::Logf;

namespace {

// A cache file smaller than this many bytes is treated as damaged and rebuilt.
constexpr off_t kSmallestCache = 8192;

// kReopen means the open handle no longer matches the live file, so only a reopen is needed.
// kFailed leaves the last error as the failing call set it.
enum class State { kCurrent, kRebuild, kReopen, kFailed };

// The tests run in order: a file that is missing, untrusted or too small is rebuilt; a deprecated
// marker or a different file from the handle's means reopen; smb.conf newer than the cache means
// rebuild.
State Check(ORBOBDB* db) {
    const std::string path = RealPath(ORBO_SHARE_DB_PATH);
    struct stat st {};
    // lstat judges a symbolic link itself, not its target.
    if (lstat(path.c_str(), &st) != 0) {
        Logf(kLogWarning, "%s:%d stat(%s) failed, so rebuild db. (errno=%s)", __FILE_NAME__,
             __LINE__, path.c_str(), std::strerror(errno));
        return State::kRebuild;
    }
    if (!CacheFileTrusted(path, &st)) return State::kRebuild;
    if (st.st_size < kSmallestCache) {
        Logf(kLogWarning, "%s:%d st_size(%s)=%llu, so rebuild db.", __FILE_NAME__, __LINE__,
             path.c_str(), static_cast<unsigned long long>(st.st_size));
        return State::kRebuild;
    }
    const int deprecated = ORBOBDbDeprecatedGet(db);
    if (deprecated < 0) {
        // A missing bookkeeping key means the cache was never stamped, so it is rebuilt rather
        // than reported as a failure.
        return OBLIBLastErrorGet() == ERR_KEY_NOT_FOUND ? State::kRebuild : State::kFailed;
    }
    if (deprecated == 1 || !SameCacheFile(db, st)) return State::kReopen;
    struct stat conf {};
    if (stat(RealPath(ORBO_SMB_CONF).c_str(), &conf) != 0) {
        OBLIB_SET_ERROR(StatFailureCode(errno));
        return State::kFailed;
    }
    const int need = ORBOBDbIsNeedToRebuild(db, conf.st_mtime);
    if (need < 0) {
        return OBLIBLastErrorGet() == ERR_KEY_NOT_FOUND ? State::kRebuild : State::kFailed;
    }
    return need == 1 ? State::kRebuild : State::kCurrent;
}

}  // namespace

// Returns 0 when the cache is current, 1 after *ppDb has been reopened on the live file, possibly
// after a rebuild, and -1 on failure.
extern "C" int ORBOShareDBCheckAndRebuild(ORBOBDB** ppDb) {
    return Guarded(-1, [&] {
        if (ppDb == nullptr || *ppDb == nullptr) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        const State state = Check(*ppDb);
        if (state == State::kFailed) return -1;
        if (state == State::kCurrent) return 0;
        if (state == State::kRebuild) {
            if (const int code = ShareDbRebuild(*ppDb); code != 0) {
                OBLIB_SET_ERROR(code);
                return -1;
            }
        }
        // Both kRebuild, after its rebuild, and kReopen reach this reopen.
        if (ORBOShareDBOpen(ppDb, ORBO_SHARE_DB_PATH) < 0) return -1;
        return 1;
    });
}
