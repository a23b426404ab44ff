// Internal: telling whether a file has changed, from two looks at it.
#pragma once

#include <sys/stat.h>

namespace orbo::sdk {

// Whether a file's modification or change time lies within the last second of the coarse
// clock that file times are taken from (or the clock cannot be read). A file that has been
// still longer than that shows any later change in its times.
bool RecentlyChanged(const struct stat& st);

// Whether two stats show the same file in the same state: device, inode, size, mode, owner,
// modification and change times.
bool SameFileState(const struct stat& a, const struct stat& b);

// The status of a file without its times (statx asking for type, mode, owner, link count, inode
// and size only): for a writer's own checks of a file it is about to write, since a look at a
// file's times makes the kernel take a fine-grained time for the next write to it. `path` and
// `flags` as for fstatat (AT_EMPTY_PATH with `dir_fd` alone for an open file). The times in *st
// are zero. 0, or -1 with errno.
int StatWithoutTimes(int dir_fd, const char* path, int flags, struct stat* st);

}  // namespace orbo::sdk
