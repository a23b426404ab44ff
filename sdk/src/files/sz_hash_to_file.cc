// OBLIBSzHashToFile: writes a hash as a section (header and KEY=value lines) to an open file.
#include "base/error.h"
#include "files/section_syntax.h"
#include "oblib_file_line.h"

using namespace orbo::sdk;

extern "C" int OBLIBSzHashToFile(FILE* pFile, const char* szSection, const OBLIBSzHash* pHash,
                                 const char* szFormat) {
    return Guarded(-1, [&]() -> int {
        if (pFile == nullptr) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        int code = CheckSectionWrite(szSection, pHash, szFormat);
        if (code == 0) code = WriteSection(pFile, szSection, pHash, szFormat);
        if (code != 0) {
            OBLIB_SET_ERROR(code);
            return -1;
        }
        return 0;
    });
}
