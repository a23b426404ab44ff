// Internal: pieces the password hash operations share.
#pragma once

#include <string>

namespace orbo::sdk {

// The salt character of a 6-bit number (absolute value, low 6 bits): 0-9, A-Z, a-z, ".", "/".
char UserSaltChar(long n);

// The 32 upper-case hexadecimal digits of a 16-byte hash.
std::string HashHex(const unsigned char hash[16]);

}  // namespace orbo::sdk
