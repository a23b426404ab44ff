// ORBOUserGetFreeUid: the next user id not in use, from 1024 to 3072.
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/error.h"
#include "users/user_db.h"

using namespace orbo::sdk;

// Starts just after the last handed-out uid and probes upward, wrapping once to ORBO_UID_FIRST. It
// returns the first id that has no uid record.
extern "C" int ORBOUserGetFreeUid(ORBOUSERDB* pDb) {
    return Guarded(-1, [&] {
        if (pDb == nullptr) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        int start = 0;
        char* buf = nullptr;
        int cap = 0;
        // The remembered current uid counts only when it is stored as exactly four bytes. When it
        // is absent, the highest id in the store is used instead, and an empty store
        // (ERR_END_OF_RECORDS) gives 0.
        if (ORBOBDbGet(pDb->pPWDUID, kCurrentUidKey, kCurrentUidKeyLen, &buf, &cap) == 0 &&
            cap == sizeof(int32_t)) {
            int32_t current;
            std::memcpy(&current, buf, sizeof current);
            start = current + 1;
        } else if (OBLIBLastErrorGet() == ERR_KEY_NOT_FOUND) {
            int last = 0;
            const int code = LastIdInStore(pDb->pPWDUID, &last);
            if (code != 0 && code != ERR_END_OF_RECORDS) {
                std::free(buf);
                OBLIB_SET_ERROR(ERR_DB_READ);
                return -1;
            }
            start = last + 1;
        } else {
            std::free(buf);
            OBLIB_SET_ERROR(ERR_DB_READ);
            return -1;
        }
        std::free(buf);
        // Any start outside the range resets to ORBO_UID_FIRST. For example, an empty store gives
        // start 1, which is below the range, so probing begins at ORBO_UID_FIRST.
        if (start < ORBO_UID_FIRST + 1 || start > ORBO_UID_LAST) start = ORBO_UID_FIRST;
        int candidate = start;
        do {
            const std::string key = UidKey(candidate);
            char* value = nullptr;
            int value_cap = 0;
            const int found = ORBOBDbGet(pDb->pPWDUID, key.data(), static_cast<int>(key.size()),
                                         &value, &value_cap);
            std::free(value);
            if (found != 0) {
                // Only a clean not-found marks a free id. Any other read error aborts, with that
                // error left set.
                if (OBLIBLastErrorGet() == ERR_KEY_NOT_FOUND) return candidate;
                return -1;
            }
            // After ORBO_UID_LAST the probe wraps to ORBO_UID_FIRST, so coming back to start means
            // every id in the range is taken.
            candidate = candidate == ORBO_UID_LAST ? ORBO_UID_FIRST : candidate + 1;
        } while (candidate != start);
        OBLIB_SET_ERROR(ERR_NO_FREE_UID);
        return -1;
    });
}
