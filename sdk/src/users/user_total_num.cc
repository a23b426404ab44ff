// ORBOUserTotalNum: counts the accounts that the enumeration lists.
#include <memory>

#include "base/error.h"
#include "orbo_user.h"

using namespace orbo::sdk;

extern "C" int ORBOUserTotalNum(int mask) {
    return Guarded(-1, [&] {
        mask &= ORBO_USER_ENUM_LOCAL | ORBO_USER_ENUM_DOMAIN;
        if (mask == 0) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        OBLIBSzList* list = PslOBLIBSzListAlloc(0);
        if (list == nullptr) return -1;
        const int count = ORBOUserEnum(&list, mask);  // may move the list
        OBLIBSzListFree(list);
        return count;
    });
}
