// Backend selection and the shared system-log sink.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <syslog.h>
#include <unistd.h>

#include "backends.h"
#include "eintr.h"
#include "orbo/board_desc.h"
#include "orbo/sysroot.h"

namespace orbo::platform {
namespace {

// The backend chosen by the first Get. It is owned here and deleted only by ResetForTesting.
Platform* g_platform = nullptr;

// Maps syslog priorities 0 to 7 to their names. Any other number is written as "debug".
const char* PriorityName(int priority) {
    switch (priority) {
        case 0: return "emerg";
        case 1: return "alert";
        case 2: return "crit";
        case 3: return "err";
        case 4: return "warning";
        case 5: return "notice";
        case 6: return "info";
        default: return "debug";
    }
}

}  // namespace

namespace internal {

// Under the host root the text goes to syslog. Otherwise each call opens <root>/var/log/messages
// for append, writes one line such as "err prog[123]: text" and closes the file. A null text, or a
// failure to open or write, drops the message without a report.
void WriteLog(int priority, const char* text) {
    if (text == nullptr) return;
    if (sysroot::IsHostRoot()) {
        syslog(priority, "%s", text);
        return;
    }
    // One write per line, appended, so lines of several processes never interleave.
    std::string dir = sysroot::Resolve("/var/log");
    std::string path = dir + "/messages";
    auto open_log = [&] {
        return RetryOnEintr(
            [&] { return open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644); });
    };
    int fd = open_log();
    // On a fresh root the folders may not exist yet. /var and then /var/log are created (their
    // errors are ignored), and the open is tried once more.
    if (fd < 0 && errno == ENOENT) {
        mkdir(sysroot::Resolve("/var").c_str(), 0755);
        mkdir(dir.c_str(), 0755);
        fd = open_log();
    }
    if (fd < 0) return;
    std::string line = PriorityName(priority);
    line += ' ';
    line += program_invocation_short_name;
    line += '[' + std::to_string(getpid()) + "]: ";
    line += text;
    if (line.empty() || line.back() != '\n') line += '\n';
    ssize_t ignored = RetryOnEintr([&] { return write(fd, line.data(), line.size()); });
    (void)ignored;
    close(fd);
}

// Sizes are counted in fragments (f_frsize). free_bytes comes from f_bavail, the space open to
// unprivileged users, not from f_bfree.
int HostFsStat(const std::string& real_path, FsStats* out) {
    struct statvfs st {};
    if (RetryOnEintr([&] { return statvfs(real_path.c_str(), &st); }) != 0) return -1;
    out->block_size = st.f_frsize;
    out->total_bytes = static_cast<uint64_t>(st.f_blocks) * st.f_frsize;
    out->free_bytes = static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
    return 0;
}

}  // namespace internal

// A root other than "/" that contains orbosim/board.conf selects the simulator; in every other
// case, including under "/", the Linux backend is used. The choice is cached, so later changes to
// the root or to the file take effect only after ResetForTesting.
Platform& Get() {
    if (g_platform != nullptr) return *g_platform;
    const std::string& root = sysroot::Root();
    std::unique_ptr<Platform> chosen;
    if (!sysroot::IsHostRoot()) {
        std::string desc = BoardDescription::PathInRoot(root);
        // This tests only that the file exists. An unreadable or malformed file still reaches
        // MakeSimulatorBackend and ends the process.
        if (access(desc.c_str(), F_OK) == 0) {
            std::string error;
            chosen = internal::MakeSimulatorBackend(root, desc, &error);
            if (!chosen) {
                // A broken description is a developer's mistake: say so and stop rather than
                // touch the real machine.
                std::fprintf(stderr, "platform: cannot use simulated board: %s\n", error.c_str());
                std::exit(125);
            }
        }
    }
    if (!chosen) chosen = internal::MakeLinuxBackend();
    g_platform = chosen.release();
    return *g_platform;
}

void ResetForTesting() {
    delete g_platform;
    g_platform = nullptr;
    sysroot::ResetForTesting();
}

// Formats into a 1024-byte stack buffer first. Only longer text is formatted a second time, into a
// heap string of exactly the needed size. The first pass works on a va_copy, so `args` is still
// unread for the second. For example, a 1500-character message gives n 1500 and a first pass cut
// at 1023, then a 1501-byte string trimmed to 1500.
void VLogf(int priority, const char* format, va_list args) {
    char stack[1024];
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(stack, sizeof stack, format, copy);
    va_end(copy);
    // A formatting error drops the message.
    if (n < 0) return;
    if (static_cast<size_t>(n) < sizeof stack) {
        Get().Log(priority, stack);
        return;
    }
    std::string big(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(big.data(), big.size(), format, args);
    big.resize(static_cast<size_t>(n));
    Get().Log(priority, big.c_str());
}

void Logf(int priority, const char* format, ...) {
    va_list args;
    va_start(args, format);
    VLogf(priority, format, args);
    va_end(args);
}

}  // namespace orbo::platform
