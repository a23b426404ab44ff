// ORBOPackageSignatureChecked: whether the check of a package covered its signature.
#include "orbo_package.h"
#include "package/internal/package.h"

extern "C" int ORBOPackageSignatureChecked(const ORBOPACKAGE* pPackage) {
    return pPackage != nullptr && pPackage->signature_checked ? 1 : 0;
}
