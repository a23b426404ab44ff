// ORBOGroupGetFreeGid: the next group id that no group has.
#include <charconv>
#include <cstdlib>
#include <string>

#include "base/error.h"
#include "groups/group_db.h"
#include "records/bdb_store.h"
#include "users/user_db.h"

using namespace orbo::sdk;

namespace {

// The highest id in the id store, or -1 with the code in *code.
int LastGid(ORBOBDB* ids, int* code) {
    int gid = -1;
    const int got = LastIdInStore(ids, &gid);
    // An empty store gives 0, so the search below starts at ORBO_GID_FIRST.
    if (got == ERR_END_OF_RECORDS) {
        gid = 0;
    } else if (got != 0) {
        *code = ERR_DB_READ;
        gid = -1;
    }
    return gid;
}

}  // namespace

// Returns a gid that has no entry in the gid store, or -1. The search starts after the
// kCurrentGidKey marker, or after the highest stored id when there is no marker, and wraps within
// the range.
extern "C" int ORBOGroupGetFreeGid(ORBOGROUPDB* pDb) {
    return Guarded(-1, [&] {
        if (pDb == nullptr) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        int current = 0;
        int code = 0;
        if (const int got = BdbGetInt(pDb->pGRPGID, kCurrentGidKey, kCurrentGidKeyLen, &current);
            got != 0) {
            if (got != ERR_KEY_NOT_FOUND) {
                OBLIB_SET_ERROR(ERR_DB_READ);
                return -1;
            }
            current = LastGid(pDb->pGRPGID, &code);
            if (code != 0) {
                OBLIB_SET_ERROR(code);
                return -1;
            }
        }
        // If current is 1500, start is 1501. If current is ORBO_GID_LAST, or start falls outside
        // the range (for example current 0 from an empty store), the search begins at
        // ORBO_GID_FIRST.
        int start = current < ORBO_GID_LAST ? current + 1 : ORBO_GID_FIRST;
        if (start <= ORBO_GID_FIRST || start > ORBO_GID_LAST) start = ORBO_GID_FIRST;
        int gid = start;
        // Each id in the range is probed at most once, ending back at start. A full range yields
        // ERR_NO_FREE_GID.
        do {
            const std::string key = UidKey(gid);
            std::string name;
            const int have = StoreGetText(pDb->pGRPGID, key, &name);
            // Only a missing key counts as free. Any other read failure stops the search.
            if (have == ERR_KEY_NOT_FOUND) return gid;
            if (have != 0) {
                OBLIB_SET_ERROR(ERR_DB_READ);
                return -1;
            }
            gid = gid == ORBO_GID_LAST ? ORBO_GID_FIRST : gid + 1;
        } while (gid != start);
        OBLIB_SET_ERROR(ERR_NO_FREE_GID);
        return -1;
    });
}
