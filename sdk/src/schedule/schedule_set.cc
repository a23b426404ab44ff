// ORBOScheduleSet: writes the line of a job into the system crontab.
#include <cstring>
#include <string>
#include <string_view>

#include "base/error.h"
#include "orbo/platform.h"
#include "orbo_schedule.h"
#include "schedule/internal/crontab.h"

using namespace orbo::sdk;
using orbo::platform::kLogErr;
using orbo::platform::Logf;

// The schedule is checked, formatted and written in that order, so nothing reaches the crontab
// until both the command and the times pass. The result is 0 on success and -1 on any failure.
extern "C" int ORBOScheduleSet(const ORBOSCHEDULE* pSchedule) {
    static constexpr const char* kFunction = "ORBOScheduleSet";
    return Guarded(-1, [&]() -> int {
        if (pSchedule == nullptr) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            Logf(kLogErr, "%s(%d): PORBOSCHEDULE is NULL", kFunction, __LINE__);
            return -1;
        }
        // The command must end inside its field: a record without its NUL is not read beyond.
        const char* cmd = pSchedule->szCmd;
        const std::string_view command(cmd, strnlen(cmd, sizeof pSchedule->szCmd));
        // strnlen returns the full field size only when szCmd holds no NUL, so that length alone
        // rejects the record.
        if (command.size() == sizeof pSchedule->szCmd || !crontab::CommandValid(command) ||
            !crontab::TimesValid(*pSchedule)) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            // The %.*s format prints exactly command.size() bytes, so this log stays inside szCmd
            // even for a bad command.
            Logf(kLogErr, "%s(%d): time or command error %d,%d,%d,%d,%.*s", kFunction, __LINE__,
                 pSchedule->hourStart, pSchedule->minute, pSchedule->hourInterval,
                 pSchedule->hourEnd, static_cast<int>(command.size()), command.data());
            return -1;
        }
        const std::string line = crontab::FormatJobLine(*pSchedule, command);
        // The command is passed as the key of the job line to change. This failure path logs but
        // sets no error code of its own.
        if (crontab::ChangeJobLine(command, &line) != 0) {
            Logf(kLogErr, "%s(%d): fail to set the schedule to /etc/crontab", kFunction, __LINE__);
            return -1;
        }
        return 0;
    });
}
