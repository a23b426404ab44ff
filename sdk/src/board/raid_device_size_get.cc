// ORBORaidDeviceSizeGet: the size of the md block device in bytes (BLKGETSIZE64).
#include <cerrno>
#include <cstdint>
#include <linux/fs.h>

#include "base/error.h"
#include "orbo/platform.h"
#include "orbo_raid.h"

extern "C" int ORBORaidDeviceSizeGet(int fd, unsigned long long* pullBytes) {
    return orbo::sdk::Guarded(-1, [&]() -> int {
        if (pullBytes == nullptr) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        // BLKGETSIZE64 writes a 64-bit byte count. *pullBytes is written only on success.
        uint64_t bytes = 0;
        if (orbo::platform::Get().DevIoctl(fd, BLKGETSIZE64, &bytes) == 0) {
            *pullBytes = bytes;
            return 0;
        }
        // ENODEV records a missing device and any other errno a system failure. errno is saved and
        // restored around the recording and logging so callers can still test it.
        int e = errno;
        OBLIB_SET_ERROR(e == ENODEV ? ERR_NO_DEVICE : ERR_SYSTEM_FAILED);
        orbo::platform::Logf(orbo::platform::kLogDebug,
                             "%s:%d Failed to ioctl for raid size, errno=0X%X", __FILE_NAME__,
                             __LINE__, e);
        errno = e;
        return -1;
    });
}
