// ORBOEncodingSmbMd4Hash: the NT hash of a password (MD4 of its UTF-16LE form).
#include <cstdint>
#include <cstring>

#include "base/error.h"
#include "orbo/platform.h"
#include "orbo_passwd.h"
#include "passwd/internal/md4.h"
#include "passwd/passwd_hash.h"

using namespace orbo::sdk;
using orbo::platform::kLogErr;
using orbo::platform::Logf;

namespace {

// Computes the NT hash. The UTF-8 password is decoded by hand into at most 127 UTF-16 units, each
// stored low byte first, and their MD4 digest is written to pOut. Only one-, two- and three-byte
// sequences are decoded. At any other byte the loop logs an error and stops, and the units decoded
// so far are still hashed.
constexpr int kMaxUnits = 127;

// Matches the 10xxxxxx form; the terminator never matches, so the checks after a lead byte stop
// there and read no further.
bool Continuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

}  // namespace

extern "C" int ORBOEncodingSmbMd4Hash(const char* szPassword, unsigned char* pOut, int cbOut) {
    return Guarded(-1, [&] {
        if (!SmbHashArguments(szPassword, pOut, cbOut)) return -1;
        // Characters of one, two and three bytes give one UTF-16 unit each; anything else ends
        // the password there.
        const auto* p = reinterpret_cast<const unsigned char*>(szPassword);
        uint8_t units[2 * kMaxUnits];
        int n = 0;
        size_t i = 0;
        // Stops at the terminator or after 127 units, so longer passwords are truncated.
        while (p[i] != '\0' && n < kMaxUnits) {
            uint32_t u;
            if (p[i] < 0x80) {
                u = p[i];
                i += 1;
            } else if (p[i] >= 0xC0 && p[i] <= 0xDF && Continuation(p[i + 1])) {
                // Example: "é" is C3 A9, giving (0x03 << 6) | 0x29 = 0xE9.
                u = (uint32_t{p[i] & 0x1Fu} << 6) | (p[i + 1] & 0x3Fu);
                i += 2;
            } else if (p[i] >= 0xE0 && p[i] <= 0xEF && Continuation(p[i + 1]) &&
                       Continuation(p[i + 2])) {
                u = (uint32_t{p[i] & 0x0Fu} << 12) | (uint32_t{p[i + 1] & 0x3Fu} << 6) |
                    (p[i + 2] & 0x3Fu);
                i += 3;
            } else {
                Logf(kLogErr, "%s:%d password character %d (byte %zu) cannot be converted",
                     __FILE_NAME__, __LINE__, n, i);
                break;
            }
            // Little-endian: "A" becomes 41 00.
            units[2 * n] = static_cast<uint8_t>(u);
            units[2 * n + 1] = static_cast<uint8_t>(u >> 8);
            ++n;
        }
        // An empty password hashes zero bytes.
        Md4(units, static_cast<size_t>(2 * n), pOut);
        return 0;
    });
}
