// ORBOUserSet: creates, updates or renames one account.
#include "base/error.h"
#include "orbo_user.h"

using namespace orbo::sdk;

// Wraps ORBOUserSetMulti for a single account. A null szOldName creates the account; otherwise
// szOldName names the account to update or rename.
extern "C" int ORBOUserSet(const char* szOldName, ORBOUSER* pUser) {
    return Guarded(-1, [&] {
        if (pUser == nullptr) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        const char* old_names[1] = {szOldName};
        ORBOUSER* users[1] = {pUser};
        return ORBOUserSetMulti(old_names, users, 1);
    });
}
