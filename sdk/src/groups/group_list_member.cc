// ORBOGroupListMember: the members of a group.
#include <strings.h>
#include <cstdlib>
#include <string>

#include "base/error.h"
#include "orbo/platform.h"
#include "orbo_group.h"
#include "orbo_user.h"

using namespace orbo::sdk;

// *ppList must already be allocated. Members are appended to the names already in it. Returns 0,
// or -1 with the error set.
extern "C" int ORBOGroupListMember(const char* szName, OBLIBSzList** ppList) {
    return Guarded(-1, [&] {
        if (szName == nullptr || ppList == nullptr || *ppList == nullptr) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        // Every local account is a member of "users".
        if (strcasecmp(szName, "users") == 0) {
            return ORBOUserEnum(ppList, ORBO_USER_ENUM_LOCAL) < 0 ? -1 : 0;
        }
        ORBOGROUP* group = nullptr;
        if (ORBOGroupGet(szName, &group) != 0) {
            // group is freed on failure too; std::free accepts the null it may still hold.
            std::free(group);
            return -1;
        }
        ORBOUSERDB* users = UserDbOpenAndCheck();
        char* valid = nullptr;
        int valid_cap = 0;
        int rc = users == nullptr ? -1
                                  : ORBOUserGetValidUserList(group->members, &valid, &valid_cap,
                                                             nullptr, users);
        ORBOUserDBClose(users);
        std::free(group);
        // The loop runs only after a successful validation. Empty segments are skipped, so "a,,b"
        // pushes "a" and "b". A failed push sets rc to -1, which ends the loop at its next test.
        for (std::string_view rest = rc == 0 ? valid : ""; rc == 0 && !rest.empty();) {
            const size_t comma = rest.find(',');
            const std::string member(rest.substr(0, comma));
            if (!member.empty() && OBLIBSzListPush(ppList, member.c_str()) < 0) rc = -1;
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
        std::free(valid);
        return rc;
    });
}
