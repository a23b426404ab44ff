// ORBOUserGetAvailableNum: how many more accounts the appliance takes.
#include <charconv>
#include <cstring>

#include "base/error.h"
#include "oblib_file.h"
#include "orbo_user.h"

using namespace orbo::sdk;

namespace {

constexpr const char kFactorySettings[] = "/etc.defaults/orboinfo.conf";

}  // namespace

extern "C" int ORBOUserGetAvailableNum(void) {
    return Guarded(-1, [&] {
        char value[32];
        if (OBLIBFileGetKeyValue(kFactorySettings, "maxaccounts", value, sizeof value, 0) <= 0) {
            return -1;
        }
        if (value[0] == '\0') return 0;
        int max = 0;
        const auto [end, ec] = std::from_chars(value, value + std::strlen(value), max);
        if (ec != std::errc() || *end != '\0') {
            OBLIB_SET_ERROR(ERR_BAD_RECORD);
            return -1;
        }
        const int total = ORBOUserTotalNum(ORBO_USER_ENUM_LOCAL | ORBO_USER_ENUM_DOMAIN);
        if (total < 0) return -1;
        // Fewer free places than none is none: a negative count would read as a failure.
        return max > total ? max - total : 0;
    });
}
