// ORBOStrCrypt: the reversible three-rotor byte scrambler of the historical crypt(1) command.
#include <crypt.h>
#include <cstdint>
#include <cstring>

#include "base/error.h"
#include "orbo/platform.h"
#include "orbo_passwd.h"
#include "passwd/account_settings.h"

using namespace orbo::sdk;
using orbo::platform::kLogErr;
using orbo::platform::Logf;

namespace {

// Scrambles a string byte by byte with three 256-entry tables built from a DES crypt of the
// configured key phrase. r1 is a shuffled permutation, r2 its inverse, and r3 a reflector that
// swaps positions in pairs. Each byte goes through r1, r3 and r2, shifted by two counters: i
// advances every byte and j every 256 bytes. Since r3 undoes itself and r2 undoes r1, scrambling
// an output byte at the same position gives the input byte back.
constexpr int kRotor = 256;

struct Rotors {
    uint8_t r1[kRotor];
    uint8_t r2[kRotor];
    uint8_t r3[kRotor];
};

// Builds the rotors from the configured key phrase. False when crypt fails.
bool MakeRotors(Rotors* r) {
    // Thirteen crypt characters are needed because the seed reads key[0] to key[12]; a leading '*'
    // is libcrypt's failure string.
    const char* key = crypt(kScramblerKeyPhrase, kScramblerSalt);
    if (key == nullptr || key[0] == '*' || std::strlen(key) < 13) return false;
    uint32_t seed = kScramblerSeed;
    for (int i = 0; i < 13; ++i)
        seed = seed * static_cast<uint8_t>(key[i]) + static_cast<uint32_t>(i);
    bool paired[kRotor] = {};
    for (int i = 0; i < kRotor; ++i) r->r1[i] = static_cast<uint8_t>(i);
    for (int i = 0; i < kRotor; ++i) {
        // Shuffles from the top: position k = 255 - i swaps with a position in 0..k chosen by the
        // random value's low byte.
        seed = 5 * seed + static_cast<uint8_t>(key[i % 13]);
        uint32_t random = seed % 65521;
        const int k = kRotor - 1 - i;
        int ic = static_cast<int>((random & 0xFF) % static_cast<uint32_t>(k + 1));
        // The next byte of the same value picks the reflector partner.
        random >>= 8;
        const uint8_t t = r->r1[k];
        r->r1[k] = r->r1[ic];
        r->r1[ic] = t;
        // Pair position k with a free lower position: the reflector is its own inverse.
        if (paired[k] || k == 0) continue;
        // The partner lies in 0..k-1, and the scan moves up and wraps to the first free one.
        // Paired positions always come in twos, so an unpaired k always finds a free lower one,
        // and every position ends up paired.
        ic = static_cast<int>((random & 0xFF) % static_cast<uint32_t>(k));
        while (paired[ic]) ic = (ic + 1) % k;
        r->r3[k] = static_cast<uint8_t>(ic);
        r->r3[ic] = static_cast<uint8_t>(k);
        paired[k] = paired[ic] = true;
    }
    // Example: if r1[5] is 9, then r2[9] is 5.
    for (int i = 0; i < kRotor; ++i) r->r2[r->r1[i]] = static_cast<uint8_t>(i);
    return true;
}

}  // namespace

extern "C" int ORBOStrCrypt(const char* szInput, unsigned char* pOutput, int cbOutput) {
    return Guarded(-1, [&] {
        if (szInput == nullptr || pOutput == nullptr) {
            Logf(kLogErr, "%s %s(%d): wrong parameters", __FILE_NAME__, "ORBOStrCrypt", __LINE__);
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        const size_t len = std::strlen(szInput);
        // The input must be shorter than cbOutput, for example 10 characters need cbOutput of at
        // least 11, so a zero byte always follows the result.
        if (cbOutput <= 0 || len >= static_cast<size_t>(cbOutput)) {
            Logf(kLogErr, "%s %s(%d): iLen is not enough!!", __FILE_NAME__, "ORBOStrCrypt",
                 __LINE__);
            OBLIB_SET_ERROR(ERR_BUFFER_TOO_SMALL);
            return -1;
        }
        std::memset(pOutput, 0, static_cast<size_t>(cbOutput));
        Rotors r{};
        if (!MakeRotors(&r)) {
            OBLIB_SET_ERROR(ERR_SYSTEM_FAILED);
            return -1;
        }
        unsigned i = 0;
        unsigned j = 0;
        for (size_t n = 0; n < len; ++n) {
            const unsigned c = static_cast<uint8_t>(szInput[n]);
            // Traced: the byte plus i goes through r1, then plus j through r3, minus j through r2,
            // and minus i at the end, all modulo 256.
            pOutput[n] = static_cast<uint8_t>(
                r.r2[(r.r3[(r.r1[(c + i) & 0xFF] + j) & 0xFF] - j) & 0xFF] - i);
            // After 256 bytes i returns to 0 and j advances, so the 257th byte uses i = 0, j = 1.
            if (++i == kRotor) {
                i = 0;
                j = (j + 1) & 0xFF;
            }
        }
        return 0;
    });
}
