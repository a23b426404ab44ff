// Internal: what the network operations share.
#include "net/internal/net_request.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "orbo/platform.h"
#include "orbo/sysroot.h"
#include "orbo_net.h"

namespace orbo::sdk {

using orbo::platform::kLogErr;
using orbo::platform::Logf;

// Resolved under the system root at each open, so the same constant serves a changed root.
constexpr const char* kProcNetDev = "/proc/net/dev";

NetSocket::NetSocket() : fd_(orbo::platform::Get().NetSocket()) {}

// A socket that failed to open holds a negative fd and is never handed to DevClose.
NetSocket::~NetSocket() {
    if (fd_ >= 0) orbo::platform::Get().DevClose(fd_);
}

int NetSocket::Request(unsigned long request, struct ifreq* ifr) const {
    return orbo::platform::Get().DevIoctl(fd_, request, ifr);
}

bool UsableName(const char* name) {
    // Strictly shorter leaves room for the terminator: with IFNAMSIZ 16, names of at most 15 bytes
    // pass.
    return name != nullptr && name[0] != '\0' && std::strlen(name) < IFNAMSIZ;
}

struct ifreq RequestFor(const char* name) {
    struct ifreq ifr {};
    // The name is already checked to fit, and the rest of the zeroed record stays cleared for the
    // ioctl.
    std::snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "%s", name);
    return ifr;
}

bool ReadInterfaceNames(std::vector<std::string>* names) {
    FILE* f = std::fopen(orbo::sysroot::Resolve(kProcNetDev).c_str(), "re");
    if (f == nullptr) return false;
    char* line = nullptr;
    size_t cap = 0;
    int lineNo = 0;
    bool ignored = false;
    // Each data line reads like "  eth0: 1234 ...": leading blanks are skipped and the text before
    // the first colon is the name. Lines with nothing before the colon are dropped. Names are
    // appended to the caller's vector without clearing it, and lines past the limit are read but
    // only counted.
    while (getline(&line, &cap, f) >= 0) {
        if (++lineNo <= 2) continue;
        const char* colon = std::strchr(line, ':');
        if (colon == nullptr) continue;
        const char* start = line;
        while (*start == ' ' || *start == '\t') ++start;
        if (start >= colon) continue;
        if (static_cast<int>(names->size()) >= kNetIfMaxNames) {
            ignored = true;
            continue;
        }
        names->emplace_back(start, colon);
    }
    bool ok = !std::ferror(f);
    std::free(line);
    std::fclose(f);
    if (ignored) {
        Logf(kLogErr, "%s:%d more than %d interfaces in %s; the others are not listed",
             __FILE_NAME__, __LINE__, kNetIfMaxNames, kProcNetDev);
    }
    return ok;
}

bool ParseMtu(const char* text, int* mtu) {
    if (text == nullptr) return false;
    const char* end = text + std::strlen(text);
    auto [p, ec] = std::from_chars(text, end, *mtu);
    // The whole text must be digits: "1500" passes, while "1500 ", "+1500" and "0" fail. On
    // "1500x", *mtu holds 1500 even though false is returned.
    return ec == std::errc() && p == end && *mtu > 0;
}

}  // namespace orbo::sdk
