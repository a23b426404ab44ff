// Internal: the serial number reader shared by the two serial operations.
#include "board/internal/serial_read.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "base/path.h"
#include "orbo/platform.h"

namespace orbo::sdk {

int SerialRead(int source, char* buffer, int size, const char* caller_file, int caller_line) {
    using orbo::platform::kLogErr;
    // Both argument checks log the caller's file and line, so the message points at the public
    // operation that called here.
    if (buffer == nullptr) {
        orbo::platform::Logf(kLogErr, "%s (%d) szSerial can't be null", caller_file, caller_line);
        return -1;
    }
    if (size < 1) {
        orbo::platform::Logf(kLogErr, "%s (%d) cbSize(%d) must be large than 0", caller_file,
                             caller_line, size);
        return -1;
    }
    static const char* const kSources[] = {"/proc/sys/kernel/orbo_serial",
                                           "/proc/sys/kernel/orbo_custom_serial"};
    // The source number indexes kSources directly, so any value other than 0 or 1 is refused
    // before it is used.
    if (source != 0 && source != 1) return -1;
    // The buffer is cleared first and at most size - 1 bytes are read, so the text always ends
    // with a NUL. With size 1 the read loop does not run and the result is an empty string.
    std::memset(buffer, 0, static_cast<size_t>(size));
    int fd = open(RealPath(kSources[source]).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    size_t want = static_cast<size_t>(size) - 1;
    size_t got = 0;
    // Short reads repeat until the buffer fills or the file ends, and EINTR retries.
    while (got < want) {
        ssize_t n = read(fd, buffer + got, want - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            close(fd);
            return -1;
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    // Only the first newline is cut: with size 16 and the text "AB12\n", got is 5 and the buffer
    // becomes "AB12".
    if (char* nl = static_cast<char*>(std::memchr(buffer, '\n', got))) *nl = '\0';
    return 0;
}

}  // namespace orbo::sdk
