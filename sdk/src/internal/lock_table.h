// Internal: the process-wide table of cross-process file locks.
#pragma once

#include <cstdio>

namespace orbo::sdk {

struct LockEntry {
    const char* path;  // appliance path of the lock file
    int bit;
    FILE* file;        // open lock file while this process holds the lock, else null
    int count;         // nesting count
    int op;            // the flock operation the lock was taken with
};

constexpr int kLockCount = 18;
constexpr int kLockOpMask = 0xF;

// The table, in the fixed order in which locks are taken.
LockEntry* LockTable();

// Releases the locks in `mask` as OBLIBFileUnlock does. Returns 0, or the error code of the
// first failure (0x0500 for an unlock, 0x0B00 for a close... see OBLIBFileUnlock).
int ReleaseLocks(int mask, bool* unlock_failed);

}  // namespace orbo::sdk
