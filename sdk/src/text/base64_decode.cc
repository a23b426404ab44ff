// OBLIBBase64Decode: decodes Base64 text into a caller's buffer.
#include <cstdint>

#include "base/error.h"
#include "oblib_string.h"

namespace {

// The value of a Base64 character, -1 for "=", -2 for anything else.
int Sextet(unsigned char c) {
    // The value ranges are A–Z 0–25, a–z 26–51 and 0–9 52–61.
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    if (c == '=') return -1;
    return -2;
}

}  // namespace

// Returns 1 when the whole text is decoded and 0 on any failure. *pcbOut is the capacity on input
// and the number of bytes written on output, even after a failure.
extern "C" int OBLIBBase64Decode(const char* szText, int cchText, void* pOut, int* pcbOut) {
    return orbo::sdk::Guarded(-1, [&]() -> int {
        if (szText == nullptr || cchText < 0 || pOut == nullptr || pcbOut == nullptr ||
            *pcbOut < 0) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return 0;
        }
        auto* out = static_cast<uint8_t*>(pOut);
        const auto* text = reinterpret_cast<const unsigned char*>(szText);
        const int capacity = *pcbOut;
        int written = 0;
        int ok = 1;
        for (int i = 0; i < cchText && ok; i += 4) {
            // The text length must be a multiple of 4; e.g. with 6 characters the first group's 3
            // bytes are written and then the call fails.
            if (cchText - i < 4) {  // an incomplete group
                ok = 0;
                break;
            }
            int v[4];
            for (int k = 0; k < 4; ++k) v[k] = Sextet(text[i + k]);
            // Padding may only end the last group: "xx==" or "xxx=".
            int bytes;
            // The first two characters must be real Base64 characters; '=' is allowed only in the
            // third or fourth place.
            if (v[0] < 0 || v[1] < 0 || v[2] == -2 || v[3] == -2) {
                ok = 0;
                break;
            } else if (v[2] == -1) {
                // "xx==" gives one byte, and "xx=y" is rejected.
                bytes = 1;
                if (v[3] != -1) ok = 0;
            } else if (v[3] == -1) {
                bytes = 2;
            } else {
                bytes = 3;
            }
            // A group that gives fewer than 3 bytes must be the last group.
            if (!ok || (bytes < 3 && i + 4 != cchText)) {
                ok = 0;
                break;
            }
            // E.g. "TWE=" gives 19, 22, 4 and padding, so word = 0x4D6100, and its first two
            // bytes, 0x4D 0x61, are "Ma".
            const uint32_t word = static_cast<uint32_t>(v[0]) << 18 |
                                  static_cast<uint32_t>(v[1]) << 12 |
                                  static_cast<uint32_t>(v[2] < 0 ? 0 : v[2]) << 6 |
                                  static_cast<uint32_t>(v[3] < 0 ? 0 : v[3]);
            const uint8_t decoded[3] = {static_cast<uint8_t>(word >> 16),
                                        static_cast<uint8_t>(word >> 8),
                                        static_cast<uint8_t>(word)};
            for (int k = 0; k < bytes; ++k) {
                // Output stops in mid-group when the capacity is reached; the bytes already
                // written stay and are counted.
                if (written >= capacity) {  // the output does not fit
                    ok = 0;
                    break;
                }
                out[written++] = decoded[k];
            }
        }
        *pcbOut = written;
        return ok;
    });
}
