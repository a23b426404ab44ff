// ORBOLocalBkpConfSetOne: writes one local backup set.
#include "internal/backup_conf.h"
#include "internal/error.h"
#include "orbo_backup.h"

using namespace orbo::sdk;

// Passes the local backup kind, the old set name and the new settings to BkpConfSetOne.
extern "C" int ORBOLocalBkpConfSetOne(const char* szOldName, const ORBOLocalBkpConf* pConf) {
    return Guarded(-1, [&] { return BkpConfSetOne(LocalBkpKind(), szOldName, pConf); });
}
