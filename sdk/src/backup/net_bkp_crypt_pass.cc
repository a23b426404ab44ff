// ORBONetBkpCryptPass: the network-backup password hash (traditional DES crypt).
#include <crypt.h>

#include <cstring>

#include "base/error.h"
#include "orbo/platform.h"
#include "orbo_backup.h"
#include "passwd/account_settings.h"

using namespace orbo::sdk;
using orbo::platform::kLogErr;
using orbo::platform::Logf;

namespace {
// A traditional DES crypt result is two salt characters and eleven hash characters.
constexpr size_t kDesCryptLength = 13;
}  // namespace

extern "C" int ORBONetBkpCryptPass(const char* szPasswd, char* szOut, int cbOut) {
    return Guarded(-1, [&]() -> int {
        if (szPasswd == nullptr || szOut == nullptr || cbOut < 1) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        // Zeroed first, so every failure below leaves the caller an empty string.
        std::memset(szOut, 0, static_cast<size_t>(cbOut));
        // The hash needs 13 bytes plus a terminator, so a cbOut of 14 is the least that passes.
        if (static_cast<size_t>(cbOut) <= kDesCryptLength) {
            OBLIB_SET_ERROR(ERR_BUFFER_TOO_SMALL);
            return -1;
        }
        const char* hash = crypt(szPasswd, kNetBackupCryptSalt);
        // A null result, one starting with '*', or any length other than 13 is refused.
        if (hash == nullptr || hash[0] == '*' || std::strlen(hash) != kDesCryptLength) {
            Logf(kLogErr, "%s(%d): crypt() failed!!", __FILE_NAME__, __LINE__);
            OBLIB_SET_ERROR(ERR_SYSTEM_FAILED);
            return -1;
        }
        // Copies the 13 characters only; the terminator is left from the memset.
        std::memcpy(szOut, hash, kDesCryptLength);
        return 0;
    });
}
