// ORBOScheduleRemove: removes the line of a job from the system crontab.
#include <string_view>

#include "base/error.h"
#include "orbo/platform.h"
#include "orbo_schedule.h"
#include "schedule/internal/crontab.h"

using namespace orbo::sdk;
using orbo::platform::kLogErr;
using orbo::platform::Logf;

extern "C" int ORBOScheduleRemove(const char* szCmd) {
    return Guarded(-1, [&]() -> int {
        // CommandValid refuses commands that are empty or that hold a line end or a leading blank;
        // such a command could never match a job line.
        if (szCmd == nullptr || !crontab::CommandValid(szCmd)) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        // A null new line asks ChangeJobLine to remove the job. A command with no job still
        // succeeds, and crond is still signalled.
        if (crontab::ChangeJobLine(szCmd, nullptr) != 0) {
            Logf(kLogErr, "%s(%d): fail to remove schedule to /etc/crontab", "ORBOScheduleRemove",
                 __LINE__);
            return -1;
        }
        return 0;
    });
}
