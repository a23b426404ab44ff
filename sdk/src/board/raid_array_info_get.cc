// ORBORaidArrayInfoGet: the md driver's array information (GET_ARRAY_INFO).
#include <cerrno>
#include <linux/major.h>
#include <linux/raid/md_u.h>
#include <sys/ioctl.h>

#include "base/error.h"
#include "orbo/platform.h"
#include "orbo_raid.h"

extern "C" int ORBORaidArrayInfoGet(int fd, struct mdu_array_info_s* pArray) {
    return orbo::sdk::Guarded(-1, [&]() -> int {
        if (pArray == nullptr) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        // The ioctl goes through the platform layer; on success the driver has filled *pArray.
        if (orbo::platform::Get().DevIoctl(fd, GET_ARRAY_INFO, pArray) == 0) return 0;
        // errno is saved so that it survives the logging and error recording below, and it is
        // restored before returning. Callers such as ORBORaidInfoGet can then tell ENODEV apart
        // from other failures.
        int e = errno;
        if (e == ENODEV) {
            OBLIB_SET_ERROR(ERR_NO_DEVICE);  // the device exists but holds no active array
        } else {
            orbo::platform::Logf(orbo::platform::kLogDebug,
                                 "%s:%d Failed to ioctl for raid status, errno=%m", __FILE_NAME__,
                                 __LINE__);
            OBLIB_SET_ERROR(ERR_SYSTEM_FAILED);
        }
        errno = e;
        return -1;
    });
}
