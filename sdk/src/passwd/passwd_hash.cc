// Internal: salt characters, hash printing and the SMB hashes' argument check.
#include "passwd/passwd_hash.h"

#include <cstdlib>

#include "base/error.h"
#include "oblib_error.h"
#include "orbo_passwd.h"

namespace orbo::sdk {

// Helpers the password operations share. UserSaltChar maps any long to one of 64 salt characters.
// HashHex prints a 16-byte digest as upper-case hex. SmbHashArguments checks the SMB hash
// arguments and records its own error.
char UserSaltChar(long n) {
    static constexpr char kAlphabet[] =
        "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz./";
    // Negating in unsigned arithmetic avoids overflow for the most negative long; for example -65
    // gives 65, and 65 & 0x3F = 1, which selects '1'.
    const unsigned long v =
        n < 0 ? 0UL - static_cast<unsigned long>(n) : static_cast<unsigned long>(n);
    return kAlphabet[v & 0x3F];
}

std::string HashHex(const unsigned char hash[16]) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string s(32, '0');
    for (int i = 0; i < 16; ++i) {
        // High nibble first: 0x3C prints "3C".
        s[2 * i] = kHex[hash[i] >> 4];
        s[2 * i + 1] = kHex[hash[i] & 0xF];
    }
    return s;
}

bool SmbHashArguments(const char* szPassword, const unsigned char* pOut, int cbOut) {
    if (szPassword == nullptr || pOut == nullptr) {
        OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
        return false;
    }
    if (cbOut < ORBO_SMB_HASH_SIZE) {
        OBLIB_SET_ERROR(ERR_BUFFER_TOO_SMALL);
        return false;
    }
    return true;
}

}  // namespace orbo::sdk
