// ORBONetMtuSetStored: stores an interface's MTU in the settings file.
#include <cstdio>

#include "base/error.h"
#include "net/internal/net_request.h"
#include "oblib_file.h"
#include "orbo/platform.h"
#include "orbo_net.h"

using namespace orbo::sdk;
using orbo::platform::kLogErr;
using orbo::platform::Logf;

namespace {

constexpr const char* kSettingsFile = "/etc/orboinfo.conf";

}  // namespace

extern "C" int ORBONetMtuSetStored(const char* szMtu, const char* szIf) {
    return Guarded(-1, [&]() -> int {
        // The key must fit its 12-byte buffer whole: a cut key would set another setting. Only a
        // value the live set takes is stored: the stored value is applied live at the next
        // restore, and any other text (quotes, "$", blanks) has no place in the settings file.
        char key[12];
        int mtu = 0;
        if (!ParseMtu(szMtu, &mtu) || szIf == nullptr || szIf[0] == '\0' ||
            std::snprintf(key, sizeof key, "%s_mtu", szIf) >= static_cast<int>(sizeof key)) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        if (OBLIBFileLock(OBLIB_LOCK_ORBOINFO | OBLIB_LOCK_EX | OBLIB_LOCK_NB, 5) != 0) {
            Logf(kLogErr, "%s (%d) Failed to lock orboinfo(%X)", __FILE_NAME__, __LINE__,
                 OBLIBLastErrorGet());
            return -1;
        }
        int result = 0;
        if (OBLIBFileSetKeyValue(kSettingsFile, key, szMtu, "%s=\"%s\"\n") < 0) {
            Logf(kLogErr, "%s (%d) Failed to set MTU value(%X)", __FILE_NAME__, __LINE__,
                 OBLIBLastErrorGet());
            result = -1;
        }
        if (OBLIBFileUnlock(OBLIB_LOCK_ORBOINFO) != 0) {
            Logf(kLogErr, "%s (%d) Failed to unlock orboinfo(%X)", __FILE_NAME__, __LINE__,
                 OBLIBLastErrorGet());
            return -1;
        }
        return result;
    });
}
