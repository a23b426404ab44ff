// ORBOShareDBSet: stores a share in the share cache.
#include <string>

#include "accounts/account_cache.h"
#include "base/error.h"
#include "shares/internal/share_db.h"
#include "users/user_db.h"

using namespace orbo::sdk;

extern "C" int ORBOShareDBSet(ORBOBDB* pDb, const char* szOldName, const ORBOSHARE* pShare) {
    return Guarded(-1, [&] {
        if (pDb == nullptr || pShare == nullptr || pShare->szName == nullptr) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        // The record is checked as a whole (name, path, no line ends) before anything changes.
        ORBOSHARE* checked = nullptr;
        // ORBOShareAlloc builds a checked copy, and the stored value is packed from that copy
        // rather than from the caller's record.
        const int ok = ORBOShareAlloc(&checked, pShare->szName, pShare->szComment, pShare->szPath,
                                      pShare->szInvalidUsers, pShare->szWriteList,
                                      pShare->szReadList, pShare->fType, pShare->browseable,
                                      pShare->ftpWriteOnly);
        const std::string value = ok == 0 ? PackShare(checked) : std::string();
        // checked is freed before ok is tested, so both paths release it.
        std::free(checked);
        if (ok != 0) return -1;
        std::string key;
        if (!UpperKey(pShare->szName, &key, kShareKeyLimit)) {
            OBLIB_SET_ERROR(ERR_BAD_SHARE_NAME);
            return -1;
        }
        // The cache no longer matches smb.conf until the dump that follows.
        if (const int code = UnstampBeforeChange({pDb}); code != 0) {
            OBLIB_SET_ERROR(code);
            return -1;
        }
        // Renaming: the old record is deleted first, so if the set below fails the share is gone
        // under both names.
        if (szOldName != nullptr) {
            if (ORBOShareDBDelete(pDb, szOldName) != 0) return -1;
        } else {
            std::string old;
            // A new share may not take an existing key; in the rename branch nothing is checked,
            // and a record already stored under the new key is overwritten.
            if (StoreGetText(pDb, key, &old) == 0) {
                OBLIB_SET_ERROR(ERR_SHARE_EXISTS);
                return -1;
            }
        }
        if (ORBOBDbSet(pDb, key.data(), static_cast<int>(key.size()), value.data(),
                       static_cast<int>(value.size())) != 0) {
            return -1;
        }
        return 0;
    });
}
