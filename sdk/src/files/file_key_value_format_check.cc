// OBLIBFileKeyValueFormatCheck: whether a line format can print a key/value pair.
#include <cstring>

#include "base/error.h"
#include "oblib_file_line.h"

extern "C" int OBLIBFileKeyValueFormatCheck(const char* szFormat) {
    return orbo::sdk::Guarded(0, [&]() -> int {
        if (szFormat == nullptr) return 1;  // the default "%s=%s\n"
        const char* p = std::strstr(szFormat, "%s");
        if (p != nullptr) p = std::strchr(p + 2, '=');
        if (p != nullptr) p = std::strstr(p + 1, "%s");
        if (p != nullptr) p = std::strchr(p + 2, '\n');
        return p != nullptr ? 1 : 0;
    });
}
