// ORBOEncodingSmbLmHash: the LAN Manager hash of a password.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "base/error.h"
#include "oblib_unicode.h"
#include "orbo_passwd.h"
#include "passwd/internal/des_block.h"
#include "passwd/passwd_hash.h"

using namespace orbo::sdk;

namespace {

// Computes the LAN Manager hash. The password is upper-cased, converted to the configured Windows
// code page, then cut or zero-padded to 14 bytes, which is two 7-byte DES keys. Each key encrypts
// the fixed block kMagic, and the two ciphertexts fill output bytes 0 to 15. Upper and ToCodePage
// return an error code instead of recording it, and the entry point records it.
constexpr size_t kLmBytes = 14;

// Upper-cased text, or the failure's code.
int Upper(const char* text, std::string* out) {
    // A null buffer of size 0 asks only for the length; the second call gets n + 1 bytes for the
    // terminator and must report the same n.
    const int n = OBLIBUnicodeUTF8StrUpper(text, nullptr, 0);
    if (n < 0) return OBLIBLastErrorGet();
    out->assign(static_cast<size_t>(n) + 1, '\0');
    if (OBLIBUnicodeUTF8StrUpper(text, out->data(), n + 1) != n) return OBLIBLastErrorGet();
    out->resize(static_cast<size_t>(n));
    return 0;
}

// The text in the configured Windows code page, or the failure's code.
int ToCodePage(const std::string& text, std::string* out) {
    int index = 0;
    // index names the code page chosen in the configuration.
    if (ORBOConfCodePageGet(ORBO_CODEPAGE_WINDOWS, &index) != 0) return OBLIBLastErrorGet();
    const int n = OBLIBUnicodeStrUTF8ToCp(index, text.c_str(), nullptr, 0);
    if (n < 0) return OBLIBLastErrorGet();
    out->assign(static_cast<size_t>(n) + 1, '\0');
    if (OBLIBUnicodeStrUTF8ToCp(index, text.c_str(), out->data(), n + 1) != n) {
        return OBLIBLastErrorGet();
    }
    out->resize(static_cast<size_t>(n));
    return 0;
}

}  // namespace

extern "C" int ORBOEncodingSmbLmHash(const char* szPassword, unsigned char* pOut, int cbOut) {
    return Guarded(-1, [&] {
        if (!SmbHashArguments(szPassword, pOut, cbOut)) return -1;
        std::string upper;
        std::string converted;
        int code = Upper(szPassword, &upper);
        // An empty password skips the conversion, so all 14 key bytes stay zero.
        if (code == 0 && !upper.empty()) code = ToCodePage(upper, &converted);
        // A non-empty password that converts to nothing is refused rather than hashed like an
        // empty one.
        if (code == 0 && szPassword[0] != '\0' && converted.empty()) code = ERR_SYSTEM_FAILED;
        if (code != 0) {
            OBLIB_SET_ERROR(code);
            return -1;
        }
        uint8_t bytes[kLmBytes] = {};
        // Longer text is cut to 14 bytes; "SECRET" fills bytes 0 to 5 and leaves bytes 6 to 13
        // zero.
        std::memcpy(bytes, converted.data(), std::min(converted.size(), kLmBytes));
        static constexpr uint8_t kMagic[8] = {'K', 'G', 'S', '!', '@', '#', '$', '%'};
        uint8_t key[8];
        // Bytes 0 to 6 key the first output half, bytes 7 to 13 the second.
        DesKeyFrom56(bytes, key);
        DesEncryptBlock(key, kMagic, pOut);
        DesKeyFrom56(bytes + 7, key);
        DesEncryptBlock(key, kMagic, pOut + 8);
        return 0;
    });
}
