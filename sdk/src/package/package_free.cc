// ORBOPackageFree: frees a checked package.
#include "base/error.h"
#include "orbo_package.h"
#include "package/internal/package.h"

extern "C" void ORBOPackageFree(ORBOPACKAGE* pPackage) {
    delete pPackage;
}
