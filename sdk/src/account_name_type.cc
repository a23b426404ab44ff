// OBLIBAccountNameType: tells a local account name from a Windows-domain one.
#include <cstring>

#include "oblib_string.h"

extern "C" int OBLIBAccountNameType(const char* szName) {
    if (szName == nullptr) return 0;
    return std::strchr(szName, '\\') != nullptr ? 2 : 1;  // DOMAIN\name
}
