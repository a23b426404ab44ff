// The package of a run: its check, and the digests the flash is compared with.
#include "package.h"

#include <sys/stat.h>
#include <cerrno>
#include <cstdio>
#include <memory>

#include "context.h"
#include "flash/digest.h"
#include "flash/state_dir.h"
#include "orbo/platform.h"
#include "orbo/sysroot.h"
#include "orbo_package.h"
#include "progress.h"

namespace {

using orbo::platform::kLogErr;
using orbo::platform::Logf;

struct PackageDeleter {
    void operator()(ORBOPACKAGE* p) const { ORBOPackageFree(p); }
};
// The package of the last accepted check. It is empty before any check, after a refused one and
// after UPDTForgetPackage, and then every query below reports false or fails.
std::unique_ptr<ORBOPACKAGE, PackageDeleter> g_package;

constexpr const char* kImagesFolder = "images";

}  // namespace

int UPDTCheckPackage() {
    // Dropped first, so a refused check never leaves an earlier accepted package in place.
    g_package.reset();
    ORBOPACKAGE* package = nullptr;
    const int rc = ORBOPackageCheck(gUpdateContext.szWorkDir, &package);
    if (rc == ORBO_PACKAGE_OK) {
        g_package.reset(package);
        return kUpdtSuccess;
    }
    // A positive result has a library text. A negative one has none and gets a general reason
    // instead.
    const char* reason = rc > 0 ? ORBOPackageResultText(rc) : "it cannot be checked";
    Logf(kLogErr, "%s(%d): the package in [%s] is refused: %s (%d)", __func__, __LINE__,
         gUpdateContext.szWorkDir, reason, rc);
    char text[160];
    std::snprintf(text, sizeof text,
                  "The upgrade package was refused: %s. Please download the package again.",
                  reason);
    UPDTSetExtraMessage(text);
    return kUpdtErrPackageSignature;
}

bool UPDTSignedDigest(const std::string& file, std::string* pHex, unsigned long long* pSize) {
    // A digest is given only when a package is kept and its manifest was checked; an unchecked
    // manifest never supplies one.
    if (!g_package || ORBOPackageManifestChecked(g_package.get()) != 1) return false;
    unsigned char digest[ORBO_SHA256_SIZE];
    unsigned long long size = 0;
    // Nothing is written when the file is not listed. pHex must be given, while pSize may be null.
    if (ORBOPackageFileDigest(g_package.get(), file.c_str(), &size, digest) != 1) return false;
    *pHex = UPDTDigestHex(digest);
    if (pSize != nullptr) *pSize = size;
    return true;
}

bool UPDTPackageSigned() {
    return g_package && ORBOPackageSignatureChecked(g_package.get()) == 1;
}

std::string UPDTImageSource(const std::string& file) {
    const std::string own = std::string(gUpdateContext.szWorkDir) + "/" + file;
    // Outside a group update, or for a package accepted without a signature, the flash is written
    // from the work directory's file.
    if (!gUpdateContext.fGroupUpdate || !UPDTPackageSigned()) return own;
    // A group update keeps no backups: the signed images are copied into the updater's own
    // folder first, so that the bytes written are the bytes checked.
    const std::string folder = UPDTStateDir() + "/" + kImagesFolder;
    const std::string real = orbo::sysroot::Resolve(folder);
    // An existing images folder is reused. Any other failure returns the empty path, which callers
    // must take as failure.
    if (UPDTMakeStateDir() != 0 || (mkdir(real.c_str(), 0700) != 0 && errno != EEXIST)) {
        Logf(kLogErr, "%s(%d): fail to make [%s], errno = %d", __func__, __LINE__, real.c_str(),
             errno);
        return "";
    }
    const std::string copy = real + "/" + file;
    const int rc = ORBOPackageCopyFile(g_package.get(), file.c_str(), copy.c_str());
    if (rc != ORBO_PACKAGE_OK) {
        Logf(kLogErr, "%s(%d): fail to copy [%s] of the package: %s", __func__, __LINE__,
             file.c_str(), rc > 0 ? ORBOPackageResultText(rc) : "bad arguments");
        return "";
    }
    Logf(orbo::platform::kLogDebug, "%s(%d): [%s] is written from its checked copy [%s]", __func__,
         __LINE__, file.c_str(), copy.c_str());
    return copy;
}

int UPDTCopyPackageFile(const std::string& file, const std::string& dest) {
    // With no kept package the result is ORBO_PACKAGE_IO and no copy is tried.
    const int rc = g_package ? ORBOPackageCopyFile(g_package.get(), file.c_str(), dest.c_str())
                             : ORBO_PACKAGE_IO;
    // The mode is set only after a successful copy, and a chmod failure also returns -1.
    if (rc == ORBO_PACKAGE_OK && chmod(dest.c_str(), 0644) == 0) return 0;
    Logf(kLogErr, "%s(%d): fail to copy [%s] of the package: %s", __func__, __LINE__, file.c_str(),
         rc > 0 ? ORBOPackageResultText(rc) : "bad arguments");
    return -1;
}

void UPDTForgetPackage() {
    // After this, UPDTPackageSigned and UPDTSignedDigest report false until the next check.
    g_package.reset();
}
