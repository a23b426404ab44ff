// SzSDKIWrapMD5Encrypt: the MD5-crypt string of a password, with the salt chosen from a source.
#include <string>

#include "base/error.h"
#include "orbo_passwd.h"
#include "passwd/md5_crypt.h"

using namespace orbo::sdk;

extern "C" const char* SzSDKIWrapMD5Encrypt(const char* szPassword, const char* szSaltSource) {
    return Guarded(static_cast<const char*>(nullptr), [&]() -> const char* {
        if (szPassword == nullptr || szSaltSource == nullptr) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return nullptr;
        }
        // The string stays the thread's until its next call.
        thread_local std::string hash;
        const std::string setting = Md5CryptSetting(szSaltSource);
        const Md5CryptAhead* ahead = CurrentMd5CryptAhead();
        if ((ahead == nullptr || !ahead->Find(szPassword, setting, &hash)) &&
            !Md5Crypt(szPassword, setting, &hash)) {
            OBLIB_SET_ERROR(ERR_SYSTEM_FAILED);
            return nullptr;
        }
        return hash.c_str();
    });
}
