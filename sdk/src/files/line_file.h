// Internal: pieces shared by the line and section operations.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "base/unique_fd.h"

namespace orbo::sdk {

// Opens the text file at the appliance path `file` (taken inside the system root) with fopen's
// `mode` ("re", "r+e"); a folder is no text file. The stream, or null with ERR_OPEN_FAILED
// recorded.
UniqueFile OpenTextFile(const char* file, const char* mode);

// Creates the missing file `real_path` holding `content`, through a temporary file and a
// rename like every rewrite (so a crash never leaves a partial file). 0 or the code (0x0900,
// 0x0B00, 0x2800).
int CreateFileWith(const std::string& real_path, std::string_view content);

// Goes back to the start of a source read once already. 0 or ERR_IO_FAILED.
int RewindSource(FILE* f);

}  // namespace orbo::sdk

namespace orbo::sdk {

// The line of `file` that matches `key` under `flags` (OBLIBFileGetLine), however long it is:
// the buffer grows until the line fits. Returns 1 with the line (without its line end) in *out,
// 0 when no line matches (0x2000 recorded), -1 on failure (the code recorded).
int GetWholeLine(const char* file, const char* key, int flags, std::string* out);

}  // namespace orbo::sdk
