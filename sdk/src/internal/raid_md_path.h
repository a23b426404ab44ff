// Internal: md device paths of the RAID status operations.
#pragma once

#include <cstdio>

namespace orbo::sdk {

// Parses "/dev/md%d" into *number. False (after logging the invalid path at debug priority)
// when the path has another form.
bool ParseMdPath(const char* path, int* number, const char* file, int line);

}  // namespace orbo::sdk
