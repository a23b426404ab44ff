// SzBase64EncodeOneLine: Base64 of a text or byte string into the library's static buffer.
#include <cstdint>
#include <cstring>

#include "base/error.h"
#include "oblib_string.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr size_t kBufferSize = 2048;
// 511 groups of four characters and the terminator fill the buffer: 1533 input bytes.
constexpr size_t kMaxGroups = (kBufferSize - 1) / 4;

char g_base64[kBufferSize];

}  // namespace

extern "C" const char* SzBase64EncodeOneLine(const void* pData, int cbData) {
    return orbo::sdk::Guarded<const char*>(nullptr, [&]() -> const char* {
        std::memset(g_base64, 0, sizeof g_base64);
        if (pData == nullptr || cbData < 0) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return nullptr;
        }
        const auto* in = static_cast<const uint8_t*>(pData);
        const size_t len = static_cast<size_t>(cbData);
        // A group of three starts only at a byte inside the length that is not zero; it takes the
        // bytes after it up to the length, zero bytes included.
        size_t groups = 0;
        for (size_t i = 0; i < len && in[i] != 0; i += 3) ++groups;
        if (groups > kMaxGroups) {
            // The encoding would not fit: fail rather than hand out a cut-off encoding.
            OBLIB_SET_ERROR(ERR_BUFFER_TOO_SMALL);
            return nullptr;
        }
        char* out = g_base64;
        for (size_t g = 0, i = 0; g < groups; ++g, i += 3) {
            const uint32_t b0 = in[i];
            const uint32_t b1 = i + 1 < len ? in[i + 1] : 0;
            const uint32_t b2 = i + 2 < len ? in[i + 2] : 0;
            const uint32_t word = b0 << 16 | b1 << 8 | b2;
            *out++ = kAlphabet[(word >> 18) & 0x3F];
            *out++ = kAlphabet[(word >> 12) & 0x3F];
            *out++ = i + 1 < len ? kAlphabet[(word >> 6) & 0x3F] : '=';
            *out++ = i + 2 < len ? kAlphabet[word & 0x3F] : '=';
        }
        return g_base64;
    });
}
