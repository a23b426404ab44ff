// Device helpers of the VM's programs, through the platform boundary.
#include "vm_flash.h"

#include <fcntl.h>

#include "orbo/platform.h"

namespace orbo::vm {

using platform::Get;

std::string ReadAll(const std::string& path) {
    const int fd = Get().DevOpen(path, O_RDONLY);
    if (fd < 0) return {};
    std::string bytes;
    char buf[65536];
    for (ssize_t n; (n = Get().DevRead(fd, buf, sizeof buf)) > 0;) {
        bytes.append(buf, static_cast<size_t>(n));
    }
    Get().DevClose(fd);
    return bytes;
}

// Fails without writing when the seek does not land exactly on `offset`; the descriptor is still
// closed.
bool WriteAt(const std::string& path, uint64_t offset, const std::string& bytes) {
    const int fd = Get().DevOpen(path, O_WRONLY);
    if (fd < 0) return false;
    bool ok = Get().DevSeek(fd, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset);
    size_t done = 0;
    while (ok && done < bytes.size()) {
        // Loops because a write may take fewer bytes than asked; a return of zero or less stops
        // the loop and makes the result false.
        const ssize_t n = Get().DevWrite(fd, bytes.data() + done, bytes.size() - done);
        ok = n > 0;
        if (ok) done += static_cast<size_t>(n);
    }
    // Closes even after a failed seek or write, and a failed close also makes the result false.
    return Get().DevClose(fd) == 0 && ok;
}

std::string Pattern(size_t n, uint32_t seed) {
    std::string bytes(n, '\0');
    // Seed 0 starts from x = 1; the first step makes x = 1103527590, so the first byte is x >> 24
    // = 65.
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        bytes[i] = static_cast<char>(x >> 24);
    }
    return bytes;
}

}  // namespace orbo::vm
