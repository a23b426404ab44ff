// ORBOPackageModel: the model a checked package's manifest names.
#include "orbo_package.h"
#include "package/internal/package.h"

extern "C" const char* ORBOPackageModel(const ORBOPACKAGE* pPackage) {
    if (pPackage == nullptr || !pPackage->manifest_checked) return nullptr;
    return pPackage->manifest.model.c_str();
}
