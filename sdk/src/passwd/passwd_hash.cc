// Internal: salt characters and hash printing.
#include "passwd/passwd_hash.h"

#include <cstdlib>

namespace orbo::sdk {

char UserSaltChar(long n) {
    static constexpr char kAlphabet[] =
        "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz./";
    const unsigned long v =
        n < 0 ? 0UL - static_cast<unsigned long>(n) : static_cast<unsigned long>(n);
    return kAlphabet[v & 0x3F];
}

std::string HashHex(const unsigned char hash[16]) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string s(32, '0');
    for (int i = 0; i < 16; ++i) {
        s[2 * i] = kHex[hash[i] >> 4];
        s[2 * i + 1] = kHex[hash[i] & 0xF];
    }
    return s;
}

}  // namespace orbo::sdk
