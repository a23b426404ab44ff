// OBLIBFileUnlock: releases cross-process file locks.
#include "base/error.h"
#include "files/lock_table.h"
#include "oblib_file.h"

using namespace orbo::sdk;

extern "C" int OBLIBFileUnlock(int mask) {
    return Guarded(-1, [&]() -> int {
        bool unlock_failed = false;
        // The result of ReleaseLocks is returned as is; a failed unlock only records
        // ERR_UNLOCK_FAILED.
        int r = ReleaseLocks(mask, &unlock_failed);
        if (unlock_failed) OBLIB_SET_ERROR(ERR_UNLOCK_FAILED);
        return r;
    });
}
