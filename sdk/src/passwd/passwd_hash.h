// Internal: pieces the password hash operations share.
#pragma once

#include <string>

namespace orbo::sdk {

// The salt character of a 6-bit number (absolute value, low 6 bits): 0-9, A-Z, a-z, ".", "/".
char UserSaltChar(long n);

// The 32 upper-case hexadecimal digits of a 16-byte hash.
std::string HashHex(const unsigned char hash[16]);

// The arguments of the SMB hash operations: a password and an output of at least
// ORBO_SMB_HASH_SIZE bytes. True, or false with ERR_BAD_PARAMETERS or ERR_BUFFER_TOO_SMALL
// recorded.
bool SmbHashArguments(const char* szPassword, const unsigned char* pOut, int cbOut);

}  // namespace orbo::sdk
