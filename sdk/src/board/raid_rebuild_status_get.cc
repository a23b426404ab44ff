// ORBORaidRebuildStatusGet: the rebuild state of an md array from the driver's sync-status
// request.
#include <cerrno>

#include "base/error.h"
#include "orbo/md_requests.h"
#include "orbo/platform.h"
#include "orbo_raid.h"

// Fills rebuild[0] with one of the ORBO_RAID_REBUILD states and rebuild[1], rebuild[2] with the
// two sync counts. It returns 0 on success, or -1 with an error recorded.
extern "C" int ORBORaidRebuildStatusGet(int fd, int rebuild[3]) {
    return orbo::sdk::Guarded(-1, [&]() -> int {
        if (rebuild == nullptr) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        int sync[3] = {0, 0, 0};
        if (orbo::platform::Get().DevIoctl(fd, ORBO_MD_GET_SYNC_STATUS, sync) != 0) {
            // errno is saved before Logf and OBLIB_SET_ERROR can change it. It is put back just
            // before returning -1, so the caller sees the driver's own errno.
            int e = errno;
            if (e == ENOTTY || e == EINVAL) {
                // A driver without the request (a mainline kernel): no rebuild can be reported.
                rebuild[0] = ORBO_RAID_REBUILD_NONE;
                rebuild[1] = rebuild[2] = 0;
                return 0;
            }
            if (e == ENODEV) {
                OBLIB_SET_ERROR(ERR_NO_DEVICE);
            } else {
                orbo::platform::Logf(orbo::platform::kLogDebug,
                                     "%s:%d Failed to ioctl for sync status, errno=%m",
                                     __FILE_NAME__, __LINE__);
                OBLIB_SET_ERROR(ERR_SYSTEM_FAILED);
            }
            errno = e;
            return -1;
        }
        // A zero first word means no sync is under way. A nonzero second word means counts are
        // reported and both are copied. Otherwise a sync runs without counts: {1, 0, 0} gives
        // RUNNING with zeros.
        if (sync[0] == 0) {
            rebuild[0] = ORBO_RAID_REBUILD_NONE;
            rebuild[1] = rebuild[2] = 0;
        } else if (sync[1] != 0) {
            rebuild[0] = ORBO_RAID_REBUILD_PROGRESS;
            rebuild[1] = sync[1];
            rebuild[2] = sync[2];
        } else {
            rebuild[0] = ORBO_RAID_REBUILD_RUNNING;
            rebuild[1] = rebuild[2] = 0;
        }
        return 0;
    });
}
