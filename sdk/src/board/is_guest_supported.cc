// ORBOIsGuestSupported: the factory "guestsupport" flag, read once per process.
#include <cstring>

#include "base/error.h"
#include "oblib_file.h"
#include "orbo_board.h"

namespace {
// -1 means not yet read. The first call stores 0 or 1, and later calls return that value without
// reading the file again.
int g_guest_supported = -1;
}

extern "C" int ORBOIsGuestSupported(void) {
    return orbo::sdk::Guarded(0, [&]() -> int {
        if (g_guest_supported < 0) {
            // Guest support is on by default: only a value read as exactly "no" turns it off, so a
            // missing file or key gives 1.
            g_guest_supported = 1;
            char value[32];
            if (OBLIBFileGetKeyValue("/etc.defaults/orboinfo.conf", "guestsupport", value,
                                     sizeof value, 0) > 0 &&
                std::strcmp(value, "no") == 0) {
                g_guest_supported = 0;
            }
        }
        return g_guest_supported;
    });
}
