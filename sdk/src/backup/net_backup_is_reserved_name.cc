// NetBackupIsReservedName: the names no network-backup account may take.
#include <strings.h>

#include <initializer_list>

#include "base/error.h"
#include "orbo_backup.h"

using namespace orbo::sdk;

// Returns 1 or 0, never an error: a null name, or an allocation failure caught by Guarded, counts
// as not reserved.
extern "C" int NetBackupIsReservedName(const char* szName) {
    return Guarded(0, [&]() -> int {
        if (szName == nullptr) return 0;
        // Compared with strcasecmp, so "ROOT" or "Admin" is reserved too.
        for (const char* reserved : {"root", "admin", "rsync"}) {
            if (strcasecmp(szName, reserved) == 0) return 1;
        }
        return 0;
    });
}
