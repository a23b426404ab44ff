// ORBOConfCodePageGet: the converter index of the code page chosen in the system settings.
#include "base/error.h"
#include "oblib_file.h"
#include "oblib_unicode.h"

extern "C" int ORBOConfCodePageGet(int kind, int* pIndex) {
    return orbo::sdk::Guarded(-1, [&]() -> int {
        if (pIndex == nullptr || kind < ORBO_CODEPAGE_WINDOWS || kind > ORBO_CODEPAGE_MEDIA) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        const char* key = kind == ORBO_CODEPAGE_MEDIA ? "codepage_mediaservice" : "codepage";
        char value[8] = {};
        // The reader records its own code: 0x2000 for a missing key, 0x0100 for a value of more
        // than seven characters (no code page name is that long).
        if (OBLIBFileGetKeyValue("/etc/orboinfo.conf", key, value, sizeof value, 0) <= 0) return -1;
        int index = OBLIBUnicodeCodepageValueParse(kind, value);
        if (index < 0) {
            OBLIB_SET_ERROR(ERR_KEY_NOT_FOUND);
            return -1;
        }
        *pIndex = index;
        return 0;
    });
}
