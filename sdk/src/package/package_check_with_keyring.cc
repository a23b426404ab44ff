// ORBOPackageCheckWithKeyring: checks a package folder against a keyring the caller names.
#include "base/error.h"
#include "orbo_package.h"
#include "package/internal/package.h"

using namespace orbo::sdk;
using namespace orbo::sdk::package;

extern "C" int ORBOPackageCheckWithKeyring(const char* szDir, const char* szKeyDir,
                                           const char* szRevoked, ORBOPACKAGE** ppPackage) {
    return Guarded(-1, [&]() -> int {
        if (szDir == nullptr || szKeyDir == nullptr || ppPackage == nullptr) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        *ppPackage = nullptr;
        Keyring ring;
        std::string why;
        // With must_be_keyed set, LoadKeyring never returns kNone, so anything but kKeyed is a
        // broken keyring, a missing or empty folder included; a null szRevoked becomes an empty
        // path, which revokes nothing.
        if (LoadKeyring(szKeyDir, szRevoked != nullptr ? szRevoked : "", true, &ring, &why) !=
            KeyringState::kKeyed) {
            return Refuse("ORBOPackageCheckWithKeyring", __LINE__, ORBO_PACKAGE_KEYRING,
                          ERR_BAD_RECORD,
                          std::string(szDir) + ": refused, the keyring is broken: " + why);
        }
        // A keyring is always given here, so the signature check is not skipped as it is for a
        // unit without keys.
        return CheckPackage("ORBOPackageCheckWithKeyring", szDir, &ring, ppPackage);
    });
}
