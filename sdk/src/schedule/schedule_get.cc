// ORBOScheduleGet: reads the schedule of a job of the system crontab.
#include <cstring>
#include <string_view>

#include "base/error.h"
#include "base/path.h"
#include "base/unique_fd.h"
#include "files/line_match.h"
#include "orbo/platform.h"
#include "orbo_schedule.h"
#include "schedule/internal/crontab.h"

using namespace orbo::sdk;
using orbo::platform::kLogErr;
using orbo::platform::Logf;

namespace {

// Operation name used in the log lines and passed to ReadSchedule.
constexpr const char* kFunction = "ORBOScheduleGet";

int ScheduleGet(std::string_view command, ORBOSCHEDULE* pSchedule) {
    // "re" opens the file read-only with close-on-exec (a glibc extension); UniqueFile closes the
    // stream on every return.
    UniqueFile f(std::fopen(RealPath(crontab::kCrontab).c_str(), "re"));
    if (!f) {
        OBLIB_SET_ERROR(ERR_OPEN_FAILED);
        Logf(kLogErr, "%s(%d): fail to get schedule line from /etc/crontab", kFunction, __LINE__);
        return -1;
    }
    LineReader lines(f.get());
    const char* line;
    size_t len;
    crontab::JobLine job;
    bool found = false;
    // The search stops at the first job line whose command matches exactly.
    while (!found && lines.Next(&line, &len)) {
        found = crontab::SplitJobLine(std::string_view(line, len), &job) && job.command == command;
    }
    // A read error counts only when no line was found; a matching line read before the error is
    // still used.
    if (!found && lines.error()) {
        OBLIB_SET_ERROR(ERR_IO_FAILED);
        Logf(kLogErr, "%s(%d): fail to get schedule line from /etc/crontab", kFunction, __LINE__);
        return -1;
    }
    // A missing job is not a failure: it returns 0 with ERR_KEY_NOT_FOUND recorded. A return of 1
    // means a schedule was read, and -1 means an error.
    if (!found) {
        OBLIB_SET_ERROR(ERR_KEY_NOT_FOUND);
        return 0;
    }
    // A malformed line fails as ERR_BAD_RECORD, and ReadSchedule leaves *pSchedule unchanged in
    // that case.
    if (crontab::ReadSchedule(job, pSchedule, kFunction) != crontab::ReadError::kNone) {
        OBLIB_SET_ERROR(ERR_BAD_RECORD);
        return -1;
    }
    // szCmd is cleared first so that the copied command ends with a NUL; the caller has checked
    // that the command is shorter than szCmd.
    std::memset(pSchedule->szCmd, 0, sizeof pSchedule->szCmd);
    std::memcpy(pSchedule->szCmd, command.data(), command.size());
    return 1;
}

}  // namespace

extern "C" int ORBOScheduleGet(const char* szCmd, PORBOSCHEDULE pSchedule) {
    return Guarded(-1, [&]() -> int {
        if (szCmd == nullptr || pSchedule == nullptr) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        const std::string_view command(szCmd);
        // Room is kept for the terminating NUL, so a command exactly as long as szCmd is refused.
        if (command.size() >= sizeof pSchedule->szCmd || !crontab::CommandValid(command)) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        return ScheduleGet(command, pSchedule);
    });
}
