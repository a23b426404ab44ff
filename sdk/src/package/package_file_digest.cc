// ORBOPackageFileDigest: the listed size and SHA-256 of a file of a checked package.
#include <algorithm>

#include "base/error.h"
#include "orbo_package.h"
#include "package/internal/package.h"

// Returns 1 with the listed size and digest, 0 with ERR_KEY_NOT_FOUND when the name is not listed,
// and -1 on a null package or name; a null pullSize or digest is skipped.
extern "C" int ORBOPackageFileDigest(const ORBOPACKAGE* pPackage, const char* szName,
                                     unsigned long long* pullSize,
                                     unsigned char digest[ORBO_SHA256_SIZE]) {
    if (pPackage == nullptr || szName == nullptr) {
        OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // The manifest's binary search needs an exact, byte-for-byte match of the name.
    const orbo::sdk::package::ManifestFile* f = pPackage->manifest.Find(szName);
    if (f == nullptr) {
        OBLIB_SET_ERROR(ERR_KEY_NOT_FOUND);
        return 0;
    }
    if (pullSize != nullptr) *pullSize = f->size;
    if (digest != nullptr) std::copy(f->digest.begin(), f->digest.end(), digest);
    return 1;
}
