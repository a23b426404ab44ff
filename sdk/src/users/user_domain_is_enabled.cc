// ORBOUserDomainIsEnabled: whether the appliance serves Windows-domain accounts.
#include <strings.h>

#include "base/error.h"
#include "oblib_file_line.h"
#include "orbo/platform.h"
#include "orbo_board.h"
#include "users/user_db.h"

using namespace orbo::sdk;
using orbo::platform::kLogErr;
using orbo::platform::Logf;

// Reads the global section of kSmbConfFile and returns 1 when security is "ads" or "domain" (any
// case), the domain key is present and ORBOIsSMBEnabled reports 1. It returns 0 when the keys are
// present but those conditions fail, and -1 when security or the domain key is missing.
extern "C" int ORBOUserDomainIsEnabled(void) {
    return Guarded(-1, [&] {
        OBLIBSzHash* global = OBLIBSzHashAlloc(0);
        if (global == nullptr) return -1;
        OBLIBFileGetSection(kSmbConfFile, "global", &global);
        const char* security = SzOBLIBSzHashGetValue(global, "security");
        int result = -1;
        if (security == nullptr) {
            Logf(kLogErr, "%s:%d key [security] not found or error!!", __FILE_NAME__, __LINE__);
        } else {
            const bool ads = strcasecmp(security, "ads") == 0;
            // An "ads" setup is identified by its realm; every other security mode must carry a
            // workgroup, including ones that then answer 0.
            const char* domain_key = ads ? "realm" : "workgroup";
            if (SzOBLIBSzHashGetValue(global, domain_key) == nullptr) {
                Logf(kLogErr, "%s:%d key [%s] not found or error!!", __FILE_NAME__, __LINE__,
                     domain_key);
            } else {
                const bool member = ads || strcasecmp(security, "domain") == 0;
                result = member && ORBOIsSMBEnabled() == 1 ? 1 : 0;
            }
        }
        OBLIBSzHashFree(global);
        // Only a missing key sets an error here; a 0 answer leaves the last error as it was.
        if (result < 0) OBLIB_SET_ERROR(ERR_KEY_NOT_FOUND);
        return result;
    });
}
