// ORBOGroupDBGetByCursor: the next group of a walk over the group cache.
#include <strings.h>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/error.h"
#include "groups/group_db.h"
#include "orbo/platform.h"

using namespace orbo::sdk;
using orbo::platform::kLogErr;
using orbo::platform::Logf;

// Advances the name store's cursor until a group passes the filters. Its type must share a bit
// with mask, and unless includeSystem is nonzero, local groups with a gid in 0..ORBO_GID_PROTECTED
// are skipped, except "users" in any case. Returns 0 with *ppGroup filled, or -1 at the end or on
// error.
extern "C" int ORBOGroupDBGetByCursor(ORBOGROUPDB* pDb, ORBOGROUP** ppGroup, int mask,
                                      int includeSystem) {
    return Guarded(-1, [&] {
        if (pDb == nullptr || ppGroup == nullptr) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        char* key = nullptr;
        int key_cap = 0;
        char* value = nullptr;
        int value_cap = 0;
        int rc = -1;
        for (;;) {
            if (ORBOBDbCursorGet(pDb->pGRPName, 1, &key, &key_cap, &value, &value_cap) != 0) {
                // End of records keeps its own code, so callers can tell that the walk ended;
                // other read failures become ERR_GROUP_NOT_FOUND.
                if (OBLIBLastErrorGet() != ERR_END_OF_RECORDS) OBLIB_SET_ERROR(ERR_GROUP_NOT_FOUND);
                break;
            }
            // A walk begun at the first (last) record goes on with the next (previous) one.
            ORBOBDB* names = pDb->pGRPName;
            if (names->cursorMode == ORBO_BDB_CURSOR_FIRST) names->cursorMode = ORBO_BDB_CURSOR_NEXT;
            if (names->cursorMode == ORBO_BDB_CURSOR_LAST) names->cursorMode = ORBO_BDB_CURSOR_PREV;
            // The value is cut at its first NUL within value_cap before it is unpacked.
            const std::string line(value, ::strnlen(value, static_cast<size_t>(value_cap)));
            if (ORBOGroupDBUnpack(line.c_str(), ppGroup) != 0) {
                Logf(kLogErr, "%s:%d ORBOGroupDBUnpack failed. orboerr=0x%04X", __FILE_NAME__,
                     __LINE__, OBLIBLastErrorGet());
                break;
            }
            const ORBOGROUP* g = *ppGroup;
            // A skipped group still leaves its unpacked record in *ppGroup until the next one
            // replaces it.
            if ((g->groupType & mask) == 0) continue;
            if (g->groupType == ORBO_GROUP_LOCAL && includeSystem == 0 && g->gid >= 0 &&
                g->gid <= ORBO_GID_PROTECTED && strcasecmp(g->szName, "users") != 0) {
                continue;
            }
            rc = 0;
            break;
        }
        std::free(key);
        std::free(value);
        return rc;
    });
}
