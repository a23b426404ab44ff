// Internal: the MD4 message digest (libcrypto), for the NT hash.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orbo::sdk {

void Md4(const uint8_t* data, size_t len, uint8_t digest[16]);

}  // namespace orbo::sdk
