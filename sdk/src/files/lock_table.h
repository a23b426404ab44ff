// Internal: the process-wide table of cross-process file locks.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>

#include "orbo/unique_fd.h"

namespace orbo::sdk {

struct LockEntry {
    const char* path;  // appliance path of the lock file
    int bit;
    int fd;     // open lock file while this process holds the lock, else -1
    int count;  // nesting count
    int op;     // the flock operation the lock was taken with
};

constexpr int kLockCount = 18;
constexpr int kLockOpMask = 0xF;

// The table, in the fixed order in which locks are taken.
LockEntry* LockTable();

// Takes the locks of `mask` with the flock operation `op` (non-blocking tries for 5 seconds),
// runs `body` (which returns 0 or the code of its failure) and releases them. 0, or -1 with the
// code recorded: 0x0400 the locks were not taken, the body's code, or 0x0500 the release failed.
int WithLocks(int mask, int op, const std::function<int()>& body);

// The lock folder, held open (O_PATH) by the check that last found it whole and unchanged; a
// lock file may be opened in it by name while the folder's path still shows that folder.
using HeldLockFolder = std::shared_ptr<const orbo::UniqueFd>;

// OBLIBFileLockCheckDir, also giving the held folder when this check found the folder as the
// one held (otherwise *held is null and lock files are opened by path). 0, or -1 with the code
// recorded.
int CheckLockFolder(HeldLockFolder* held);

// Releases the locks in `mask` as OBLIBFileUnlock does. Returns 0, or the error code of the
// first failure (0x0500 for an unlock, 0x0B00 for a close... see OBLIBFileUnlock).
int ReleaseLocks(int mask, bool* unlock_failed);

}  // namespace orbo::sdk
