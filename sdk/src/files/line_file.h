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

// Reads the whole text file at the appliance path `file` (taken inside the system root) into
// *text, with one read when the file is no larger than its status said. Returns 0; -1 with
// ERR_OPEN_FAILED recorded when it cannot be opened or is a folder; 1 when a read failed
// (nothing recorded: the caller records its own code).
int ReadTextFile(const char* file, std::string* text);

// Takes the next line (with its line end, when it has one) off the front of *rest. False when
// *rest is empty.
inline bool NextLine(std::string_view* rest, std::string_view* line) {
    if (rest->empty()) return false;
    const size_t nl = rest->find('\n');
    *line = rest->substr(0, nl == std::string_view::npos ? rest->size() : nl + 1);
    rest->remove_prefix(line->size());
    return true;
}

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
