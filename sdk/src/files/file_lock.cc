// OBLIBFileLock: takes cross-process file locks in table order, polling every 50 ms.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

#include "base/error.h"
#include "base/path.h"
#include "files/lock_table.h"
#include "oblib_file.h"

using namespace orbo::sdk;

namespace {

constexpr int kAllBits = 0x3FFFF0;

void Sleep50ms() {
    struct timespec ts = {0, 50 * 1000 * 1000};
    while (nanosleep(&ts, &ts) != 0) {
    }
}

bool ValidOp(int op) {
    int mode = op & ~OBLIB_LOCK_NB;
    return op == (op & 7) && (mode == OBLIB_LOCK_SH || mode == OBLIB_LOCK_EX);
}

// Opens a lock file: by its name in the held lock folder, or by path when none is held. The
// descriptor, or -1.
int OpenLockFile(const LockEntry& e, const HeldLockFolder& folder) {
    if (folder == nullptr) return open(RealPath(e.path).c_str(), O_RDONLY | O_CLOEXEC);
    return openat(folder->get(), std::strrchr(e.path, '/') + 1, O_RDONLY | O_CLOEXEC);
}

// One attempt. Returns 1 when every wanted lock is held, 0 when the attempt failed (and has
// released what it took), -1 when a held shared lock would have to become exclusive.
int Attempt(int want, int op, const HeldLockFolder& folder) {
    LockEntry* table = LockTable();
    int taken = 0;
    int held = 0;
    for (int i = 0; i < kLockCount; ++i) {
        LockEntry& e = table[i];
        if ((e.bit & want) == 0) continue;
        if (e.fd >= 0) {
            taken |= e.bit;
            held |= e.bit;
            ++e.count;
            // A shared lock is never upgraded in place.
            if ((e.op & OBLIB_LOCK_SH) && (op & OBLIB_LOCK_EX)) {
                bool ignored;
                ReleaseLocks(taken, &ignored);
                return -1;
            }
            continue;
        }
        int fd = -1;
        try {
            fd = OpenLockFile(e, folder);
        } catch (const std::bad_alloc&) {
            bool ignored;
            ReleaseLocks(taken, &ignored);  // an attempt that fails holds nothing
            throw;
        }
        if (fd < 0) continue;
        e.fd = fd;
        e.count = 1;
        e.op = op;
        taken |= e.bit;
        if (flock(fd, op) != 0) break;
        held |= e.bit;
    }
    if (held == want) return 1;
    bool ignored;
    ReleaseLocks(taken, &ignored);
    return 0;
}

}  // namespace

extern "C" int OBLIBFileLock(int request, int timeout) {
    return Guarded(-1, [&]() -> int {
        const int op = request & kLockOpMask;
        const int want = request & ~kLockOpMask;
        if (timeout < 0 || want == 0 || (want & ~kAllBits) != 0 || !ValidOp(op)) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        // Only as many 50 ms steps as the timeout allows: 20 * timeout + 1 attempts. The
        // folder is looked at before each, as the lock files are found through it.
        for (long elapsed = 0;;) {
            HeldLockFolder folder;
            if (CheckLockFolder(&folder) != 0) return -1;
            int r = Attempt(want, op, folder);
            if (r == 1) return 0;
            if (r < 0 || timeout == 0) break;
            elapsed += 5;
            if (elapsed > static_cast<long>(timeout) * 100) break;
            Sleep50ms();
        }
        OBLIB_SET_ERROR(ERR_LOCK_FAILED);
        return -1;
    });
}
