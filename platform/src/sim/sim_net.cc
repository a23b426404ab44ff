// Internal: the simulated network control socket. The board description holds one section per
// interface:
//
//   [net eth0]
//   flags = up running broadcast multicast   words (up, running, loopback, pointopoint,
//                                            master, slave, broadcast, multicast) or a number
//   hwaddr = 00:11:32:00:00:01
//   ipv4 = 192.168.1.10                      empty: the interface has no address
//   speed = 1000                             link speed in Mb/s
//   duplex = full | half
//   mtu = 1500
//   ethtool = supported | unsupported | errno N
//                                            how the link-settings request is answered
//
// /proc/net/dev under the root lists the interfaces (written by the board builder). The socket
// answers SIOCGIFFLAGS, SIOCGIFHWADDR, SIOCGIFADDR, SIOCGIFMTU, SIOCSIFMTU and the ethtool
// link-settings request; an MTU set changes the interface in the description (and is recorded
// in orbosim/calls.log).
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sstream>
#include <sys/ioctl.h>
#include <unistd.h>

#include "sim_device.h"

namespace orbo::platform::sim {
namespace {

struct FlagWord {
    const char* word;
    int flag;
};
constexpr FlagWord kFlagWords[] = {
    {"up", IFF_UP},         {"broadcast", IFF_BROADCAST}, {"loopback", IFF_LOOPBACK},
    {"pointopoint", IFF_POINTOPOINT}, {"running", IFF_RUNNING}, {"master", IFF_MASTER},
    {"slave", IFF_SLAVE},   {"multicast", IFF_MULTICAST},
};

// The flags of a "flags" value; -1 when a word is unknown.
int ParseFlags(const std::string& text) {
    std::string spaced = text;
    for (char& c : spaced) {
        if (c == ',' || c == '+' || c == '|') c = ' ';
    }
    std::istringstream in(spaced);
    int flags = 0;
    for (std::string w; in >> w;) {
        if (auto n = ParseInt(w)) {
            flags |= static_cast<int>(*n);
            continue;
        }
        bool known = false;
        for (const FlagWord& f : kFlagWords) {
            if (w == f.word) {
                flags |= f.flag;
                known = true;
            }
        }
        if (!known) return -1;
    }
    return flags;
}

class NetSocketDevice final : public SimDevice {
public:
    NetSocketDevice(SimContext& ctx, int fd) : ctx_(ctx), fd_(fd) {}
    ~NetSocketDevice() override { close(fd_); }
    int fd() const override { return fd_; }
    ssize_t Read(void*, size_t) override { return Fail(EOPNOTSUPP); }
    ssize_t Write(const void*, size_t) override { return Fail(EOPNOTSUPP); }
    off_t Seek(off_t, int) override { return Fail(ESPIPE); }

    int Ioctl(unsigned long request, void* arg) override {
        auto* ifr = static_cast<struct ifreq*>(arg);
        char name[IFNAMSIZ + 1] = {};
        std::memcpy(name, ifr->ifr_name, IFNAMSIZ);
        name[IFNAMSIZ - 1] = '\0';  // as the kernel does
        std::string section = std::string("net ") + name;
        BoardDescription& b = ctx_.mutable_board();
        if (!b.HasSection(section)) return Fail(ENODEV);

        switch (request) {
            case SIOCGIFFLAGS: {
                int flags = ParseFlags(b.GetOr(section, "flags", "up running"));
                if (flags < 0) return Fail(EIO);
                ifr->ifr_flags = static_cast<short>(flags);
                return 0;
            }
            case SIOCGIFHWADDR: {
                unsigned v[6] = {};
                std::string hw = b.GetOr(section, "hwaddr", "00:00:00:00:00:00");
                if (std::sscanf(hw.c_str(), "%x:%x:%x:%x:%x:%x", &v[0], &v[1], &v[2], &v[3],
                                &v[4], &v[5]) != 6) {
                    return Fail(EIO);
                }
                ifr->ifr_hwaddr = sockaddr{};
                ifr->ifr_hwaddr.sa_family = 1;  // ARPHRD_ETHER
                for (int i = 0; i < 6; ++i) ifr->ifr_hwaddr.sa_data[i] = static_cast<char>(v[i]);
                return 0;
            }
            case SIOCGIFADDR: {
                std::string ip = b.GetOr(section, "ipv4", "");
                struct sockaddr_in sin {};
                sin.sin_family = AF_INET;
                if (ip.empty() || inet_pton(AF_INET, ip.c_str(), &sin.sin_addr) != 1) {
                    return Fail(EADDRNOTAVAIL);
                }
                std::memcpy(&ifr->ifr_addr, &sin, sizeof sin);
                return 0;
            }
            case SIOCGIFMTU:
                ifr->ifr_mtu = static_cast<int>(b.GetInt(section, "mtu").value_or(1500));
                return 0;
            case SIOCSIFMTU: {
                int mtu = ifr->ifr_mtu;
                std::string what = std::string("ioctl SIOCSIFMTU ") + name + " " + std::to_string(mtu);
                if (mtu < 68 || mtu > 65535) {
                    ctx_.Record(what + " -> errno " + std::to_string(EINVAL));
                    return Fail(EINVAL);
                }
                b.Set(section, "mtu", std::to_string(mtu));
                if (ctx_.SaveBoard() != 0) {
                    ctx_.Record(what + " -> errno " + std::to_string(EIO));
                    return Fail(EIO);
                }
                ctx_.Record(what + " -> 0");
                return 0;
            }
            case SIOCETHTOOL:
                return LinkSettings(b, section, ifr);
            default:
                return Fail(EOPNOTSUPP);
        }
    }

private:
    static int Fail(int e) {
        errno = e;
        return -1;
    }

    int LinkSettings(const BoardDescription& b, const std::string& section, struct ifreq* ifr) {
        auto* cmd = reinterpret_cast<struct ethtool_cmd*>(ifr->ifr_data);
        if (cmd == nullptr) return Fail(EFAULT);
        std::string mode = b.GetOr(section, "ethtool", "supported");
        if (mode == "unsupported") return Fail(EOPNOTSUPP);
        if (mode.rfind("errno", 0) == 0) {
            auto n = ParseInt(mode.substr(5));
            return Fail(n && *n > 0 ? static_cast<int>(*n) : EIO);
        }
        if (cmd->cmd != ETHTOOL_GSET) return Fail(EOPNOTSUPP);
        auto speed = b.GetInt(section, "speed").value_or(1000);
        ethtool_cmd_speed_set(cmd, static_cast<uint32_t>(speed));
        std::string duplex = b.GetOr(section, "duplex", "full");
        cmd->duplex = duplex == "full" ? DUPLEX_FULL : duplex == "half" ? DUPLEX_HALF : 0xff;
        return 0;
    }

    SimContext& ctx_;
    int fd_;
};

}  // namespace

std::unique_ptr<SimDevice> OpenNetSocket(SimContext& ctx) {
    int fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (fd < 0) return nullptr;
    return std::make_unique<NetSocketDevice>(ctx, fd);
}

}  // namespace orbo::platform::sim
