// OBLIBFileModifySection: rewrites a file with one section replaced (mode bit 0) or deleted.
#include <string_view>

#include "base/error.h"
#include "base/path.h"
#include "files/file_rewrite.h"
#include "files/section_syntax.h"
#include "oblib_file_line.h"

using namespace orbo::sdk;

namespace {

bool IsComment(std::string_view line) {
    return !line.empty() && (line[0] == '#' || line[0] == ';');
}

int ModifySection(const char* szFile, const char* szOld, const char* szNew,
                  const OBLIBSzHash* pHash, const char* szFormat, int mode) {
    const bool set_mode = (mode & 1) != 0;
    const char* header = szNew != nullptr ? szNew : szOld;
    int code = set_mode ? CheckSectionWrite(header, pHash, szFormat) : 0;
    if (code != 0) {
        OBLIB_SET_ERROR(code);
        return -1;
    }
    FileRewrite rw(RealPath(szFile));
    if ((code = rw.OpenSource()) == 0) code = rw.CreateTemp();
    if (code != 0) {
        OBLIB_SET_ERROR(code);
        return -1;
    }
    const std::string_view old_name(szOld);
    bool found = false;
    bool in_section = false;
    LineReader lines(rw.source());
    const char* line;
    size_t len;
    while (code == 0 && lines.Next(&line, &len)) {
        const std::string_view text(line, len);
        if (StartsSection(text)) {
            in_section = HeaderNames(text, old_name);
            if (in_section) {
                // The old header goes; in set mode the new section takes its place.
                found = true;
                if (set_mode) code = WriteSection(rw.temp(), header, pHash, szFormat);
                continue;
            }
        } else if (in_section && !IsComment(text)) {
            continue;  // a body line of the section: dropped (comments stay)
        }
        code = rw.Write(line, len);
    }
    if (code == 0 && lines.error()) code = ERR_IO_FAILED;
    // The file is replaced even when no section was found (by an identical copy).
    if (code == 0) code = rw.Commit();
    if (code != 0) {
        OBLIB_SET_ERROR(code);
        return -1;
    }
    if (!found) {
        OBLIB_SET_ERROR(ERR_KEY_NOT_FOUND);
        return 0;
    }
    return 1;
}

}  // namespace

extern "C" int OBLIBFileModifySection(const char* szFile, const char* szOld, const char* szNew,
                                      const OBLIBSzHash* pHash, const char* szFormat, int mode) {
    return Guarded(-1, [&]() -> int {
        if (szFile == nullptr || szOld == nullptr) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        return ModifySection(szFile, szOld, szNew, pHash, szFormat, mode);
    });
}
