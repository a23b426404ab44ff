// Internal: MD4 (RFC 1320).
#include "passwd/internal/md4.h"

#include <cstring>

namespace orbo::sdk {
namespace {

uint32_t Rotl(uint32_t x, int n) {
    return (x << n) | (x >> (32 - n));
}
uint32_t F(uint32_t x, uint32_t y, uint32_t z) {
    return (x & y) | (~x & z);
}
uint32_t G(uint32_t x, uint32_t y, uint32_t z) {
    return (x & y) | (x & z) | (y & z);
}
uint32_t H(uint32_t x, uint32_t y, uint32_t z) {
    return x ^ y ^ z;
}

void Block(uint32_t st[4], const uint8_t* p) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) {
        x[i] = uint32_t{p[4 * i]} | uint32_t{p[4 * i + 1]} << 8 | uint32_t{p[4 * i + 2]} << 16 |
               uint32_t{p[4 * i + 3]} << 24;
    }
    uint32_t a = st[0], b = st[1], c = st[2], d = st[3];
    static constexpr int kR1[4] = {3, 7, 11, 19};
    for (int i = 0; i < 16; ++i) {
        const uint32_t t = Rotl(a + F(b, c, d) + x[i], kR1[i % 4]);
        a = d, d = c, c = b, b = t;
    }
    static constexpr int kR2[4] = {3, 5, 9, 13};
    static constexpr int kX2[16] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
    for (int i = 0; i < 16; ++i) {
        const uint32_t t = Rotl(a + G(b, c, d) + x[kX2[i]] + 0x5A827999u, kR2[i % 4]);
        a = d, d = c, c = b, b = t;
    }
    static constexpr int kR3[4] = {3, 9, 11, 15};
    static constexpr int kX3[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
    for (int i = 0; i < 16; ++i) {
        const uint32_t t = Rotl(a + H(b, c, d) + x[kX3[i]] + 0x6ED9EBA1u, kR3[i % 4]);
        a = d, d = c, c = b, b = t;
    }
    st[0] += a, st[1] += b, st[2] += c, st[3] += d;
}

}  // namespace

void Md4(const uint8_t* data, size_t len, uint8_t digest[16]) {
    uint32_t st[4] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u};
    size_t done = 0;
    for (; len - done >= 64; done += 64) Block(st, data + done);
    uint8_t tail[128] = {};
    const size_t rest = len - done;
    if (rest > 0) std::memcpy(tail, data + done, rest);
    tail[rest] = 0x80;
    const size_t tail_len = rest < 56 ? 64 : 128;
    const uint64_t bits = uint64_t{len} * 8;
    for (int i = 0; i < 8; ++i) tail[tail_len - 8 + i] = static_cast<uint8_t>(bits >> (8 * i));
    Block(st, tail);
    if (tail_len == 128) Block(st, tail + 64);
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) digest[4 * i + j] = static_cast<uint8_t>(st[i] >> (8 * j));
    }
}

}  // namespace orbo::sdk
