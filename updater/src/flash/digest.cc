// SHA-256 digests of files, through the library's hashing (libcrypto inside).
#include "flash/digest.h"

#include "orbo/platform.h"
#include "orbo_package.h"

namespace {

using orbo::platform::kLogErr;
using orbo::platform::Logf;

}  // namespace

// Reads exactly ORBO_SHA256_SIZE bytes and writes two digits per byte, high nibble first; for
// example, 0x9f becomes "9f".
std::string UPDTDigestHex(const unsigned char* digest) {
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    for (int i = 0; i < ORBO_SHA256_SIZE; ++i) {
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 15];
    }
    return hex;
}

bool UPDTSha256File(const std::string& path, std::string* pHex) {
    unsigned char digest[ORBO_SHA256_SIZE];
    // A nonzero result counts as failure, and *pHex is then left unchanged.
    if (ORBOSha256File(path.c_str(), digest) != 0) {
        Logf(kLogErr, "%s(%d): fail to read [%s]", __func__, __LINE__, path.c_str());
        return false;
    }
    *pHex = UPDTDigestHex(digest);
    return true;
}
