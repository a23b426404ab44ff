// ORBOPackageKeyringState: whether the unit has keys, and whether they can be used.
#include "base/error.h"
#include "orbo/platform.h"
#include "orbo_package.h"
#include "package/internal/keyring.h"

using namespace orbo::sdk;
using namespace orbo::sdk::package;

extern "C" int ORBOPackageKeyringState(void) {
    return Guarded(ORBO_KEYRING_BROKEN, [&]() -> int {
        Keyring ring;
        std::string why;
        // The keyring is loaded in full on each call, so a bad key file or revoked list shows as
        // broken, not only an unreadable folder.
        switch (LoadUnitKeyring(&ring, &why)) {
            case KeyringState::kNone:
                return ORBO_KEYRING_NONE;
            case KeyringState::kKeyed:
                return ORBO_KEYRING_KEYED;
            case KeyringState::kBroken:
                // Only kBroken reaches the log line and the error code; a unit without keys is not
                // an error.
                break;
        }
        orbo::platform::Logf(orbo::platform::kLogErr, "ORBOPackageKeyringState(%d): %s", __LINE__,
                             why.c_str());
        OBLIB_SET_ERROR(ERR_BAD_RECORD);
        return ORBO_KEYRING_BROKEN;
    });
}
