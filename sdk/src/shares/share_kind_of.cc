// ORBOShareKindOf: whether a share is local, on a USB disk or on a SATA disk.
#include <cstring>

#include "base/error.h"
#include "orbo_share.h"

using namespace orbo::sdk;

extern "C" int ORBOShareKindOf(const char* szName) {
    return Guarded(ORBO_SHARE_KIND_LOCAL, [&] {
        if (szName == nullptr) return ORBO_SHARE_KIND_LOCAL;
        if (std::strcmp(szName, "usbbackup") == 0) return ORBO_SHARE_KIND_USB;
        if (std::strncmp(szName, "usbshare", 8) == 0 && szName[8] != '\0' &&
            std::strspn(szName + 8, "0123456789") == std::strlen(szName + 8)) {
            return ORBO_SHARE_KIND_USB;
        }
        if (std::strcmp(szName, "satashare") == 0 || std::strcmp(szName, "satabackup") == 0) {
            return ORBO_SHARE_KIND_SATA;
        }
        return ORBO_SHARE_KIND_LOCAL;
    });
}
