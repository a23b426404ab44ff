// Internal: single-block DES through libcrypto, and the LAN Manager hash's key spreading.
//
// Single DES and MD4 are deprecated in OpenSSL 3 and missing from its default provider; the LM
// and NT hashes still need them, so they come from libcrypto's low-level functions, which do
// not depend on a provider being loaded.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "passwd/internal/des_block.h"

#include <openssl/crypto.h>
#include <openssl/des.h>

namespace orbo::sdk {

void DesEncryptBlock(const uint8_t key[8], const uint8_t in[8], uint8_t out[8]) {
    DES_cblock k;
    DES_cblock plain;
    DES_cblock cipher;
    for (int i = 0; i < 8; ++i) {
        k[i] = key[i];
        plain[i] = in[i];
    }
    DES_key_schedule schedule;
    DES_set_key_unchecked(&k, &schedule);  // parity bits are ignored, as the hash wants
    DES_ecb_encrypt(&plain, &cipher, &schedule, DES_ENCRYPT);
    for (int i = 0; i < 8; ++i) out[i] = cipher[i];
    OPENSSL_cleanse(&schedule, sizeof schedule);
    OPENSSL_cleanse(k, sizeof k);
}

void DesKeyFrom56(const uint8_t in[7], uint8_t key[8]) {
    key[0] = in[0] >> 1;
    key[1] = static_cast<uint8_t>(((in[0] & 0x01) << 6) | (in[1] >> 2));
    key[2] = static_cast<uint8_t>(((in[1] & 0x03) << 5) | (in[2] >> 3));
    key[3] = static_cast<uint8_t>(((in[2] & 0x07) << 4) | (in[3] >> 4));
    key[4] = static_cast<uint8_t>(((in[3] & 0x0F) << 3) | (in[4] >> 5));
    key[5] = static_cast<uint8_t>(((in[4] & 0x1F) << 2) | (in[5] >> 6));
    key[6] = static_cast<uint8_t>(((in[5] & 0x3F) << 1) | (in[6] >> 7));
    key[7] = in[6] & 0x7F;
    for (int i = 0; i < 8; ++i) key[i] = static_cast<uint8_t>(key[i] << 1);
}

}  // namespace orbo::sdk
