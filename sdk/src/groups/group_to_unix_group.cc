// ORBOGroupToUnixGroup: the system form (struct group) of a group record.
#include "base/error.h"
#include "orbo_group.h"

using namespace orbo::sdk;

namespace {

// The password field of every group the appliance keeps.
char kNoPassword[] = "x";

}  // namespace

extern "C" int ORBOGroupToUnixGroup(const ORBOGROUP* pGroup, struct group* pUnix) {
    return Guarded(-1, [&] {
        if (pGroup == nullptr || pGroup->szName == nullptr || pUnix == nullptr) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        pUnix->gr_name = pGroup->szName;
        pUnix->gr_passwd = kNoPassword;
        pUnix->gr_gid = static_cast<gid_t>(pGroup->gid);
        pUnix->gr_mem = pGroup->members;
        return 0;
    });
}
