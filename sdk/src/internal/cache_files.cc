// Internal: the files of the account and share caches.
#include "internal/cache_files.h"

#include <db_185.h>
#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <utility>

#include "internal/bdb_store.h"
#include "internal/path.h"
#include "oblib_error.h"
#include "orbo/platform.h"

using orbo::platform::kLogErr;
using orbo::platform::Logf;

namespace orbo::sdk {

bool CacheFileTrusted(const std::string& path, struct stat* st) {
    if (lstat(path.c_str(), st) != 0) return false;
    // lstat examines a symbolic link itself, so a link fails S_ISREG. The owner must be root or
    // the effective user.
    return S_ISREG(st->st_mode) && (st->st_uid == 0 || st->st_uid == geteuid());
}

int OpenCacheStore(const std::string& path, bool duplicates, mode_t mode, ORBOBDB** db,
                   bool* created) {
    struct stat st {};
    // An existing file that fails the check is unlinked, so the opens below reach a fresh file
    // instead of it. A missing file goes straight to the open.
    if (lstat(path.c_str(), &st) == 0 && !CacheFileTrusted(path, &st)) {
        if (unlink(path.c_str()) != 0) return ERR_OPEN_FAILED;
    }
    int code = BdbOpenStore(path.c_str(), O_RDWR, duplicates, mode, db);
    // A file that is not a B-tree is unlinked and made again. Any other failure of the first open
    // also falls through to the O_CREAT attempt.
    if (code == ERR_BAD_DB_FILE) {
        Logf(kLogErr, "%s:%d [%s] is not a cache file, made afresh", __FILE_NAME__, __LINE__,
             path.c_str());
        if (unlink(path.c_str()) != 0) return ERR_OPEN_FAILED;
    }
    if (code == 0) return 0;
    code = BdbOpenStore(path.c_str(), O_RDWR | O_CREAT, duplicates, mode, db);
    if (code != 0) return code;
    *created = true;
    if (ORBOBDbDeprecatedSet(*db, 0) != 0) return OBLIBLastErrorGet();
    return 0;
}

bool SameCacheFile(ORBOBDB* store, const struct stat& at_path) {
    struct stat opened {};
    // The device and inode of the handle's descriptor are compared with a stat of the path. A
    // negative descriptor or a failed fstat counts as a different file.
    const int fd = store->db->fd(store->db);
    return fd >= 0 && fstat(fd, &opened) == 0 && opened.st_dev == at_path.st_dev &&
           opened.st_ino == at_path.st_ino;
}

int StatFailureCode(int err) {
    switch (err) {
        case EACCES:
            return ERR_ACCESS_DENIED;
        case ENOMEM:
            return ERR_OUT_OF_MEMORY;
        case ENOENT:
            // A missing file maps to ERR_NO_DEVICE, not to a not-found code.
            return ERR_NO_DEVICE;
        default:
            return ERR_STAT_FAILED;
    }
}

StagingDir::StagingDir(const char* staging_base, std::string leaf,
                       std::vector<std::string> suffixes)
    : leaf_(std::move(leaf)), suffixes_(std::move(suffixes)) {
    std::string pattern = RealPath(staging_base) + ".XXXXXX";
    // mkdtemp replaces the XXXXXX with unique characters and creates the folder. If it fails, dir_
    // stays empty and ok() is false.
    if (mkdtemp(pattern.data()) != nullptr) dir_ = pattern;
}

StagingDir::~StagingDir() {
    if (dir_.empty()) return;
    // Only the files named leaf plus each suffix are removed. If any other file is left, rmdir
    // fails and the folder stays.
    for (const std::string& s : suffixes_) unlink((base() + s).c_str());
    rmdir(dir_.c_str());
}

}  // namespace orbo::sdk
