// Internal: single-block DES encryption (libcrypto), for the LAN Manager hash.
#pragma once

#include <cstdint>

namespace orbo::sdk {

// Encrypts one 8-byte block with a 64-bit key (8 bytes, parity bits ignored).
void DesEncryptBlock(const uint8_t key[8], const uint8_t in[8], uint8_t out[8]);

// Spreads 7 key bytes over 8 bytes of 7 bits each (the low bit of every byte left zero).
void DesKeyFrom56(const uint8_t in[7], uint8_t key[8]);

}  // namespace orbo::sdk
