// Internal: telling whether a file has changed, from two looks at it.
#include "base/file_state.h"

#include <fcntl.h>
#include <sys/sysmacros.h>
#include <ctime>

namespace orbo::sdk {

bool RecentlyChanged(const struct stat& st) {
    struct timespec now {};
    if (clock_gettime(CLOCK_REALTIME_COARSE, &now) != 0) return true;
    // A whole second of margin covers file systems that keep times to the second.
    const time_t limit = now.tv_sec - 1;
    auto recent = [&](const struct timespec& t) {
        return t.tv_sec > limit || (t.tv_sec == limit && t.tv_nsec >= now.tv_nsec);
    };
    return recent(st.st_mtim) || recent(st.st_ctim);
}

bool SameFileState(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mode == b.st_mode && a.st_uid == b.st_uid && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
           a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
           a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

int StatWithoutTimes(int dir_fd, const char* path, int flags, struct stat* st) {
    struct statx sx;  // filled whole by a statx that succeeds
    constexpr unsigned kMask =
        STATX_TYPE | STATX_MODE | STATX_NLINK | STATX_UID | STATX_GID | STATX_INO | STATX_SIZE;
    if (statx(dir_fd, path, flags, kMask, &sx) != 0) return -1;
    *st = {};
    st->st_dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    st->st_ino = sx.stx_ino;
    st->st_mode = sx.stx_mode;
    st->st_nlink = sx.stx_nlink;
    st->st_uid = sx.stx_uid;
    st->st_gid = sx.stx_gid;
    st->st_size = static_cast<off_t>(sx.stx_size);
    return 0;
}

}  // namespace orbo::sdk
