// ORBOShareDBDelete: removes a share from the share cache.
#include <string>

#include "accounts/account_cache.h"
#include "base/error.h"
#include "shares/internal/share_db.h"
#include "users/user_db.h"

using namespace orbo::sdk;

extern "C" int ORBOShareDBDelete(ORBOBDB* pDb, const char* szName) {
    return Guarded(-1, [&] {
        if (pDb == nullptr || szName == nullptr) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        std::string key;
        if (!UpperKey(szName, &key, kShareKeyLimit) || key[0] == '#') {
            OBLIB_SET_ERROR(ERR_BAD_SHARE_NAME);
            return -1;
        }
        // The cache no longer matches smb.conf until the dump that follows.
        if (const int code = UnstampBeforeChange({pDb}); code != 0) {
            OBLIB_SET_ERROR(code);
            return -1;
        }
        if (ORBOBDbDelete(pDb, key.data(), static_cast<int>(key.size())) != 0 &&
            OBLIBLastErrorGet() != ERR_KEY_NOT_FOUND) {
            return -1;
        }
        return 0;
    });
}
