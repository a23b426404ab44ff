// ORBONetIfEnum: lists the up interfaces of a kind.
#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/ioctl.h>
#include <vector>

#include "base/error.h"
#include "net/internal/net_request.h"
#include "orbo/platform.h"
#include "orbo_net.h"

using namespace orbo::sdk;

namespace {

// Interface flags the listing kinds leave out.
constexpr int kMaskNoBondMasters = IFF_LOOPBACK | IFF_POINTOPOINT | IFF_MASTER;  // 0x418
constexpr int kMaskNoBondSlaves = IFF_LOOPBACK | IFF_POINTOPOINT | IFF_SLAVE;    // 0x818
constexpr int kMaskAll = IFF_LOOPBACK | IFF_POINTOPOINT;                         // 0x18

}  // namespace

extern "C" int ORBONetIfEnum(ORBO_NET_IF* pEntries, int room, int kind) {
    return Guarded(-1, [&]() -> int {
        int mask;
        if (kind == kNetIfNoBondMasters) mask = kMaskNoBondMasters;
        else if (kind == kNetIfNoBondSlaves) mask = kMaskNoBondSlaves;
        else if (kind == 3 || kind >= 5) mask = kMaskAll;
        else mask = -1;
        if (room < 0 || mask < 0) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        std::vector<std::string> names;
        if (!ReadInterfaceNames(&names)) {
            OBLIB_SET_ERROR(ERR_OPEN_FAILED);
            return -1;
        }
        NetSocket sock;
        if (!sock.valid()) {
            OBLIB_SET_ERROR(ERR_SYSTEM_FAILED);
            return -1;
        }
        int count = 0;
        for (const std::string& name : names) {
            if (count >= room) break;
            if (!UsableName(name.c_str())) continue;
            struct ifreq ifr = RequestFor(name.c_str());
            if (sock.Request(SIOCGIFFLAGS, &ifr) != 0) continue;
            int flags = ifr.ifr_flags;  // a short: sign-extended
            if ((flags & IFF_UP) == 0 || (flags & mask) != 0) continue;
            if (pEntries != nullptr) {
                ORBO_NET_IF& e = pEntries[count];
                e = ORBO_NET_IF{};
                std::snprintf(e.szName, sizeof e.szName, "%s", name.c_str());
                e.link = (flags & IFF_RUNNING) ? 2 : 0;
                e.flags = flags;
                struct ifreq hw = RequestFor(name.c_str());
                if (sock.Request(SIOCGIFHWADDR, &hw) == 0) {
                    std::memcpy(e.hwAddr, hw.ifr_hwaddr.sa_data, sizeof e.hwAddr);
                }
                struct ifreq addr = RequestFor(name.c_str());
                if (sock.Request(SIOCGIFADDR, &addr) == 0) {
                    struct sockaddr_in sin {};
                    std::memcpy(&sin, &addr.ifr_addr, sizeof sin);
                    if (inet_ntop(AF_INET, &sin.sin_addr, e.szAddr, sizeof e.szAddr) == nullptr) {
                        e.szAddr[0] = '\0';
                    }
                }
            }
            ++count;
        }
        if (pEntries != nullptr) {
            std::sort(pEntries, pEntries + count, [](const ORBO_NET_IF& a, const ORBO_NET_IF& b) {
                return std::strcmp(a.szName, b.szName) < 0;
            });
        }
        return count;
    });
}
