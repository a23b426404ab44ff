// OBLIBFileKeyValueIs: compares one key's value with a text, ignoring ASCII case.
#include <strings.h>

#include "base/error.h"
#include "oblib_file.h"

extern "C" int OBLIBFileKeyValueIs(const char* szFile, const char* szKey, const char* szExpected) {
    return orbo::sdk::Guarded(0, [&]() -> int {
        if (szExpected == nullptr) return 0;
        char value[512];
        int r = OBLIBFileGetKeyValue(szFile, szKey, value, sizeof value, 0);
        if (r < 0) return 0;
        if (r == 0) value[0] = '\0';
        return strcasecmp(value, szExpected) == 0 ? 1 : 0;
    });
}
