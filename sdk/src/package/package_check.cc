// ORBOPackageCheck: checks a package folder against the unit's keyring.
#include "base/error.h"
#include "base/path.h"
#include "orbo_package.h"
#include "package/internal/package.h"

using namespace orbo::sdk;
using namespace orbo::sdk::package;

namespace {

constexpr const char* kFunction = "ORBOPackageCheck";

}  // namespace

extern "C" int ORBOPackageCheck(const char* szDir, ORBOPACKAGE** ppPackage) {
    return Guarded(-1, [&]() -> int {
        if (szDir == nullptr || ppPackage == nullptr) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        *ppPackage = nullptr;
        // The folder is resolved with RealPath before it is used for both the check and the log
        // lines.
        const std::string dir = RealPath(szDir);
        Keyring ring;
        std::string why;
        // The unit's keyring is loaded anew on each call; a broken one refuses the package before
        // CheckPackage runs.
        const KeyringState state = LoadUnitKeyring(&ring, &why);
        if (state == KeyringState::kBroken) {
            return Refuse(kFunction, __LINE__, ORBO_PACKAGE_KEYRING, ERR_BAD_RECORD,
                          dir + ": refused, the unit's keyring is broken: " + why);
        }
        // A unit without keys passes a null keyring, so CheckPackage skips the signature.
        return CheckPackage(kFunction, dir.c_str(), state == KeyringState::kKeyed ? &ring : nullptr,
                            ppPackage);
    });
}
