// ORBOPackageFileCount: the number of files a checked package lists.
#include "base/error.h"
#include "orbo_package.h"
#include "package/internal/package.h"

extern "C" int ORBOPackageFileCount(const ORBOPACKAGE* pPackage) {
    if (pPackage == nullptr) {
        OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
        return -1;
    }
    return static_cast<int>(pPackage->manifest.files.size());
}
