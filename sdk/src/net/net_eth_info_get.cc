// ORBONetEthInfoGet: link speed, duplex and MTU of an interface.
#include <cerrno>
#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>

#include "base/error.h"
#include "net/internal/net_request.h"
#include "orbo/platform.h"
#include "orbo_net.h"

using namespace orbo::sdk;

extern "C" int ORBONetEthInfoGet(ORBO_ETH_INFO* pInfo, const char* szIf) {
    return Guarded(-1, [&]() -> int {
        // A name of IFNAMSIZ bytes or more is refused rather than cut to a prefix that could name
        // another interface.
        if (pInfo == nullptr || !UsableName(szIf)) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        NetSocket sock;
        if (!sock.valid()) {
            OBLIB_SET_ERROR(ERR_SYSTEM_FAILED);
            return -1;
        }
        struct ethtool_cmd cmd {};
        cmd.cmd = ETHTOOL_GSET;
        struct ifreq ifr = RequestFor(szIf);
        ifr.ifr_data = reinterpret_cast<char*>(&cmd);
        // The kernel fills cmd through ifr_data. EOPNOTSUPP means the interface has no ethtool
        // settings: speed and duplex are not written and the MTU is still read.
        if (sock.Request(SIOCETHTOOL, &ifr) == 0) {
            unsigned speed = ethtool_cmd_speed(&cmd);
            // Only 10, 100 and 1000 are reported; for example, 2500 or an unknown speed gives -1.
            pInfo->speed = (speed == SPEED_10 || speed == SPEED_100 || speed == SPEED_1000)
                               ? static_cast<int>(speed)
                               : -1;
            pInfo->duplex = (cmd.duplex == DUPLEX_HALF || cmd.duplex == DUPLEX_FULL) ? cmd.duplex : -1;
        } else if (errno != EOPNOTSUPP) {
            OBLIB_SET_ERROR(ERR_SYSTEM_FAILED);
            return -1;
        }
        // A fresh record, since the first one's union still holds ifr_data.
        struct ifreq mtu = RequestFor(szIf);
        pInfo->mtu = sock.Request(SIOCGIFMTU, &mtu) == 0 ? mtu.ifr_mtu : -1;
        // A failed request or a non-positive MTU fails the whole call, even after speed and duplex
        // were filled.
        if (pInfo->mtu <= 0) {
            pInfo->mtu = -1;
            OBLIB_SET_ERROR(ERR_SYSTEM_FAILED);
            return -1;
        }
        return 0;
    });
}
