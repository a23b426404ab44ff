// ORBOShareDBGet: reads one share of an open share cache.
#include <cstdlib>
#include <string>

#include "base/error.h"
#include "shares/internal/share_db.h"
#include "users/user_db.h"

using namespace orbo::sdk;

extern "C" int ORBOShareDBGet(ORBOBDB* pDb, const char* szName, ORBOSHARE** ppShare) {
    return Guarded(-1, [&] {
        if (pDb == nullptr || szName == nullptr || ppShare == nullptr) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        std::string key;
        // The lookup key is the name in upper case, limited by kShareKeyLimit; a key starting with
        // '#' would reach a section record, so it is reported as not found.
        if (!UpperKey(szName, &key, kShareKeyLimit) || key[0] == '#') {
            OBLIB_SET_ERROR(ERR_SHARE_NOT_FOUND);
            return -1;
        }
        char* value = nullptr;
        int cap = 0;
        if (ORBOBDbGet(pDb, key.data(), static_cast<int>(key.size()), &value, &cap) != 0) {
            // value starts out null, so freeing it is harmless when the lookup allocated nothing.
            std::free(value);
            // Only a missing key becomes ERR_SHARE_NOT_FOUND; any other store error is kept as it
            // is.
            if (OBLIBLastErrorGet() == ERR_KEY_NOT_FOUND) OBLIB_SET_ERROR(ERR_SHARE_NOT_FOUND);
            return -1;
        }
        ORBOSHARE* share = UnpackShare(value, static_cast<size_t>(cap));
        std::free(value);
        if (share == nullptr) return -1;
        // The caller's old share is freed and replaced only on success, so on failure *ppShare is
        // left as it was.
        std::free(*ppShare);
        *ppShare = share;
        return 0;
    });
}
