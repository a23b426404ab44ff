// ORBOIsSMBEnabled: whether the SMB service is switched on in the system settings.
#include <strings.h>

#include "base/error.h"
#include "oblib_file.h"
#include "orbo_board.h"

extern "C" int ORBOIsSMBEnabled(void) {
    return orbo::sdk::Guarded(0, [&]() -> int {
        if (OBLIBFileLock(OBLIB_LOCK_ORBOINFO | OBLIB_LOCK_SH | OBLIB_LOCK_NB, 10) != 0) return 0;
        char value[20];
        int r = OBLIBFileGetKeyValue("/etc/orboinfo.conf", "runsamba", value, sizeof value, 0);
        OBLIBFileUnlock(OBLIB_LOCK_ORBOINFO);
        return r > 0 && strcasecmp(value, "yes") == 0 ? 1 : 0;
    });
}
