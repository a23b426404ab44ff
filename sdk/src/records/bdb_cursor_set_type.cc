// ORBOBDbCursorSetType: sets how the next cursor read moves.
#include "base/error.h"
#include "orbo_bdb.h"

using namespace orbo::sdk;

// Stores the mode in the handle for the next ORBOBDbCursorGet without touching the database. Modes
// outside the AT_KEY to PREV range are refused with ERR_BAD_PARAMETERS.
extern "C" int ORBOBDbCursorSetType(ORBOBDB* pDb, int mode) {
    return Guarded(-1, [&] {
        if (pDb == nullptr || mode < ORBO_BDB_CURSOR_AT_KEY || mode > ORBO_BDB_CURSOR_PREV) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        pDb->cursorMode = mode;
        return 0;
    });
}
