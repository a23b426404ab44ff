// ORBONetMtuSetLive: sets the MTU of the running interface.
#include <sys/ioctl.h>

#include "base/error.h"
#include "net/internal/net_request.h"
#include "orbo/platform.h"
#include "orbo_net.h"

using namespace orbo::sdk;

extern "C" int ORBONetMtuSetLive(const char* szMtu, const char* szIf) {
    return Guarded(-1, [&]() -> int {
        int mtu = 0;
        if (!UsableName(szIf) || !ParseMtu(szMtu, &mtu)) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        NetSocket sock;
        if (!sock.valid()) {
            OBLIB_SET_ERROR(ERR_SYSTEM_FAILED);
            return -1;
        }
        struct ifreq ifr = RequestFor(szIf);
        ifr.ifr_mtu = mtu;
        if (sock.Request(SIOCSIFMTU, &ifr) != 0) {
            OBLIB_SET_ERROR(ERR_SYSTEM_FAILED);
            return -1;
        }
        return 0;
    });
}
