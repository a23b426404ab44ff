// OBLIBFileReplaceSubStr: replaces every occurrence of a text in a file.
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/path.h"
#include "files/file_rewrite.h"
#include "oblib_file_line.h"

using namespace orbo::sdk;

namespace {

// Returns the number of replacements, 0 with ERR_KEY_NOT_FOUND recorded and the file unchanged
// when none were made, or -1 on failure.
int ReplaceSubStr(const char* szFile, std::string_view old_text, std::string_view new_text) {
    FileRewrite rw(RealPath(szFile));
    int code = rw.Begin();
    if (code != 0) {
        OBLIB_SET_ERROR(code);
        return -1;
    }
    int count = 0;
    LineReader lines(rw.source());
    const char* line;
    size_t len;
    while (code == 0 && lines.Next(&line, &len)) {
        const std::string_view text(line, len);
        size_t pos = 0;
        size_t at;
        // Matches never overlap, because the search resumes after each replaced text: "aaa" with
        // old text "aa" gives one replacement. Each line is searched alone, so a text reaching
        // across two lines is not found.
        while (code == 0 && (at = text.find(old_text, pos)) != std::string_view::npos) {
            code = rw.Write(line + pos, at - pos);
            if (code == 0) code = rw.Write(new_text.data(), new_text.size());
            pos = at + old_text.size();
            // The count stops at INT32_MAX so that the int result cannot overflow.
            if (count < INT32_MAX) ++count;
        }
        if (code == 0) code = rw.Write(line + pos, len - pos);
    }
    if (code == 0 && lines.error()) code = ERR_IO_FAILED;
    return FinishCountedRewrite(rw, code, count);
}

}  // namespace

extern "C" int OBLIBFileReplaceSubStr(const char* szFile, const char* szOld, const char* szNew) {
    return Guarded(-1, [&]() -> int {
        // An empty old text is refused because find would match it at the same position forever,
        // and pos would never advance.
        if (szFile == nullptr || szOld == nullptr || szNew == nullptr || szOld[0] == '\0') {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        return ReplaceSubStr(szFile, szOld, szNew);
    });
}
