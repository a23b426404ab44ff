// ORBOBDbCursorGet: reads the record the cursor moves to.
#include <db_185.h>
#include <cerrno>

#include "base/error.h"
#include "records/bdb_store.h"

using namespace orbo::sdk;

namespace {

// Reads one record at the handle's cursor and copies its key and value out with BdbCopyOut. The
// handle's cursorMode, set by ORBOBDbCursorSetType, chooses the db_185 seq flag. With skipMarkers
// equal to 1, records whose key starts with '#' are passed over. Once a record is skipped,
// cursorMode is rewritten to NEXT or PREV, and it stays that way for later calls.
// ERR_END_OF_RECORDS is recorded when seq finds nothing.
unsigned SeqFlag(int mode) {
    switch (mode) {
        case ORBO_BDB_CURSOR_AT_KEY:
            return R_CURSOR;
        case ORBO_BDB_CURSOR_FIRST:
            return R_FIRST;
        case ORBO_BDB_CURSOR_LAST:
            return R_LAST;
        case ORBO_BDB_CURSOR_PREV:
            return R_PREV;
        default:
            return R_NEXT;
    }
}

// The mode that continues a walk past a skipped marker.
int ContinueMode(int mode) {
    // For example, a FIRST or AT_KEY read that lands on a '#' key retries with NEXT, and a LAST
    // read retries with PREV.
    switch (mode) {
        case ORBO_BDB_CURSOR_LAST:
        case ORBO_BDB_CURSOR_PREV:
            return ORBO_BDB_CURSOR_PREV;
        default:
            return ORBO_BDB_CURSOR_NEXT;
    }
}

}  // namespace

extern "C" int ORBOBDbCursorGet(ORBOBDB* pDb, int skipMarkers, char** ppKey, int* pcbKey,
                                char** ppValue, int* pcbValue) {
    return Guarded(-1, [&] {
        if (pDb == nullptr || pDb->db == nullptr || ppKey == nullptr || pcbKey == nullptr ||
            ppValue == nullptr || pcbValue == nullptr) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        // AT_KEY positions on the key the caller passes in, so *ppKey and *pcbKey must hold one.
        if (pDb->cursorMode == ORBO_BDB_CURSOR_AT_KEY && (*ppKey == nullptr || *pcbKey <= 0)) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        for (;;) {
            DBT key{};
            DBT value{};
            if (pDb->cursorMode == ORBO_BDB_CURSOR_AT_KEY) {
                // seq reads the caller's own key buffer for R_CURSOR.
                key.data = *ppKey;
                key.size = static_cast<size_t>(*pcbKey);
            }
            const int rc = pDb->db->seq(pDb->db, &key, &value, SeqFlag(pDb->cursorMode));
            // RET_SPECIAL means seq found no record in that direction.
            if (rc == RET_SPECIAL) {
                OBLIB_SET_ERROR(ERR_END_OF_RECORDS);
                return -1;
            }
            if (rc != RET_SUCCESS) {
                OBLIB_SET_ERROR(BdbFailure(BdbOp::kSeq, errno, __FILE_NAME__, __LINE__));
                return -1;
            }
            const bool marker = key.size > 0 && static_cast<const char*>(key.data)[0] == '#';
            if (skipMarkers == 1 && marker) {
                // Without this change the retry would use the same flag again and could return to
                // the same marker.
                pDb->cursorMode = ContinueMode(pDb->cursorMode);
                continue;
            }
            // The key is copied before the value; a failure in either returns -1 with its code.
            int code = BdbCopyOut(key.data, key.size, ppKey, pcbKey);
            if (code == 0) code = BdbCopyOut(value.data, value.size, ppValue, pcbValue);
            if (code != 0) {
                OBLIB_SET_ERROR(code);
                return -1;
            }
            return 0;
        }
    });
}
