// ORBOPackageBuild: the build number a checked package's manifest names.
#include "orbo_package.h"
#include "package/internal/package.h"

extern "C" const char* ORBOPackageBuild(const ORBOPACKAGE* pPackage) {
    if (pPackage == nullptr || !pPackage->manifest_checked) return nullptr;
    return pPackage->manifest.build.c_str();
}
