// The network part of the simulated board builder: the unit's interfaces (name, flags, link
// speed and duplex, MTU, hardware and IPv4 address) written into the board description (for
// platform/src/sim/sim_net.cc) and as /proc/net/dev under the root.
#pragma once

#include <string>
#include <vector>

#include "orbo/board_desc.h"

namespace orbo::sim {

struct NetInterface {
    std::string name;
    std::string flags = "up running broadcast multicast";  // words of sim_net.cc
    int speed = 1000;                  // Mb/s
    std::string duplex = "full";       // full | half
    int mtu = 1500;
    std::string ipv4;                  // empty: no address
    std::string hwaddr = "00:11:32:00:00:01";
    std::string ethtool = "supported"; // supported | unsupported | errno N
};

// The interfaces of a fresh board: lo and eth0 at 1000 Mb/s, MTU 1500.
std::vector<NetInterface> DefaultInterfaces();

// Writes the [net NAME] sections of `desc` (replacing every earlier one) and /proc/net/dev in
// the given order. False with a message in *error.
bool BuildNet(const std::string& root, const std::vector<NetInterface>& interfaces,
              orbo::platform::BoardDescription* desc, std::string* error);

// Parses one network option at args[i] (advancing i past its value). 1 when it was one, 0
// when not, -1 with *error for a bad value.
int ParseNetOption(const std::vector<std::string>& args, size_t& i,
                   std::vector<NetInterface>* interfaces, std::string* error);

// The network part of `orbosim board --help`.
const char* NetHelp();

}  // namespace orbo::sim
