// SzSDKIWrapMD5Encrypt: the MD5-crypt string of a password, with the salt chosen from a source.
#include <crypt.h>
#include <cstring>
#include <ctime>
#include <string>

#include "base/error.h"
#include "orbo_passwd.h"
#include "passwd/passwd_hash.h"

using namespace orbo::sdk;

namespace {
constexpr size_t kSettingMax = 31;
}

extern "C" const char* SzSDKIWrapMD5Encrypt(const char* szPassword, const char* szSaltSource) {
    return Guarded(static_cast<const char*>(nullptr), [&]() -> const char* {
        if (szPassword == nullptr || szSaltSource == nullptr) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return nullptr;
        }
        std::string setting;
        if (szSaltSource[0] != '\0' && ORBOUserIsPasswdMD5Encrypt(szSaltSource) == 1) {
            setting = szSaltSource;  // crypt reads the salt out of the stored hash
        } else if (szSaltSource[0] != '\0') {
            setting = std::string("$1$") + szSaltSource;
        } else {
            const long t = static_cast<long>(std::time(nullptr));
            setting = "$1$";
            setting += UserSaltChar(t);
            setting += UserSaltChar(t + 10);
        }
        if (setting.size() > kSettingMax) setting.resize(kSettingMax);
        const char* hash = crypt(szPassword, setting.c_str());
        // libcrypt reports a failure with a string beginning with "*" rather than null.
        if (hash == nullptr || hash[0] == '*' || std::strncmp(hash, "$1$", 3) != 0) {
            OBLIB_SET_ERROR(ERR_SYSTEM_FAILED);
            return nullptr;
        }
        return hash;
    });
}
