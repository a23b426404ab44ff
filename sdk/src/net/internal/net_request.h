// Internal: what the network operations share: the platform's network socket, interface
// names the kernel takes, request records, the interface names of /proc/net/dev, MTU texts.
#pragma once

#include <net/if.h>
#include <string>
#include <vector>

namespace orbo::sdk {

// The network socket of the platform layer, closed on every return.
class NetSocket {
public:
    NetSocket();
    ~NetSocket();
    NetSocket(const NetSocket&) = delete;
    NetSocket& operator=(const NetSocket&) = delete;
    bool valid() const { return fd_ >= 0; }
    // One interface request; 0, or -1 with errno.
    [[nodiscard]] int Request(unsigned long request, struct ifreq* ifr) const;

private:
    int fd_;
};

// True when `name` is one the kernel takes as it stands: present and shorter than IFNAMSIZ (a
// longer name would be cut by the kernel and could name another interface).
bool UsableName(const char* name);

// A cleared request record naming the interface.
struct ifreq RequestFor(const char* name);

// The interface names of /proc/net/dev in file order (after its two header lines), at most
// kNetIfMaxNames. False when the file cannot be read.
[[nodiscard]] bool ReadInterfaceNames(std::vector<std::string>* names);

// Parses a whole decimal MTU text; false when it is not a positive number.
[[nodiscard]] bool ParseMtu(const char* text, int* mtu);

}  // namespace orbo::sdk
