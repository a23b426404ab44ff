// The network library: interface listing, link information, MTU query and MTU set.
#include "net/net_if.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <netinet/in.h>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

#include "diag.h"
#include "oblib_file.h"
#include "orbo/platform.h"
#include "orbo/sysroot.h"
#include "settings_files.h"

namespace {

using orbo::platform::kLogErr;
using orbo::platform::Logf;

constexpr const char* kProcNetDev = "/proc/net/dev";

// Interface flags the listing kinds leave out.
constexpr int kMaskNoBondMasters = IFF_LOOPBACK | IFF_POINTOPOINT | IFF_MASTER;  // 0x418
constexpr int kMaskNoBondSlaves = IFF_LOOPBACK | IFF_POINTOPOINT | IFF_SLAVE;    // 0x818
constexpr int kMaskAll = IFF_LOOPBACK | IFF_POINTOPOINT;                         // 0x18

// The network socket of the platform layer, closed on every return.
class NetSocket {
public:
    // Takes the descriptor from the platform layer. A negative value means there is no socket:
    // valid() reports it and the destructor leaves it alone.
    NetSocket() : fd_(orbo::platform::Get().NetSocket()) {}
    ~NetSocket() {
        if (fd_ >= 0) orbo::platform::Get().DevClose(fd_);
    }
    // Copying is deleted, so each descriptor is closed by exactly one destructor.
    NetSocket(const NetSocket&) = delete;
    NetSocket& operator=(const NetSocket&) = delete;
    bool valid() const { return fd_ >= 0; }
    int Request(unsigned long request, struct ifreq* ifr) const {
        return orbo::platform::Get().DevIoctl(fd_, request, ifr);
    }

private:
    int fd_;
};

// True when `name` is one the kernel takes as it stands: present and shorter than IFNAMSIZ (a
// longer name would be cut by the kernel and could name another interface).
bool UsableName(const char* name) {
    // With IFNAMSIZ at 16, a 15-character name passes and a 16-character one fails, as do null and
    // empty names.
    return name != nullptr && name[0] != '\0' && std::strlen(name) < IFNAMSIZ;
}

// Zeroes the whole request so that only the name is set. The copy is bounded by ifr_name and
// always terminated; callers check the length with UsableName first.
struct ifreq RequestFor(const char* name) {
    struct ifreq ifr {};
    std::snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "%s", name);
    return ifr;
}

// The interface names of /proc/net/dev in file order (after its two header lines), at most
// kNetIfMaxNames. False when the file cannot be read.
bool ReadInterfaceNames(std::vector<std::string>* names) {
    // The "e" mode opens the stream with close-on-exec.
    FILE* f = std::fopen(orbo::sysroot::Resolve(kProcNetDev).c_str(), "re");
    if (f == nullptr) return false;
    char* line = nullptr;
    size_t cap = 0;
    int lineNo = 0;
    bool ignored = false;
    // getline grows one buffer as needed, and it is freed once after the loop, also when reading
    // stops on an error.
    while (getline(&line, &cap, f) >= 0) {
        if (++lineNo <= 2) continue;
        const char* colon = std::strchr(line, ':');
        if (colon == nullptr) continue;
        const char* start = line;
        while (*start == ' ' || *start == '\t') ++start;
        // A line such as "  eth0: 1234 ..." gives "eth0": leading blanks are skipped and the name
        // ends at the colon. A colon right after the blanks would give an empty name, so that line
        // is skipped.
        if (start >= colon) continue;
        // Past the limit the rest of the file is still read only to note the drop, so the log line
        // is written once.
        if (static_cast<int>(names->size()) >= kNetIfMaxNames) {
            ignored = true;
            continue;
        }
        names->emplace_back(start, colon);
    }
    // The error flag is read before fclose. On a read error false is returned, but the names
    // gathered so far stay in the vector.
    bool ok = !std::ferror(f);
    std::free(line);
    std::fclose(f);
    if (ignored) {
        Logf(kLogErr, "%s:%d more than %d interfaces in %s; the others are not listed",
             __FILE_NAME__, __LINE__, kNetIfMaxNames, kProcNetDev);
    }
    return ok;
}

// Parses a whole decimal MTU text; false when it is not a positive number.
bool ParseMtu(const char* text, int* mtu) {
    if (text == nullptr) return false;
    const char* end = text + std::strlen(text);
    // from_chars takes no leading blank or plus sign and reports overflow as an error. So "1500"
    // gives 1500, while "1500 ", "+1500", "0" and "-1" are refused.
    auto [p, ec] = std::from_chars(text, end, *mtu);
    return ec == std::errc() && p == end && *mtu > 0;
}

}  // namespace

int ORBONetIfEnum(ORBO_NET_IF* pEntries, int room, int kind) {
    int mask;
    if (kind == kNetIfNoBondMasters) mask = kMaskNoBondMasters;
    else if (kind == kNetIfNoBondSlaves) mask = kMaskNoBondSlaves;
    else if (kind == 3 || kind >= 5) mask = kMaskAll;
    else mask = -1;
    // A kind matched by none of the branches leaves mask at -1 and is refused here together with a
    // negative room.
    if (room < 0 || mask < 0) {
        UPDT_SET_ERROR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // Names are read before the socket is made, so an unreadable file fails without opening one.
    std::vector<std::string> names;
    if (!ReadInterfaceNames(&names)) {
        UPDT_SET_ERROR(ERR_OPEN_FAILED);
        return -1;
    }
    NetSocket sock;
    if (!sock.valid()) {
        UPDT_SET_ERROR(ERR_SYSTEM_FAILED);
        return -1;
    }
    int count = 0;
    for (const std::string& name : names) {
        // The limit applies also when pEntries is null: the call then only counts matches, up to
        // room.
        if (count >= room) break;
        if (!UsableName(name.c_str())) continue;
        struct ifreq ifr = RequestFor(name.c_str());
        // An interface whose flags cannot be read, such as one removed since the file was read, is
        // skipped.
        if (sock.Request(SIOCGIFFLAGS, &ifr) != 0) continue;
        int flags = ifr.ifr_flags;  // a short: sign-extended
        if ((flags & IFF_UP) == 0 || (flags & mask) != 0) continue;
        if (pEntries != nullptr) {
            ORBO_NET_IF& e = pEntries[count];
            // The entry is zeroed first, so a failed hardware or address query leaves zero bytes
            // and an empty address text.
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
        // Sorting happens after filling, so the caller sees name order rather than file order.
        std::sort(pEntries, pEntries + count, [](const ORBO_NET_IF& a, const ORBO_NET_IF& b) {
            return std::strcmp(a.szName, b.szName) < 0;
        });
    }
    return count;
}

int ORBONetEthInfoGet(ORBO_ETH_INFO* pInfo, const char* szIf) {
    if (pInfo == nullptr || !UsableName(szIf)) {
        UPDT_SET_ERROR(ERR_BAD_PARAMETERS);
        return -1;
    }
    NetSocket sock;
    if (!sock.valid()) {
        UPDT_SET_ERROR(ERR_SYSTEM_FAILED);
        return -1;
    }
    struct ethtool_cmd cmd {};
    cmd.cmd = ETHTOOL_GSET;
    struct ifreq ifr = RequestFor(szIf);
    ifr.ifr_data = reinterpret_cast<char*>(&cmd);
    // On EOPNOTSUPP, speed and duplex keep the caller's values and the MTU is still read. Any
    // other failure ends the call.
    if (sock.Request(SIOCETHTOOL, &ifr) == 0) {
        unsigned speed = ethtool_cmd_speed(&cmd);
        // Only 10, 100 and 1000 are kept; any other speed becomes -1. Duplex likewise keeps only
        // half or full.
        pInfo->speed = (speed == SPEED_10 || speed == SPEED_100 || speed == SPEED_1000)
                           ? static_cast<int>(speed)
                           : -1;
        pInfo->duplex = (cmd.duplex == DUPLEX_HALF || cmd.duplex == DUPLEX_FULL) ? cmd.duplex : -1;
    } else if (errno != EOPNOTSUPP) {
        UPDT_SET_ERROR(ERR_SYSTEM_FAILED);
        return -1;
    }
    struct ifreq mtu = RequestFor(szIf);
    pInfo->mtu = sock.Request(SIOCGIFMTU, &mtu) == 0 ? mtu.ifr_mtu : -1;
    // A failed query and a non-positive MTU both end as -1, after speed and duplex were already
    // written.
    if (pInfo->mtu <= 0) {
        pInfo->mtu = -1;
        UPDT_SET_ERROR(ERR_SYSTEM_FAILED);
        return -1;
    }
    return 0;
}

int ORBONetMtuGet(const char* szIf) {
    if (!UsableName(szIf)) {
        Logf(kLogErr, "%s:%d interface name is too long", __FILE_NAME__, __LINE__);
        UPDT_SET_ERROR(ERR_BAD_PARAMETERS);
        return -1;
    }
    NetSocket sock;
    // Unlike a bad name, a missing socket or a failed query gives 0 and sets no error, so 0 means
    // unknown.
    if (!sock.valid()) return 0;
    struct ifreq ifr = RequestFor(szIf);
    if (sock.Request(SIOCGIFMTU, &ifr) != 0) return 0;
    return ifr.ifr_mtu;
}

int ORBONetMtuSetLive(const char* szMtu, const char* szIf) {
    int mtu = 0;
    // Both inputs are checked before any socket is opened. The kernel may still refuse the value,
    // which ends as ERR_SYSTEM_FAILED.
    if (!UsableName(szIf) || !ParseMtu(szMtu, &mtu)) {
        UPDT_SET_ERROR(ERR_BAD_PARAMETERS);
        return -1;
    }
    NetSocket sock;
    if (!sock.valid()) {
        UPDT_SET_ERROR(ERR_SYSTEM_FAILED);
        return -1;
    }
    struct ifreq ifr = RequestFor(szIf);
    ifr.ifr_mtu = mtu;
    if (sock.Request(SIOCSIFMTU, &ifr) != 0) {
        UPDT_SET_ERROR(ERR_SYSTEM_FAILED);
        return -1;
    }
    return 0;
}

int ORBONetMtuSetStored(const char* szMtu, const char* szIf) {
    // The key must fit its 12-byte buffer whole: a cut key would set another setting.
    char key[12];
    // The key is the name plus "_mtu", so only names of up to seven characters fit. "eth0" gives
    // "eth0_mtu", 9 bytes with its terminator, while an eight-character name needs 13 and is
    // refused.
    if (szMtu == nullptr || szIf == nullptr || szIf[0] == '\0' ||
        std::snprintf(key, sizeof key, "%s_mtu", szIf) >= static_cast<int>(sizeof key)) {
        UPDT_SET_ERROR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // The lock is tried without blocking. When it fails, nothing is written and only the log
    // records it.
    if (OBLIBFileLock(OBLIB_LOCK_ORBOINFO | OBLIB_LOCK_EX | OBLIB_LOCK_NB, 5) != 0) {
        Logf(kLogErr, "%s (%d) Failed to lock orboinfo(%X)", __FILE_NAME__, __LINE__,
             OBLIBLastErrorGet());
        return -1;
    }
    int result = 0;
    // szMtu is stored as given, without the parsing the live path does.
    if (OBLIBFileSetKeyValue(kSettingsFile, key, szMtu, "%s=\"%s\"\n") < 0) {
        Logf(kLogErr, "%s (%d) Failed to set MTU value(%X)", __FILE_NAME__, __LINE__,
             OBLIBLastErrorGet());
        result = -1;
    }
    // The unlock is tried even after a failed write, and its own failure returns -1 whatever the
    // write gave.
    if (OBLIBFileUnlock(OBLIB_LOCK_ORBOINFO) != 0) {
        Logf(kLogErr, "%s (%d) Failed to unlock orboinfo(%X)", __FILE_NAME__, __LINE__,
             OBLIBLastErrorGet());
        return -1;
    }
    return result;
}

int ORBONetMtuSet(const char* szMtu, const char* szIf) {
    bool failed = false;
    ORBO_ETH_INFO info{};
    // When the link cannot be read, speed is forced to 100 so that the live change is skipped. The
    // stored value is still written, and the call ends as -1.
    if (ORBONetEthInfoGet(&info, szIf) != 0) {
        Logf(kLogErr, "%s:%d Can not get EthInfo(%X).", __FILE_NAME__, __LINE__, OBLIBLastErrorGet());
        info.speed = 100;
        failed = true;
    }
    // The live change happens only at exactly 1000. Without ethtool support, speed stays 0 from
    // the zeroed info, so only the stored value is set.
    if (info.speed == 1000) {
        if (ORBONetMtuSetLive(szMtu, szIf) != 0) {
            Logf(kLogErr, "%s:%d Failed to ifconfig MTU Value(0x%04X)", __FILE_NAME__, __LINE__,
                 OBLIBLastErrorGet());
            failed = true;
        }
        // The pause follows the live attempt whether it succeeded or not, and comes before the
        // settings file is touched.
        sleep(kNetLinkSettleSeconds);
    }
    // A failed store returns at once. Otherwise any earlier failure still makes the result -1.
    if (ORBONetMtuSetStored(szMtu, szIf) != 0) {
        Logf(kLogErr, "%s:%d Failed to ifconfig MTU Value(0x%04X)", __FILE_NAME__, __LINE__,
             OBLIBLastErrorGet());
        return -1;
    }
    return failed ? -1 : 0;
}
