// ORBOPackageKeyId: the key whose signature a check verified.
#include "orbo_package.h"
#include "package/internal/package.h"

extern "C" const char* ORBOPackageKeyId(const ORBOPACKAGE* pPackage) {
    if (pPackage == nullptr || !pPackage->signature_checked) return nullptr;
    return pPackage->key_id.c_str();
}
