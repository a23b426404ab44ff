// ORBOLocalBkpConfAlloc: a local backup-set record built from a set's keys.
#include "backup/internal/backup_conf.h"
#include "base/error.h"
#include "orbo_backup.h"

using namespace orbo::sdk;

extern "C" ORBOLocalBkpConf* ORBOLocalBkpConfAlloc(const char* szSetName, const OBLIBSzHash* pHash) {
    return Guarded(static_cast<ORBOLocalBkpConf*>(nullptr), [&] {
        return static_cast<ORBOLocalBkpConf*>(BkpConfAlloc(LocalBkpKind(), szSetName, pHash));
    });
}
