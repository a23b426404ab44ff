// OBLIBAccountNameType: tells a local account name from a Windows-domain one.
#include <cstring>

#include "base/error.h"
#include "oblib_string.h"

extern "C" int OBLIBAccountNameType(const char* szName) {
    return orbo::sdk::Guarded(0, [&]() -> int {
        if (szName == nullptr) return 0;
        return std::strchr(szName, '\\') != nullptr ? 2 : 1;  // DOMAIN\name
    });
}
