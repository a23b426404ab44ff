// ORBOUserIsPasswdMD5Encrypt: whether a text holds an MD5-crypt string.
#include <cstring>

#include "base/error.h"
#include "orbo_passwd.h"

using namespace orbo::sdk;

// Returns 1 when "$1$" occurs in the text and more than 12 characters run from its first
// occurrence to the end, marker included; otherwise 0. A null text records ERR_BAD_PARAMETERS and
// returns 0.
extern "C" int ORBOUserIsPasswdMD5Encrypt(const char* szText) {
    return Guarded(0, [&] {
        if (szText == nullptr) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return 0;
        }
        const char* at = std::strstr(szText, "$1$");
        return at != nullptr && std::strlen(at) > 12 ? 1 : 0;
    });
}
