// OBLIBFileLockCheckDir: makes sure the lock directory and every lock file exist.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include <mutex>
#include <string>
#include <string_view>

#include "base/dir_scan.h"
#include "base/error.h"
#include "base/file_state.h"
#include "base/path.h"
#include "base/unique_fd.h"
#include "files/lock_table.h"
#include "oblib_file.h"
#include "orbo/durable.h"
#include "orbo/platform.h"
#include "orbo/sysroot.h"

using namespace orbo::sdk;
using orbo::platform::kLogErr;
using orbo::platform::kLogWarning;
using orbo::platform::Logf;

namespace {

constexpr mode_t kLockDirMode = 0755;
constexpr mode_t kLockFileMode = 0644;
// Another process may make, or move aside, the folder between two looks: a few rounds settle it.
constexpr int kDirRounds = 4;

// A lock folder to trust: a folder (not a link to one) of root or of this process's user that
// no one else can write to. Anyone else who could make entries in it could plant links where
// lock files go, swap the lock files, or hold the locks for good.
bool Trusted(const struct stat& st) {
    return S_ISDIR(st.st_mode) && (st.st_uid == 0 || st.st_uid == geteuid()) &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Makes the folder; 0, EEXIST when another process made something there first, or the errno.
int MakeDir(const std::string& dir) {
    if (mkdir(dir.c_str(), 0700) != 0) return errno;
    // Opened without following a link: only the folder just made gets its mode.
    UniqueFd fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!fd.valid() || fstat(fd.get(), &st) != 0) return errno;
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return EEXIST;
    return fchmod(fd.get(), kLockDirMode) == 0 ? 0 : errno;
}

// Leaves a trusted lock folder at `dir`, moving anything else found there aside (logged).
// 0, or -1 with the library code recorded.
int EnsureTrustedDir(const std::string& dir, struct stat* st) {
    for (int round = 0; round < kDirRounds; ++round) {
        if (lstat(dir.c_str(), st) != 0) {
            if (errno != ENOENT) break;
            const int err = MakeDir(dir);
            if (err != 0 && err != EEXIST) break;
            continue;  // looked at again: made here, or by another process
        }
        if (Trusted(*st)) return 0;
        std::string aside;
        if (orbo::platform::MoveAside(dir, &aside) != 0) {
            if (errno == ENOENT) continue;  // another process moved it first
            Logf(kLogErr, "%s:%d Failed to move [%s] aside, errno=%s", __FILE_NAME__, __LINE__,
                 dir.c_str(), std::strerror(errno));
            break;
        }
        Logf(kLogWarning,
             "%s:%d [%s] (owner %u, mode 0%o) is no lock folder to trust, moved aside to [%s]",
             __FILE_NAME__, __LINE__, dir.c_str(), static_cast<unsigned>(st->st_uid),
             static_cast<unsigned>(st->st_mode), aside.c_str());
    }
    OBLIB_SET_ERROR(ERR_MKDIR_FAILED);
    return -1;
}

// Creates one lock file without following a link at its name. A link there (only the
// folder's owner can have made it) leads nowhere useful: it is replaced by a lock file.
bool CreateLockFile(const std::string& path) {
    constexpr int kFlags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    UniqueFd fd(open(path.c_str(), kFlags, kLockFileMode));
    if (!fd.valid() && errno == ELOOP) {
        Logf(kLogWarning, "%s:%d [%s] is a link that leads to no lock file, replaced",
             __FILE_NAME__, __LINE__, path.c_str());
        if (unlink(path.c_str()) == 0) fd.reset(open(path.c_str(), kFlags, kLockFileMode));
    }
    return fd.valid();
}

}  // namespace

namespace orbo::sdk {

int CheckLockFolder(HeldLockFolder* held) {
    held->reset();
    struct stat st {};
    // A folder found whole before, unchanged since (no entry made, removed or renamed in it:
    // its times would show it), needs no new pass. It is held open from then on: while the
    // path shows the held folder's device and inode (which cannot be given to another file
    // while it is held), the path leads to that folder.
    static std::mutex seen_mutex;
    static std::string seen_root;  // the system root it was found under
    static std::string seen_dir;
    static struct stat seen {};
    static HeldLockFolder seen_fd;
    std::unique_lock<std::mutex> hold(seen_mutex);
    if (!seen_dir.empty() && seen_root == orbo::sysroot::Root()) {
        if (lstat(seen_dir.c_str(), &st) == 0 && Trusted(st) && SameFileState(st, seen)) {
            *held = seen_fd;
            return 0;
        }
    }
    seen_dir.clear();
    seen_fd.reset();
    hold.unlock();
    const std::string dir = RealPath("/tmp/lock");
    const bool dir_ok = lstat(dir.c_str(), &st) == 0 && Trusted(st);
    if (!dir_ok && EnsureTrustedDir(dir, &st) != 0) return -1;
    // One pass over the folder finds the lock files that are there as regular files (a link
    // counts when it leads to one); only missing ones are created.
    LockEntry* table = LockTable();
    bool present[kLockCount] = {};
    bool links = false;  // a link's target can go without the folder changing
    const bool before_ok = lstat(dir.c_str(), &st) == 0 && Trusted(st);
    ScanDir(dir, [&](int dir_fd, std::string_view name, EntryKind kind) {
        for (int i = 0; i < kLockCount; ++i) {
            std::string_view file(table[i].path);
            file.remove_prefix(file.rfind('/') + 1);
            if (name != file) continue;
            if (kind == EntryKind::kLink) {
                links = true;
                struct stat target {};
                present[i] = fstatat(dir_fd, std::string(name).c_str(), &target, 0) == 0 &&
                             S_ISREG(target.st_mode);
            } else {
                present[i] = kind == EntryKind::kRegular;
            }
        }
    });
    for (int i = 0; i < kLockCount; ++i) {
        if (present[i]) continue;
        if (!CreateLockFile(RealPath(table[i].path))) {
            OBLIB_SET_ERROR(ERR_OPEN_FAILED);
            return -1;
        }
    }
    // Remembered only when nothing was missing and the folder had been still long enough
    // for any later change to show in its times.
    bool whole = before_ok && !links && !RecentlyChanged(st);
    for (int i = 0; i < kLockCount; ++i) whole = whole && present[i];
    if (whole) {
        UniqueFd fd(open(dir.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat opened {};
        if (fd.valid() && fstat(fd.get(), &opened) == 0 && opened.st_dev == st.st_dev &&
            opened.st_ino == st.st_ino) {
            hold.lock();
            seen_root = orbo::sysroot::Root();
            seen_dir = dir;
            seen = st;
            seen_fd = std::make_shared<const UniqueFd>(std::move(fd));
        }
    }
    return 0;
}

}  // namespace orbo::sdk

extern "C" int OBLIBFileLockCheckDir(void) {
    return Guarded(-1, [&]() -> int {
        HeldLockFolder held;
        return CheckLockFolder(&held);
    });
}
