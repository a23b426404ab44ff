// ORBOShareNameIsValid: the rule every share name follows.
#include <cstring>

#include "base/error.h"
#include "oblib_unicode.h"
#include "orbo_share.h"

using namespace orbo::sdk;

extern "C" int ORBOShareNameIsValid(const char* szName) {
    return Guarded(0, [&] {
        // The name must be non-empty and must not start with '-', a space or a tab.
        bool ok = szName != nullptr && szName[0] != '\0' && szName[0] != '-' &&
                  szName[0] != ' ' && szName[0] != '\t';
        for (size_t i = 0; ok && szName[i] != '\0'; ++i) {
            const auto c = static_cast<unsigned char>(szName[i]);
            // Bytes of 0x80 and above pass unchecked here, so multibyte UTF-8 characters are
            // accepted.
            ok = c >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                 (c >= '0' && c <= '9') || c == ' ' || c == '-' || c == '.' || c == '_';
        }
        if (ok) {
            const size_t len = std::strlen(szName);
            const int chars = OBLIBUnicodeUTF8StrCountChar(szName);
            // len is at least 1 because the first byte is not NUL. The limit counts characters,
            // not bytes, so a two-byte character counts once.
            ok = szName[len - 1] != ' ' && chars > 0 && chars <= ORBO_SHARE_NAME_MAX_CHARS;
        }
        if (!ok) {
            OBLIB_SET_ERROR(ERR_BAD_SHARE_NAME);
            // Invalid gives 0 with ERR_BAD_SHARE_NAME recorded; valid gives 1.
            return 0;
        }
        return 1;
    });
}
