// Internal: md device paths of the RAID status operations.
#pragma once

#include <cstdio>

namespace orbo::sdk {

// Parses "/dev/md%d" into *number. False when the path has another form, after logging it at
// debug priority and recording 0xBE00.
bool ParseMdPath(const char* path, int* number, const char* file, int line);

}  // namespace orbo::sdk
