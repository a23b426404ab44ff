// Internal: reading one of the board's serial numbers from the kernel.
#pragma once

namespace orbo::sdk {

// Source 0: the board serial, 1: the custom serial. Returns 0 with the text (cut at its first
// newline) in the buffer, or -1.
int SerialRead(int source, char* buffer, int size, const char* caller_file, int caller_line);

}  // namespace orbo::sdk
