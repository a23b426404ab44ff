// Internal: MD4 through libcrypto's low-level function (see des_block.cc for why).
#define OPENSSL_SUPPRESS_DEPRECATED
#include "passwd/internal/md4.h"

#include <openssl/md4.h>

namespace orbo::sdk {

void Md4(const uint8_t* data, size_t len, uint8_t digest[16]) {
    MD4(data, len, digest);
}

}  // namespace orbo::sdk
