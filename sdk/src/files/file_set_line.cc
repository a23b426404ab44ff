// OBLIBFileSetLine: replaces or deletes the line of a file that matches a key.
#include <cerrno>
#include <string>

#include "base/error.h"
#include "base/path.h"
#include "files/file_rewrite.h"
#include "files/line_file.h"
#include "files/line_match.h"
#include "oblib_file_line.h"

using namespace orbo::sdk;

namespace {

// Two passes: the first finds the matching line's number, the second copies the file with that
// line swapped. Returns 1 when the file is changed or created, 0 with ERR_KEY_NOT_FOUND recorded
// when no line matches, or -1 on failure.
int SetLine(const char* szFile, const char* szKey, const char* szLine, int flags) {
    const std::string path = RealPath(szFile);
    // A null szLine deletes the line, because the empty string is written in its place; otherwise
    // the new line gets a line end.
    const std::string new_line = szLine != nullptr ? std::string(szLine) + "\n" : std::string();
    FileRewrite rw(path);
    int code = rw.OpenSource();
    // Only a missing file is created; any other open failure is reported below, and the matcher is
    // skipped.
    if (code == ERR_OPEN_FAILED && rw.source_errno() == ENOENT) {
        // A missing file is created, holding the new line (or nothing).
        if ((code = CreateFileWith(path, new_line)) != 0) {
            OBLIB_SET_ERROR(code);
            return -1;
        }
        return 1;
    }
    LineMatcher matcher;
    if (code == 0) code = matcher.Init(szKey, flags);
    if (code != 0) {
        OBLIB_SET_ERROR(code);
        return -1;
    }

    // First pass: the number of the line to change.
    const char* line;
    size_t len;
    size_t target = 0;
    if (int scan_code = matcher.FindLine(rw.source(), &target); scan_code != 0) {
        OBLIB_SET_ERROR(scan_code);
        return -1;
    }
    // Line numbers count from 1, so 0 means no match; the file stays untouched because no
    // temporary file exists yet.
    if (target == 0) {
        OBLIB_SET_ERROR(ERR_KEY_NOT_FOUND);
        return 0;
    }

    // Second pass: copy, changing only that line.
    if ((code = RewindSource(rw.source())) == 0) code = rw.CreateTemp();
    if (code != 0) {
        OBLIB_SET_ERROR(code);
        return -1;
    }
    LineReader lines(rw.source());
    size_t number = 0;
    while (code == 0 && lines.Next(&line, &len)) {
        code = ++number == target ? rw.Write(new_line) : rw.Write(line, len);
    }
    if (code == 0 && lines.error()) code = ERR_IO_FAILED;
    if (code == 0) code = rw.Commit();
    if (code != 0) {
        OBLIB_SET_ERROR(code);
        return -1;
    }
    return 1;
}

}  // namespace

extern "C" int OBLIBFileSetLine(const char* szFile, const char* szKey, const char* szLine,
                                int flags) {
    return Guarded(-1, [&]() -> int {
        if (szFile == nullptr || szKey == nullptr) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        return SetLine(szFile, szKey, szLine, flags);
    });
}
