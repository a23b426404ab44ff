// ORBOPackageManifestChecked: whether the check of a package covered its manifest.
#include "orbo_package.h"
#include "package/internal/package.h"

extern "C" int ORBOPackageManifestChecked(const ORBOPACKAGE* pPackage) {
    return pPackage != nullptr && pPackage->manifest_checked ? 1 : 0;
}
