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

}  // namespace orbo::sdk
