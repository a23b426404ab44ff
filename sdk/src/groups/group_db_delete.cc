// ORBOGroupDBDelete: removes a group from the three stores of the group cache.
#include <charconv>
#include <cstring>
#include <string>

#include "base/error.h"
#include "groups/group_db.h"
#include "orbo/platform.h"
#include "users/user_db.h"

using namespace orbo::sdk;
using orbo::platform::kLogErr;
using orbo::platform::Logf;

extern "C" int ORBOGroupDBDelete(ORBOGROUPDB* pDb, const char* szUpper, int cbUpper) {
    return Guarded(-1, [&] {
        if (pDb == nullptr || szUpper == nullptr || cbUpper < 0) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        // The key carries a trailing NUL, as the stores' name keys do. Names with a backslash are
        // domain groups and are refused.
        const std::string key = std::string(szUpper, static_cast<size_t>(cbUpper)) + '\0';
        if (key.find('\\') != std::string::npos) {
            OBLIB_SET_ERROR(ERR_BAD_GROUP);
            return -1;
        }
        std::string line;
        int code = StoreGetText(pDb->pGRPName, key, &line);
        if (code != 0) {
            OBLIB_SET_ERROR(code == ERR_KEY_NOT_FOUND ? ERR_GROUP_NOT_FOUND : code);
            return -1;
        }
        const auto fields = SplitFields(line);
        if (fields.size() != 4 || fields[0].empty()) {
            Logf(kLogErr, "%s:%d ORBOGroupDBUnpack failed. orboerr=0x%04X", __FILE_NAME__,
                 __LINE__, ERR_BAD_RECORD);
            OBLIB_SET_ERROR(ERR_BAD_RECORD);
            return -1;
        }
        int gid = 0;
        std::from_chars(fields[2].data(), fields[2].data() + fields[2].size(), gid);
        // The unsigned cast makes negative gids count as protected, along with every gid up to
        // ORBO_GID_PROTECTED.
        if (static_cast<unsigned>(gid) <= ORBO_GID_PROTECTED) {
            OBLIB_SET_ERROR(ERR_GROUP_PROTECTED);
            return -1;
        }
        // The stores change only after UnstampBeforeChange succeeds, so nothing has been removed
        // when it fails.
        if ((code = UnstampBeforeChange(kGroupCache, pDb)) != 0) {
            OBLIB_SET_ERROR(code);
            return -1;
        }
        // The id record is removed first, keeping any other group that shares the gid. Then the
        // name and description records are deleted, and a missing description is accepted.
        if ((code = RemoveIdEntry(pDb->pGRPGID, UidKey(gid), key)) != 0) {
            OBLIB_SET_ERROR(code);
            return -1;
        }
        for (ORBOBDB* store : {pDb->pGRPName, pDb->pGRPDesc}) {
            if (ORBOBDbDelete(store, key.data(), static_cast<int>(key.size())) != 0 &&
                OBLIBLastErrorGet() != ERR_KEY_NOT_FOUND) {
                return -1;
            }
        }
        return 0;
    });
}
