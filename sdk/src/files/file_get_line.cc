// OBLIBFileGetLine: copies the line of a file that matches a key.
#include <sys/stat.h>
#include <cstring>

#include "base/error.h"
#include "base/path.h"
#include "base/unique_fd.h"
#include "files/line_file.h"
#include "files/line_match.h"
#include "oblib_file_line.h"

using namespace orbo::sdk;

// Returns the matched line's length without its line end, plus one; 0 when nothing matches; -1 on
// error.
extern "C" int OBLIBFileGetLine(const char* szFile, const char* szKey, char* szBuf, int cbBuf,
                                int flags) {
    return Guarded(-1, [&]() -> int {
        if (szFile == nullptr || szKey == nullptr || szBuf == nullptr || cbBuf < 1) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        LineMatcher matcher;
        if (int code = matcher.Init(szKey, flags); code != 0) {
            OBLIB_SET_ERROR(code);
            return -1;
        }
        UniqueFile f = OpenTextFile(szFile, "re");
        if (!f) return -1;
        // needed stays 0 until a line matches, which is how "not found" is told apart from a
        // match.
        size_t needed = 0;  // 0: no match yet
        LineReader lines(f.get());
        const char* line;
        size_t len;
        int code = 0;
        while (lines.Next(&line, &len)) {
            if (!matcher.Match(std::string_view(line, len), &code)) continue;
            const std::string_view text = WithoutLineEnd(std::string_view(line, len));
            needed = text.size() + 1;
            // The buffer is cleared for each match. A line too long for it leaves the buffer all
            // zero instead of half-copied: with cbBuf 8, "abcdefg" needs 8 and fits, while
            // "abcdefgh" needs 9 and is not copied.
            std::memset(szBuf, 0, static_cast<size_t>(cbBuf));
            if (needed <= static_cast<size_t>(cbBuf)) std::memcpy(szBuf, text.data(), text.size());
            // With OP_FIND_LAST, reading goes on and a later match replaces the earlier one.
            if ((flags & OP_FIND_LAST) == 0) break;
        }
        if (lines.error()) {
            OBLIB_SET_ERROR(ERR_IO_FAILED);
            return -1;
        }
        // This is checked before the not-found case, so a last match that did not fit gives -1
        // even though a line matched.
        if (needed > static_cast<size_t>(cbBuf)) {
            OBLIB_SET_ERROR(ERR_BUFFER_TOO_SMALL);
            return -1;
        }
        if (needed == 0) {
            OBLIB_SET_ERROR(ERR_KEY_NOT_FOUND);
            return 0;
        }
        return static_cast<int>(needed);
    });
}
