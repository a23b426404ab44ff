// ORBONetMtuGet: the MTU of an interface.
#include <sys/ioctl.h>

#include "base/error.h"
#include "net/internal/net_request.h"
#include "orbo/platform.h"
#include "orbo_net.h"

using namespace orbo::sdk;
using orbo::platform::kLogErr;
using orbo::platform::Logf;

extern "C" int ORBONetMtuGet(const char* szIf) {
    return Guarded(-1, [&]() -> int {
        if (!UsableName(szIf)) {
            Logf(kLogErr, "%s:%d interface name is too long", __FILE_NAME__, __LINE__);
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        NetSocket sock;
        if (!sock.valid()) return 0;
        struct ifreq ifr = RequestFor(szIf);
        if (sock.Request(SIOCGIFMTU, &ifr) != 0) return 0;
        return ifr.ifr_mtu;
    });
}
