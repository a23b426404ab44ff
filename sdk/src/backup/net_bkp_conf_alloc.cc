// ORBONetBkpConfAlloc: a net backup-set record built from a set's keys.
#include "backup/internal/backup_conf.h"
#include "base/error.h"
#include "orbo_backup.h"

using namespace orbo::sdk;

extern "C" ORBONetBkpConf* ORBONetBkpConfAlloc(const char* szSetName, const OBLIBSzHash* pHash) {
    return Guarded(static_cast<ORBONetBkpConf*>(nullptr), [&] {
        return static_cast<ORBONetBkpConf*>(BkpConfAlloc(NetBkpKind(), szSetName, pHash));
    });
}
