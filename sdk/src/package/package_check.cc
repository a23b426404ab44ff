// ORBOPackageCheck: checks a package folder against the unit's keyring.
#include "base/error.h"
#include "orbo_package.h"
#include "package/internal/package.h"

using namespace orbo::sdk;
using namespace orbo::sdk::package;

extern "C" int ORBOPackageCheck(const char* szDir, ORBOPACKAGE** ppPackage) {
    return Guarded(-1, [&]() -> int {
        if (szDir == nullptr || ppPackage == nullptr) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        *ppPackage = nullptr;
        Keyring ring;
        std::string why;
        switch (LoadUnitKeyring(&ring, &why)) {
            case KeyringState::kBroken:
                return Refuse(
                    "ORBOPackageCheck", __LINE__, ORBO_PACKAGE_KEYRING, ERR_BAD_RECORD,
                    std::string(szDir) + ": refused, the unit's keyring is broken: " + why);
            case KeyringState::kNone:
                return CheckPackage("ORBOPackageCheck", szDir, nullptr, ppPackage);
            case KeyringState::kKeyed:
                break;
        }
        return CheckPackage("ORBOPackageCheck", szDir, &ring, ppPackage);
    });
}
