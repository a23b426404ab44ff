// Internal: the lock table and the release shared by unlocking and failed lock attempts.
#include "files/lock_table.h"

#include <sys/file.h>
#include <unistd.h>

#include "oblib_error.h"
#include "oblib_file.h"

namespace orbo::sdk {

LockEntry* LockTable() {
    // A function-local static, so the whole process shares one table. Every entry starts unheld
    // (fd -1, count 0), and each bit is a distinct single bit, so a mask selects entries.
    static LockEntry table[kLockCount] = {
        {"/tmp/lock/lock_orboinfo", 0x800, -1, 0, 0},
        {"/tmp/lock/lock_pw", 0x10, -1, 0, 0},
        {"/tmp/lock/lock_gr", 0x20, -1, 0, 0},
        {"/tmp/lock/lock_rc", 0x80, -1, 0, 0},
        {"/tmp/lock/lock_host", 0x100, -1, 0, 0},
        {"/tmp/lock/lock_smb", 0x40, -1, 0, 0},
        {"/tmp/lock/lock_exports", 0x200, -1, 0, 0},
        {"/tmp/lock/lock_nw", 0x400, -1, 0, 0},
        {"/tmp/lock/lock_apple", 0x1000, -1, 0, 0},
        {"/tmp/lock/lock_snmp", 0x2000, -1, 0, 0},
        {"/tmp/lock/lock_win", 0x4000, -1, 0, 0},
        {"/tmp/lock/lock_tapebkp", 0x8000, -1, 0, 0},
        {"/tmp/lock/lock_connect", 0x10000, -1, 0, 0},
        {"/tmp/lock/lock_usbidmap", 0x20000, -1, 0, 0},
        {"/tmp/lock/lock_duseruid", 0x40000, -1, 0, 0},
        {"/tmp/lock/lock_dusergid", 0x80000, -1, 0, 0},
        {"/tmp/lock/lock_fstab", 0x100000, -1, 0, 0},
        {"/tmp/lock/lock_hotswap", 0x200000, -1, 0, 0},
    };
    return table;
}

int ReleaseLocks(int mask, bool* unlock_failed) {
    int result = 0;
    *unlock_failed = false;
    LockEntry* table = LockTable();
    for (int i = 0; i < kLockCount; ++i) {
        LockEntry& e = table[i];
        // Entries not held, or not in the mask, are passed over, so releasing a lock that is not
        // held is no failure.
        if (e.fd < 0 || (e.bit & mask) == 0) continue;
        // A nested take only drops the count; the flock and the file stay until the last release.
        if (e.count > 1) {
            --e.count;
            continue;
        }
        if (flock(e.fd, LOCK_UN) != 0) {
            *unlock_failed = true;
            result = -1;
        }
        // The entry is closed and reset even after a failed unlock, so it reads as free
        // afterwards; the loop goes on to the remaining entries, and any failure makes the result
        // -1.
        if (close(e.fd) != 0) result = -1;
        e.fd = -1;
        e.count = 0;
        e.op = 0;
    }
    return result;
}

int WithLocks(int mask, int op, const std::function<int()>& body) {
    // Any failure to take the locks is recorded as ERR_LOCK_FAILED, replacing whatever code the
    // lock call itself set.
    if (OBLIBFileLock(mask | op | OBLIB_LOCK_NB, 5) != 0) {
        OBLIBLastErrorSet(ERR_LOCK_FAILED, __FILE_NAME__, __LINE__);
        return -1;
    }
    // Released also when the body is left by an exception (an allocation failure).
    struct Held {
        int mask;
        bool released = false;
        ~Held() {
            if (!released) OBLIBFileUnlock(mask);
        }
    } held{mask};
    int code = body();
    // Set before the explicit unlock, so the destructor cannot unlock the same mask a second time.
    held.released = true;
    // The body's code wins; an unlock failure is reported only when the body succeeded.
    if (OBLIBFileUnlock(mask) != 0 && code == 0) code = ERR_UNLOCK_FAILED;
    if (code != 0) {
        OBLIBLastErrorSet(code, __FILE_NAME__, __LINE__);
        return -1;
    }
    return 0;
}

}  // namespace orbo::sdk
