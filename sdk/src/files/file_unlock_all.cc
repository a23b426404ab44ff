// OBLIBFileUnlockAll: closes every lock file this process holds, without unlocking, so that
// a freshly forked child does not keep the parent's locks open in the program it starts.
#include <unistd.h>

#include "base/error.h"
#include "files/lock_table.h"
#include "oblib_file.h"

using namespace orbo::sdk;

extern "C" int OBLIBFileUnlockAll(void) {
    return Guarded(-1, [&]() -> int {
        int result = 0;
        LockEntry* table = LockTable();
        for (int i = 0; i < kLockCount; ++i) {
            LockEntry& e = table[i];
            if (e.fd >= 0 && close(e.fd) != 0) result = -1;
            e.fd = -1;
            e.count = 0;
            e.op = 0;
        }
        return result;
    });
}
