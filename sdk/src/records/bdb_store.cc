// Internal: shared pieces of the record store.
#include "records/bdb_store.h"

#include <db_185.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/error.h"
#include "orbo/platform.h"

using orbo::platform::kLogErr;
using orbo::platform::Logf;

namespace orbo::sdk {
namespace {

// Priority passed to Logf for the dbopen failure that BdbOpenStore logs.
constexpr int kLogNotice = 5;

// Names the operation in BdbFailure's log line, e.g. "db->put failed."; "?" is reached only for a
// value outside the enum.
const char* OpName(BdbOp op) {
    switch (op) {
        case BdbOp::kGet:
            return "get";
        case BdbOp::kPut:
            return "put";
        case BdbOp::kDel:
            return "del";
        case BdbOp::kSeq:
            return "seq";
        case BdbOp::kClose:
            return "close";
    }
    return "?";
}

// Fallback code when errno has no specific mapping: get and seq give ERR_DB_READ, put and close
// give ERR_DB_WRITE, and del gives ERR_DB_DELETE.
int OtherFailure(BdbOp op) {
    switch (op) {
        case BdbOp::kGet:
        case BdbOp::kSeq:
            return ERR_DB_READ;
        case BdbOp::kPut:
        case BdbOp::kClose:
            return ERR_DB_WRITE;
        case BdbOp::kDel:
            return ERR_DB_DELETE;
    }
    return ERR_DB_READ;
}

// Maps dbopen's errno to a library code, e.g. EACCES gives ERR_ACCESS_DENIED. Anything unlisted
// gives ERR_OPEN_FAILED, the only case BdbOpenStore logs.
int OpenFailure(int err) {
    switch (err) {
        case EINVAL:
            return ERR_BAD_DB_FILE;
        case EACCES:
            return ERR_ACCESS_DENIED;
        case ENOSPC:
            return ERR_DISK_FULL;
        case ENOENT:
            return ERR_NOT_EXIST;
        default:
            return ERR_OPEN_FAILED;
    }
}

// A path that is there must be a regular file (never a link to one).
bool PathAcceptable(const char* path, struct stat* st, bool* exists) {
    // lstat does not follow a final symbolic link, so a link reads as not regular and is refused.
    // A missing path is accepted so that dbopen may create it; any other lstat error is refused.
    if (lstat(path, st) != 0) {
        *exists = false;
        return errno == ENOENT;
    }
    *exists = true;
    return S_ISREG(st->st_mode);
}

}  // namespace

int BdbFailure(BdbOp op, int err, const char* file, int line) {
    // errno is set back to err so that %m in the log line prints this error, even if errno changed
    // since the failed call.
    errno = err;
    Logf(kLogErr, "%s:%d errno=%d/%m, db->%s failed.", file, line, err, OpName(op));
    // ENOSPC counts as disk full only for writing operations: a put with ENOSPC gives
    // ERR_DISK_FULL, but a get with ENOSPC falls through to ERR_DB_READ. EROFS is special only on
    // close.
    switch (err) {
        case EIO:
            return ERR_IO_ERROR;
        case EINTR:
            return ERR_INTERRUPTED;
        case ENOSPC:
            if (op != BdbOp::kGet && op != BdbOp::kSeq) return ERR_DISK_FULL;
            break;
        case EROFS:
            if (op == BdbOp::kClose) return ERR_READ_ONLY_FS;
            break;
        default:
            break;
    }
    return OtherFailure(op);
}

int BdbOpenStore(const char* path, int flags, bool duplicates, mode_t mode, ORBOBDB** out) {
    *out = nullptr;
    struct stat before {};
    bool existed = false;
    if (!PathAcceptable(path, &before, &existed)) return ERR_OPEN_FAILED;
    auto* handle = static_cast<ORBOBDB*>(std::calloc(1, sizeof(ORBOBDB)));
    if (handle == nullptr) return ERR_OUT_OF_MEMORY;
    BTREEINFO info{};
    // info carries R_DUP but is passed only when duplicates are wanted; otherwise dbopen gets null
    // for its B-tree settings.
    info.flags = R_DUP;
    // Cleared so that a dbopen failure that sets no errno maps to ERR_OPEN_FAILED rather than to
    // an earlier error.
    errno = 0;
    DB* db = dbopen(path, flags, mode, DB_BTREE, duplicates ? &info : nullptr);
    if (db == nullptr) {
        const int err = errno;
        std::free(handle);
        const int code = OpenFailure(err);
        if (code == ERR_OPEN_FAILED) {
            errno = err;
            Logf(kLogNotice, "%s:%d errno=%d/%m, dbopen failed.", __FILE_NAME__, __LINE__, err);
        }
        return code;
    }
    handle->db = db;
    handle->cursorMode = ORBO_BDB_CURSOR_NEXT;
    // The file opened must be the one checked: a link put in its place meanwhile is refused.
    struct stat opened {};
    struct stat now {};
    // The descriptor identifies the file dbopen actually opened. Its device and inode are compared
    // with a fresh lstat of the path, and with the first lstat when the file already existed.
    const int fd = db->fd(db);
    if (fd < 0 || fstat(fd, &opened) != 0 || lstat(path, &now) != 0 || !S_ISREG(now.st_mode) ||
        now.st_dev != opened.st_dev || now.st_ino != opened.st_ino ||
        (existed && (before.st_dev != opened.st_dev || before.st_ino != opened.st_ino))) {
        // The db is closed before the handle's memory is freed; the handle was never given out.
        db->close(db);
        std::free(handle);
        return ERR_OPEN_FAILED;
    }
    // Only a root process forces the permission bits of an existing file to mode, since open's
    // mode applies only to a file it creates. A failed fchmod is logged, but the open still
    // succeeds.
    if (geteuid() == 0 && (opened.st_mode & 07777) != mode && fchmod(fd, mode) != 0) {
        const int err = errno;
        Logf(kLogErr, "%s:%d errno=%d/%m, chmod failed.", __FILE_NAME__, __LINE__, err);
    }
    *out = handle;
    return 0;
}

int BdbCopyOut(const void* data, size_t len, char** buf, int* cap) {
    // A length that cannot be reported through the int capacity fails as out of memory.
    if (len > static_cast<size_t>(INT32_MAX)) return ERR_OUT_OF_MEMORY;
    // A zero-length value still asks for one byte, so the caller always ends up with a buffer.
    const int need = len == 0 ? 1 : static_cast<int>(len);
    if (*buf != nullptr && *cap < need) {
        // ORBOCheckAndRealloc refuses a capacity word of 0 with a buffer: the caller's word
        // holds the length of the last copy, which may be 0.
        if (*cap <= 0) *cap = 1;
    }
    // A null buffer, or one smaller than need, is handed to ORBOCheckAndRealloc for need bytes;
    // its error is read back and logged.
    if (*buf == nullptr || *cap < need) {
        if (ORBOCheckAndRealloc(buf, cap, need) != 0) {
            const int code = OBLIBLastErrorGet();
            Logf(kLogErr, "%s:%d ORBOCheckAndRealloc failed. orboerr=0x%04X", __FILE_NAME__,
                 __LINE__, code);
            return code;
        }
    }
    if (len > 0) std::memcpy(*buf, data, len);
    *cap = static_cast<int>(len);
    return 0;
}

int BdbGetInt(ORBOBDB* db, const char* key, int key_len, int* value) {
    DBT k{const_cast<char*>(key), static_cast<size_t>(key_len)};
    DBT v{};
    const int rc = db->db->get(db->db, &k, &v, 0);
    if (rc == RET_SPECIAL) return ERR_KEY_NOT_FOUND;
    if (rc != RET_SUCCESS) return BdbFailure(BdbOp::kGet, errno, __FILE_NAME__, __LINE__);
    // Only an exact 4-byte value is accepted; a record of any other size reads as ERR_DB_READ.
    if (v.size != sizeof(int32_t)) return ERR_DB_READ;
    int32_t n;
    std::memcpy(&n, v.data, sizeof n);
    *value = n;
    return 0;
}

int BdbSetInt(ORBOBDB* db, const char* key, int key_len, int value) {
    const int32_t n = value;
    // ORBOBDbSet records its own error, so the code is taken from the last error.
    if (ORBOBDbSet(db, key, key_len, &n, sizeof n) != 0) return OBLIBLastErrorGet();
    return 0;
}

}  // namespace orbo::sdk
