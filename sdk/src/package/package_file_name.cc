// ORBOPackageFileName: the name of a file a checked package lists, by its place in the manifest.
#include "base/error.h"
#include "orbo_package.h"
#include "package/internal/package.h"

extern "C" const char* ORBOPackageFileName(const ORBOPACKAGE* pPackage, int index) {
    if (pPackage == nullptr || index < 0 ||
        static_cast<size_t>(index) >= pPackage->manifest.files.size()) {
        OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
        return nullptr;
    }
    return pPackage->manifest.files[static_cast<size_t>(index)].name.c_str();
}
