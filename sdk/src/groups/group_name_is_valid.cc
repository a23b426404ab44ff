// ORBOGroupNameIsValid: the rule every written group name follows.
#include "base/error.h"
#include "oblib_unicode.h"
#include "orbo_group.h"
#include "orbo_user.h"

using namespace orbo::sdk;

extern "C" int ORBOGroupNameIsValid(const char* szName) {
    return Guarded(0, [&] {
        // A group name follows the user name rule, with a shorter limit.
        if (ORBOUserNameIsValid(szName) != 1 ||
            OBLIBUnicodeUTF8StrCountChar(szName) > ORBO_GROUP_NAME_MAX_CHARS) {
            OBLIB_SET_ERROR(ERR_BAD_GROUP);
            return 0;
        }
        return 1;
    });
}
