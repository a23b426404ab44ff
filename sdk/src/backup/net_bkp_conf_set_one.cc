// ORBONetBkpConfSetOne: writes one net backup set.
#include "backup/internal/backup_conf.h"
#include "base/error.h"
#include "orbo_backup.h"

using namespace orbo::sdk;

extern "C" int ORBONetBkpConfSetOne(const char* szOldName, const ORBONetBkpConf* pConf) {
    // Passes the net kind to the shared BkpConfSetOne; Guarded turns an allocation failure into -1
    // with ERR_OUT_OF_MEMORY recorded.
    return Guarded(-1, [&] { return BkpConfSetOne(NetBkpKind(), szOldName, pConf); });
}
