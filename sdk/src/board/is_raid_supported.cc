// ORBOIsRaidSupported: the factory "supportraid" flag, read once per process.
#include <strings.h>

#include "base/error.h"
#include "oblib_file.h"
#include "orbo_board.h"

namespace {
// -1 means not yet read. The first call stores 0 or 1, and later calls return the cached value.
int g_raid_supported = -1;
}

extern "C" int ORBOIsRaidSupported(void) {
    return orbo::sdk::Guarded(0, [&]() -> int {
        if (g_raid_supported < 0) {
            // RAID is off by default: only "yes", in any case, turns it on. The five-byte buffer
            // has room for "yes" and its NUL.
            g_raid_supported = 0;
            char value[5];
            if (OBLIBFileGetKeyValue("/etc.defaults/orboinfo.conf", "supportraid", value,
                                     sizeof value, 0) > 0 &&
                strcasecmp(value, "yes") == 0) {
                g_raid_supported = 1;
            }
        }
        return g_raid_supported;
    });
}
