// The network part of the simulated board builder.
#include "simnet.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "simfiles.h"

namespace fs = std::filesystem;

namespace orbo::sim {
namespace {

// The words ParseIface accepts as flags. "down" is listed so that it parses, but ParseIface never
// stores it in the flags.
constexpr const char* kFlagWords[] = {"up",     "down",  "running",   "loopback", "pointopoint",
                                      "master", "slave", "broadcast", "multicast"};

// Returns a pointer into the vector, so any later push_back on the same list can leave it
// dangling.
NetInterface* Find(std::vector<NetInterface>* list, const std::string& name) {
    for (NetInterface& n : *list) {
        if (n.name == name) return &n;
    }
    return nullptr;
}

// Returns the existing interface of that name, or appends one with the NetInterface defaults (up
// running broadcast multicast, 1000 Mb/s full duplex, MTU 1500). A new interface always goes at
// the end of the list.
NetInterface& FindOrAdd(std::vector<NetInterface>* list, const std::string& name) {
    if (NetInterface* n = Find(list, name)) return *n;
    NetInterface n;
    n.name = name;
    list->push_back(n);
    return list->back();
}

// Interface names as the kernel allows them: 1 to 15 characters, no blanks, ':' or '/'.
bool ValidName(const std::string& name) {
    // IFNAMSIZ counts the terminating NUL, so size() < IFNAMSIZ gives the 15-character bound.
    return !name.empty() && name.size() < IFNAMSIZ &&
           name.find_first_of(" \t:/") == std::string::npos;
}

// The trailing %c catches anything after the sixth group. "00:11:32:00:00:01" converts 6 items and
// passes. "00:11:32:00:00:01x" converts 7 and is refused.
bool ValidHw(const std::string& hw) {
    unsigned v[6];
    char tail;
    return std::sscanf(hw.c_str(), "%x:%x:%x:%x:%x:%x%c", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5],
                       &tail) == 6;
}

// An empty string passes and means no address. Anything else must be a dotted IPv4 address that
// inet_pton accepts.
bool ValidIpv4(const std::string& ip) {
    in_addr a{};
    return ip.empty() || inet_pton(AF_INET, ip.c_str(), &a) == 1;
}

// Sets only these five fields. Speed, duplex and ethtool keep the NetInterface defaults.
NetInterface Interface(const std::string& name, const std::string& flags, const std::string& ip,
                       const std::string& hw, int mtu) {
    NetInterface n;
    n.name = name;
    n.flags = flags;
    n.ipv4 = ip;
    n.hwaddr = hw;
    n.mtu = mtu;
    return n;
}

// --iface NAME[,WORD...][,KEY=VALUE...]: words set the flags (given words replace the
// default flags), keys the other fields.
bool ParseIface(const std::string& v, std::vector<NetInterface>* list, std::string* error) {
    std::vector<std::string> items = SplitComma(v);
    if (items.empty() || !ValidName(items[0])) {
        *error = "--iface takes NAME[,FLAG...][,KEY=VALUE...] with a name of 1 to 15 characters";
        return false;
    }
    // Starting from a copy of an interface already in the list lets a later --iface change only
    // the fields it names. A new name starts from the NetInterface defaults.
    NetInterface n = Find(list, items[0]) ? *Find(list, items[0]) : NetInterface{};
    n.name = items[0];
    std::vector<std::string> words;
    bool flagsGiven = false;
    // Example: "eth1,up,running,mtu=9000" collects the words {up, running} and sets mtu to 9000.
    // "eth1,down" collects no words, so the flags end up empty.
    for (size_t k = 1; k < items.size(); ++k) {
        const std::string& it = items[k];
        size_t eq = it.find('=');
        if (eq == std::string::npos) {
            if (std::find(std::begin(kFlagWords), std::end(kFlagWords), it) ==
                std::end(kFlagWords)) {
                *error = "--iface: unknown flag " + it;
                return false;
            }
            flagsGiven = true;
            if (it != "down") words.push_back(it);  // "down": simply no "up"
            continue;
        }
        std::string key = it.substr(0, eq), val = it.substr(eq + 1);
        // The value is parsed as a number for every key but only speed and mtu use it. A missing,
        // zero or negative number for those keys falls through to the error branch.
        auto num = orbo::platform::ParseInt(val);
        if (key == "speed" && num && *num > 0)
            n.speed = static_cast<int>(*num);
        else if (key == "mtu" && num && *num > 0)
            n.mtu = static_cast<int>(*num);
        else if (key == "duplex" && (val == "full" || val == "half"))
            n.duplex = val;
        else if (key == "ip" && ValidIpv4(val))
            n.ipv4 = val;
        else if (key == "hw" && ValidHw(val))
            n.hwaddr = val;
        else if (key == "ethtool" && (val == "supported" || val == "unsupported" ||
                                      (val.rfind("errno", 0) == 0 &&
                                       orbo::platform::ParseInt(val.substr(5)).value_or(0) > 0))) {
            // "errno5" is stored as "errno 5", the spaced form of the [net NAME] section;
            // substr(5) skips the five letters of "errno". The value_or(0) > 0 test above refuses
            // "errno", "errno0" and "errnox".
            n.ethtool = val.rfind("errno", 0) == 0 ? "errno " + val.substr(5) : val;
        } else {
            *error = "--iface: bad " + it +
                     " (speed=N, mtu=N, duplex=full|half, ip=A.B.C.D, hw=xx:xx:xx:xx:xx:xx, "
                     "ethtool=supported|unsupported|errnoN)";
            return false;
        }
    }
    // Flags are replaced only when at least one flag word was given; otherwise the copied flags
    // stay. Words are joined with single spaces in the order given, and duplicates are kept.
    if (flagsGiven) {
        n.flags.clear();
        for (const std::string& w : words) n.flags += (n.flags.empty() ? "" : " ") + w;
    }
    // Writes the finished copy over the existing entry, or appends it. A new interface therefore
    // comes last in /proc/net/dev.
    FindOrAdd(list, n.name) = n;
    return true;
}

}  // namespace

std::vector<NetInterface> DefaultInterfaces() {
    NetInterface lo =
        Interface("lo", "up running loopback", "127.0.0.1", "00:00:00:00:00:00", 16436);
    NetInterface eth0 = Interface("eth0", "up running broadcast multicast", "192.168.1.10",
                                  "00:11:32:00:00:01", 1500);
    return {lo, eth0};
}

bool BuildNet(const std::string& root, const std::vector<NetInterface>& interfaces,
              orbo::platform::BoardDescription* desc, std::string* error) {
    // Names are collected first and erased afterwards, so no section is erased while Sections() is
    // being walked.
    std::vector<std::string> old;
    for (const auto& s : desc->Sections()) {
        if (s.name.rfind("net ", 0) == 0) old.push_back(s.name);
    }
    for (const std::string& s : old) desc->EraseSection(s);

    // The two header lines of the kernel's /proc/net/dev format. Each interface then adds one row
    // of sixteen zero counters.
    std::string proc =
        "Inter-|   Receive                                                |  Transmit\n"
        " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets "
        "errs drop fifo colls carrier compressed\n";
    for (const NetInterface& n : interfaces) {
        std::string section = "net " + n.name;
        desc->Set(section, "flags", n.flags);
        desc->Set(section, "hwaddr", n.hwaddr);
        desc->Set(section, "ipv4", n.ipv4);
        desc->Set(section, "speed", std::to_string(n.speed));
        desc->Set(section, "duplex", n.duplex);
        desc->Set(section, "mtu", std::to_string(n.mtu));
        desc->Set(section, "ethtool", n.ethtool);
        char line[256];
        // %6s right-aligns the name before the colon, so "lo" becomes "    lo:". Longer names
        // simply widen the field.
        std::snprintf(line, sizeof line,
                      "%6s: %7d %7d %4d %4d %4d %5d %10d %9d %8d %7d %4d %4d %4d %5d %7d %10d\n",
                      n.name.c_str(), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
        proc += line;
    }
    // A single error_code covers the directory creation. The stream state, checked after close,
    // covers the open, the write and the final flush.
    std::error_code ec;
    fs::create_directories(root + "/proc/net", ec);
    std::string path = root + "/proc/net/dev";
    std::ofstream out(path, std::ios::trunc);
    out << proc;
    out.close();
    if (ec || !out) {
        *error = path + ": cannot write";
        return false;
    }
    return true;
}

int ParseNetOption(const std::vector<std::string>& args, size_t& i,
                   std::vector<NetInterface>* interfaces, std::string* error) {
    // --bond0 takes no value, so it is handled before the check for a following argument.
    const std::string& a = args[i];
    if (a == "--bond0") {
        // A lone bond: eth0 and eth1 are its slaves, bond0 the only active master.
        NetInterface& eth0 = FindOrAdd(interfaces, "eth0");
        eth0.flags = "up running broadcast multicast slave";
        eth0.ipv4.clear();
        NetInterface& eth1 = FindOrAdd(interfaces, "eth1");
        eth1.flags = "up running broadcast multicast slave";
        // eth1 gets its own hardware address, because the NetInterface default is the same as
        // eth0's.
        eth1.hwaddr = "00:11:32:00:00:02";
        eth1.ipv4.clear();
        NetInterface& bond = FindOrAdd(interfaces, "bond0");
        bond.flags = "up running broadcast multicast master";
        bond.ipv4 = "192.168.1.10";
        return 1;
    }
    static const char* const kWithValue[] = {"--iface", "--no-iface", "--eth0-speed"};
    // Returning 0 leaves i unchanged, so the caller can offer the same argument to its other
    // option parsers.
    if (std::find(std::begin(kWithValue), std::end(kWithValue), a) == std::end(kWithValue)) {
        return 0;
    }
    if (i + 1 >= args.size()) {
        *error = "option " + a + " needs a value";
        return -1;
    }
    // i is advanced before the value is checked, so on a -1 return it already points at the value.
    const std::string& v = args[++i];
    if (a == "--iface") return ParseIface(v, interfaces, error) ? 1 : -1;
    if (a == "--no-iface") {
        // remove_if moves every interface named v to the end and keeps the order of the rest;
        // erase then drops them. When none matches, the list is left unchanged and an error is
        // reported.
        auto it = std::remove_if(interfaces->begin(), interfaces->end(),
                                 [&](const NetInterface& n) { return n.name == v; });
        if (it == interfaces->end()) {
            *error = "--no-iface: no interface " + v;
            return -1;
        }
        interfaces->erase(it, interfaces->end());
        return 1;
    }
    // --eth0-speed
    auto n = orbo::platform::ParseInt(v);
    // Zero, negative and non-numeric speeds are refused. Any positive number is accepted, not only
    // the three named in the message.
    if (!n || *n <= 0) {
        *error = "--eth0-speed takes a link speed in Mb/s (10, 100, 1000)";
        return -1;
    }
    // Re-creates eth0 with its defaults if an earlier --no-iface removed it, so the order of the
    // options matters.
    FindOrAdd(interfaces, "eth0").speed = static_cast<int>(*n);
    return 1;
}

const char* NetHelp() {
    return R"(Network (default: lo, and eth0 up at 1000 Mb/s full duplex, MTU 1500)
  --iface NAME[,FLAG...][,KEY=VALUE...]
                        adds or changes an interface. FLAGs (replacing its flags): up, down,
                        running, loopback, pointopoint, master, slave, broadcast, multicast.
                        KEYs: speed=MBPS, duplex=full|half, mtu=N, ip=A.B.C.D, hw=MAC,
                        ethtool=supported|unsupported|errnoN (the link-settings request)
  --no-iface NAME       removes an interface
  --eth0-speed MBPS     link speed of eth0 (an MTU is applied live only at 1000)
  --bond0               a lone bond: bond0 up as master, eth0 and eth1 as its slaves

  [net NAME] flags = WORDS, hwaddr = MAC, ipv4 = A.B.C.D, speed = MBPS, duplex = full|half,
             mtu = N, ethtool = supported|unsupported|errno N
             (an MTU set by the system changes mtu here and is logged in calls.log)
  ROOT/proc/net/dev     the interface list, in the order of the options
)";
}

}  // namespace orbo::sim
