// ORBOUserNameIsValid: the rule every written user name follows.
#include <cstring>

#include "base/error.h"
#include "oblib_unicode.h"
#include "orbo_user.h"

using namespace orbo::sdk;

namespace {

bool AsciiAllowed(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
           c == '-' || c == '.' || c == '_';
}

}  // namespace

// Returns 1, or 0 with ERR_BAD_USER. A name must be non-empty, must not start with '-' or a space,
// and must not end with a space. ASCII bytes are limited to letters, digits, space, '-', '.' and
// '_'; bytes of 0x80 and above pass.
extern "C" int ORBOUserNameIsValid(const char* szName) {
    return Guarded(0, [&] {
        bool ok = szName != nullptr && szName[0] != '\0' && szName[0] != '-' && szName[0] != ' ';
        if (ok) {
            const size_t len = std::strlen(szName);
            ok = szName[len - 1] != ' ';
            for (size_t i = 0; ok && i < len; ++i) {
                const auto c = static_cast<unsigned char>(szName[i]);
                ok = c >= 0x80 || AsciiAllowed(c);
            }
            if (ok) {
                // Counts UTF-8 characters, not bytes, against ORBO_USER_NAME_MAX_CHARS.
                const int chars = OBLIBUnicodeUTF8StrCountChar(szName);
                ok = chars > 0 && chars <= ORBO_USER_NAME_MAX_CHARS;
            }
        }
        if (!ok) {
            OBLIB_SET_ERROR(ERR_BAD_USER);
            return 0;
        }
        return 1;
    });
}
