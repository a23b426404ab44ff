// ErrOBLIBFileSetSection: replaces the body (and optionally the name) of one section.
#include "base/error.h"
#include "oblib_file_line.h"

extern "C" int ErrOBLIBFileSetSection(const char* szFile, const char* szOld, const char* szNew,
                                      const OBLIBSzHash* pHash, const char* szFormat) {
    return orbo::sdk::Guarded(-1, [&]() -> int {
        if (pHash == nullptr) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        return OBLIBFileModifySection(szFile, szOld, szNew, pHash, szFormat, 1);
    });
}
