// ORBOBackupConfSectionCount: the number of section headers of a backup-set file.
#include <cerrno>

#include "base/error.h"
#include "base/path.h"
#include "base/unique_fd.h"
#include "files/section_syntax.h"
#include "orbo_backup.h"

using namespace orbo::sdk;

extern "C" int ORBOBackupConfSectionCount(const char* szFile) {
    return Guarded(-1, [&]() -> int {
        if (szFile == nullptr) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        UniqueFile f(std::fopen(RealPath(szFile).c_str(), "re"));
        if (!f) {
            // A missing file is not an error: it holds zero sections.
            if (errno == ENOENT) return 0;
            OBLIB_SET_ERROR(ERR_OPEN_FAILED);
            return -1;
        }
        int count = 0;
        LineReader lines(f.get());
        const char* line;
        size_t len;
        while (lines.Next(&line, &len)) {
            // Every line that starts a section is counted, whether or not its header parses to a
            // valid name, so the count can be higher than what BkpConfGetAll returns.
            if (StartsSection(std::string_view(line, len))) ++count;
        }
        // A read error partway through fails the whole call instead of returning a partial count.
        if (lines.error()) {
            OBLIB_SET_ERROR(ERR_IO_FAILED);
            return -1;
        }
        return count;
    });
}
