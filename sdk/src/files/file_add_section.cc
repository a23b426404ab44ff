// ErrOBLIBFileAddSection: appends a new section at the end of an existing file, in place.
#include <sys/stat.h>
#include <unistd.h>
#include <string>

#include "base/error.h"
#include "base/path.h"
#include "base/unique_fd.h"
#include "files/line_file.h"
#include "files/section_syntax.h"
#include "oblib_file_line.h"

using namespace orbo::sdk;

namespace {

// Returns 1 when the section was appended, 0 when a section of that name already exists (the file
// is left as it was), and -1 with an error.
int AddSection(const char* szFile, const char* szSection, const OBLIBSzHash* pHash,
               const char* szFormat) {
    // Everything that could refuse the section is checked before the file is touched.
    if (int code = CheckSectionWrite(szSection, pHash, szFormat); code != 0) {
        OBLIB_SET_ERROR(code);
        return -1;
    }
    UniqueFile f = OpenTextFile(szFile, "r+e");
    // No error is set here for a file that cannot be opened.
    if (!f) return -1;
    const std::string_view name(szSection);
    // This starts true, so an empty file gets no leading line end.
    bool ends_with_newline = true;
    {
        LineReader lines(f.get());
        const char* line;
        size_t len;
        while (lines.Next(&line, &len)) {
            const std::string_view text(line, len);
            // The first header naming the section ends the call with 0, before anything is
            // written.
            if (HeaderNames(text, name)) return 0;
            // When the last line lacks its line end, a newline is written before the section.
            ends_with_newline = text.back() == '\n';
        }
        if (lines.error()) {
            OBLIB_SET_ERROR(ERR_IO_FAILED);
            return -1;
        }
    }
    FILE* out = f.get();
    // Reading to the end set the stream's end-of-file flag. It is cleared, and the seek that
    // follows is needed before an update stream switches from reading to writing.
    std::clearerr(out);
    int code = std::fseek(out, 0, SEEK_END) == 0 ? 0 : ERR_WRITE_FAILED;
    if (code == 0 && !ends_with_newline && std::fputc('\n', out) == EOF) code = ERR_WRITE_FAILED;
    if (code == 0) code = WriteSection(out, szSection, pHash, szFormat);
    // The data is flushed and synced before close, so 1 is returned only once it is on disk.
    if (code == 0 && (std::fflush(out) != 0 || fsync(fileno(out)) != 0)) code = ERR_WRITE_FAILED;
    // The close result is checked too, as a failing close can lose written data.
    if (code == 0 && !f.close()) code = ERR_WRITE_FAILED;
    if (code != 0) {
        OBLIB_SET_ERROR(code);
        return -1;
    }
    return 1;
}

}  // namespace

extern "C" int ErrOBLIBFileAddSection(const char* szFile, const char* szSection,
                                      const OBLIBSzHash* pHash, const char* szFormat) {
    return Guarded(-1, [&]() -> int {
        if (szFile == nullptr || szSection == nullptr || pHash == nullptr) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        return AddSection(szFile, szSection, pHash, szFormat);
    });
}
