// ORBOUserGet: reads one account by name.
#include <string>

#include "internal/error.h"
#include "internal/user_db.h"
#include "orbo/platform.h"

using namespace orbo::sdk;
using orbo::platform::kLogErr;
using orbo::platform::Logf;

// UpperKey turns szName into its key before the lookup. The lookup runs inside WithUserDbShared,
// and ORBOUserDBGet supplies the result and error code.
extern "C" int ORBOUserGet(const char* szName, ORBOUSER** ppUser) {
    return Guarded(-1, [&] {
        if (szName == nullptr || ppUser == nullptr) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        std::string key;
        if (!UpperKey(szName, &key)) {
            Logf(kLogErr, "%s:%d OBLIBUnicodeUTF8StrUpper failed, str=%s", __FILE_NAME__,
                 __LINE__, szName);
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        return WithUserDbShared([&](ORBOUSERDB* db) -> int {
            // A failed lookup is passed on as the last error code.
            return ORBOUserDBGet(db, key.c_str(), ppUser) == 0 ? 0 : OBLIBLastErrorGet();
        });
    });
}
