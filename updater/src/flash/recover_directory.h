// The repair of the boot loader's partition directory on the junior board's build 284: the
// whole directory partition is rewritten from a built-in six-entry image before anything else
// on the flash is read or written.
#pragma once

#include <cstddef>
#include <string>

// Rewrites the directory partition (gszDevMtdPartition) with the built-in six-entry directory
// of the junior board's build 284: unlock, erase, write all 1536 bytes, and lock again on every
// path. 0, or -1 (logged; open and write failures also record 0x0900 and 0x0A00 as last error).
[[nodiscard]] int RecoverFISDirTable_M20Plus_V284();

// The built-in directory image of RecoverFISDirTable_M20Plus_V284 (1536 bytes).
inline constexpr size_t kBuiltinDirectorySize = 1536;
std::string UPDTBuiltinDirectory();
