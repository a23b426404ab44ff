// ORBOFTPEnumChrootUser: reads the FTP chroot list.
#include <cerrno>
#include <cstring>
#include <string>

#include "base/error.h"
#include "base/path.h"
#include "base/unique_fd.h"
#include "orbo/platform.h"
#include "orbo_user.h"

using namespace orbo::sdk;
using orbo::platform::kLogErr;
using orbo::platform::Logf;

// Appends the listed names to the caller's existing list and returns its total item count, not the
// number added. A missing file returns 0 even when the list already held items.
extern "C" int ORBOFTPEnumChrootUser(OBLIBSzList** ppList) {
    return Guarded(-1, [&] {
        if (ppList == nullptr || *ppList == nullptr) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        // "re" opens for reading with close-on-exec, a glibc mode flag.
        UniqueFile f(std::fopen(RealPath(ORBO_FTP_CHROOT_FILE).c_str(), "re"));
        if (!f) {
            if (errno == ENOENT) return 0;
            Logf(kLogErr, "%s(%d) fopen failed!! err=[%s]\n", "ORBOFTPEnumChrootUser", __LINE__,
                 std::strerror(errno));
            OBLIB_SET_ERROR(ERR_OPEN_FAILED);
            return -1;
        }
        LineReader lines(f.get());
        const char* line;
        size_t len;
        while (lines.Next(&line, &len)) {
            std::string name(line, len);
            while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
            // Blank lines and lines starting with '#' are skipped, the same lines LineName passes
            // over in the rewrite.
            if (name.empty() || name[0] == '#') continue;
            // On a push failure, the names pushed so far stay in the list.
            if (OBLIBSzListPush(ppList, name.c_str()) < 0) {
                Logf(kLogErr, "%s(%d) OBLIBSzListPush failed!! err=[%d]", "ORBOFTPEnumChrootUser", __LINE__,
                     OBLIBLastErrorGet());
                return -1;
            }
        }
        if (lines.error()) {
            OBLIB_SET_ERROR(ERR_IO_FAILED);
            return -1;
        }
        return (*ppList)->nItem;
    });
}
