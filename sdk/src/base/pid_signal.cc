// Internal: signalling a daemon through its pid file.
#include "base/pid_signal.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <charconv>
#include <climits>
#include <csignal>
#include <string>

#include "base/path.h"
#include "base/unique_fd.h"

namespace orbo::sdk {

namespace {

// A pid file holds a few digits; anything longer is not one.
constexpr size_t kPidTextMax = 32;

}  // namespace

int ParsePidText(std::string_view text) {
    // Only one line end is dropped: "12\n\n" still ends in a newline after this and fails the
    // digit check below.
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    // A text that stays longer than kPidTextMax is rejected before parsing, so from_chars only
    // ever sees short input.
    if (text.empty() || text.size() > kPidTextMax) return 0;
    for (char c : text) {
        if (c < '0' || c > '9') return 0;
    }
    long long pid = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
    // Even a digits-only text can fail here: "0" and "2147483648" both give 0, because kill would
    // read a pid of 0 as the caller's process group and anything above INT_MAX does not fit the
    // returned int.
    if (ec != std::errc() || end != text.data() + text.size() || pid <= 0 || pid > INT_MAX) {
        return 0;
    }
    return static_cast<int>(pid);
}

int SignalPidFile(const char* pid_file, int sig) {
    // The pid file is resolved inside the system root before it is opened, and UniqueFd closes it
    // on every return.
    UniqueFd fd(open(RealPath(pid_file).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!fd.valid()) return -1;
    char buf[kPidTextMax + 2];
    size_t len = 0;
    // Up to kPidTextMax + 2 bytes are read, one more than a valid text with its line end can need.
    // An overlong file is then seen as too long instead of being cut to a valid-looking prefix.
    // EINTR retries the read.
    while (len < sizeof buf) {
        ssize_t n = read(fd.get(), buf + len, sizeof buf - len);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        len += static_cast<size_t>(n);
    }
    const int pid = ParsePidText(std::string_view(buf, len));
    // ParsePidText does not set errno, so it is set here to mark bad file contents apart from open
    // and read errors.
    if (pid <= 0) {
        errno = EINVAL;
        return -1;
    }
    return kill(static_cast<pid_t>(pid), sig) == 0 ? 0 : -1;
}

}  // namespace orbo::sdk
