// Internal: md device paths of the RAID status operations.
#include "board/internal/raid_md_path.h"

#include "base/error.h"
#include "orbo/platform.h"

namespace orbo::sdk {

bool ParseMdPath(const char* path, int* number, const char* file, int line) {
    int n = 0;
    int used = 0;
    if (std::sscanf(path, "/dev/md%d%n", &n, &used) == 1 && used > 0) {
        *number = n;
        return true;
    }
    orbo::platform::Logf(orbo::platform::kLogDebug, "%s:%d invalide path %s, errno=%m", file, line,
                         path);
    OBLIB_SET_ERROR(ERR_BAD_PATH);
    return false;
}

}  // namespace orbo::sdk
