// ORBOUserGet: reads one account by name.
#include <string>

#include "base/error.h"
#include "oblib_file.h"
#include "users/user_db.h"

using namespace orbo::sdk;

// Looks the account up by its upper-cased name key, so the match ignores case. The read runs under
// a shared lock, and the lambda returns 0 or the last error code.
extern "C" int ORBOUserGet(const char* szName, ORBOUSER** ppUser) {
    return Guarded(-1, [&] {
        if (szName == nullptr || ppUser == nullptr) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        std::string key;
        if (!UpperNameKey(szName, &key)) return -1;
        return WithUserDb(OBLIB_LOCK_SH, [&](ORBOUSERDB* db) -> int {
            return ORBOUserDBGet(db, key.c_str(), ppUser) == 0 ? 0 : OBLIBLastErrorGet();
        });
    });
}
