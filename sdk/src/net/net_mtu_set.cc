// ORBONetMtuSet: sets an interface's MTU live (on a gigabit link) and in the settings file.
#include <unistd.h>

#include "base/error.h"
#include "net/internal/net_request.h"
#include "orbo/platform.h"
#include "orbo_net.h"

using namespace orbo::sdk;
using orbo::platform::kLogErr;
using orbo::platform::Logf;

extern "C" int ORBONetMtuSet(const char* szMtu, const char* szIf) {
    return Guarded(-1, [&]() -> int {
        bool failed = false;
        ORBO_ETH_INFO info{};
        if (ORBONetEthInfoGet(&info, szIf) != 0) {
            Logf(kLogErr, "%s:%d Can not get EthInfo(%X).", __FILE_NAME__, __LINE__, OBLIBLastErrorGet());
            info.speed = 100;
            failed = true;
        }
        if (info.speed == 1000) {
            if (ORBONetMtuSetLive(szMtu, szIf) != 0) {
                Logf(kLogErr, "%s:%d Failed to ifconfig MTU Value(0x%04X)", __FILE_NAME__, __LINE__,
                     OBLIBLastErrorGet());
                failed = true;
            }
            sleep(kNetLinkSettleSeconds);
        }
        if (ORBONetMtuSetStored(szMtu, szIf) != 0) {
            Logf(kLogErr, "%s:%d Failed to ifconfig MTU Value(0x%04X)", __FILE_NAME__, __LINE__,
                 OBLIBLastErrorGet());
            return -1;
        }
        return failed ? -1 : 0;
    });
}
