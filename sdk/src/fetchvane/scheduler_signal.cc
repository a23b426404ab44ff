// ORBOSchedulerSignal: signals the download service's scheduler through its pid file.
#include <signal.h>
#include <sys/types.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "base/error.h"
#include "base/path.h"
#include "base/unique_fd.h"
#include "orbo/platform.h"
#include "orbo_fetchvane.h"
#include "text/kv_line.h"

using namespace orbo::sdk;
using orbo::platform::kLogErr;
using orbo::platform::Logf;

namespace {

constexpr const char kSchedulerPidFile[] = "/var/run/scheduler.pid";
constexpr int kMaxSignal = 64;

}  // namespace

extern "C" int ORBOSchedulerSignal(int signo) {
    return Guarded(-1, [&]() -> int {
        if (signo < 1 || signo > kMaxSignal) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        UniqueFile f(std::fopen(RealPath(kSchedulerPidFile).c_str(), "re"));
        if (!f) {
            const int err = errno;
            if (err == ENOENT) return 0;  // no scheduler running
            Logf(kLogErr, "%s (%d) Failed to open scheduler pid. %s (%d)", __FILE_NAME__, __LINE__,
                 std::strerror(err), err);
            OBLIB_SET_ERROR(ERR_OPEN_FAILED);
            return -1;
        }
        char buf[1024];
        if (std::fgets(buf, sizeof buf, f.get()) == nullptr) {
            OBLIB_SET_ERROR(ERR_IO_FAILED);
            return -1;
        }
        // A decimal process id; text that is not one names no process.
        const std::string_view text = TrimSpaceAndQuotes(buf);
        long long pid = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
        (void)end;
        if (ec == std::errc::result_out_of_range || pid > INT_MAX) {
            OBLIB_SET_ERROR(ERR_IO_FAILED);
            return -1;
        }
        // 0 or below would signal a process group or every process: never.
        if (ec != std::errc() || pid <= 0) return 0;
        if (kill(static_cast<pid_t>(pid), signo) != 0) {
            const int err = errno;
            if (err == ESRCH) return 0;  // the scheduler is gone: nothing to tell
            Logf(kLogErr, "%s (%d) Failed to send HUP to scheduler, reason=%s(%d)", __FILE_NAME__,
                 __LINE__, std::strerror(err), err);
            OBLIB_SET_ERROR(ERR_SYSTEM_FAILED);
            return -1;
        }
        return 0;
    });
}
