// ORBOLocalBkpConfSetOne: writes one local backup set.
#include "backup/internal/backup_conf.h"
#include "base/error.h"
#include "orbo_backup.h"

using namespace orbo::sdk;

extern "C" int ORBOLocalBkpConfSetOne(const char* szOldName, const ORBOLocalBkpConf* pConf) {
    // A null or empty old name adds the set; otherwise that set is replaced, or added when it is
    // absent.
    return Guarded(-1, [&] { return BkpConfSetOne(LocalBkpKind(), szOldName, pConf); });
}
