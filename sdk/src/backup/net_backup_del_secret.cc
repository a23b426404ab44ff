// NetBackupDelSecret: removes a network-backup account's line from the rsync secrets file.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "backup/rsyncd.h"
#include "base/error.h"
#include "base/path.h"
#include "oblib_file_line.h"
#include "orbo/platform.h"
#include "orbo_backup.h"

using namespace orbo::sdk;
using orbo::platform::kLogErr;
using orbo::platform::Logf;

extern "C" int NetBackupDelSecret(const char* szName) {
    return Guarded(-1, [&]() -> int {
        if (szName == nullptr || szName[0] == '\0') {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        struct stat st {};
        // A missing secrets file is an error here, not a no-op: stat fails and ERR_STAT_FAILED is
        // recorded.
        if (stat(RealPath(kRsyncdSecrets).c_str(), &st) != 0) {
            const int err = errno;
            Logf(kLogErr, "%s %s(%d): stat(%s) failed! error_code[%d]=[%s]\n", __FILE_NAME__,
                 __func__, __LINE__, kRsyncdSecrets, err, std::strerror(err));
            OBLIB_SET_ERROR(ERR_STAT_FAILED);
            return -1;
        }
        // This is the same key ORBONetBackupGetServerPasswd looks up, matched against the start of
        // each line through OP_FIND_PREFIX.
        const std::string key = SecretsLineKey(szName);
        // A null value asks OBLIBFileSetLine to remove the matching line, as the "Delete Failed"
        // log says. On failure the error stays as OBLIBFileSetLine recorded it.
        if (OBLIBFileSetLine(kRsyncdSecrets, key.c_str(), nullptr, OP_FIND_PREFIX) < 0) {
            Logf(kLogErr,
                 "%s %s(%d): OBLIBFileSetLine(szFile=[%s], szKey=[%s]) failed (Delete Failed)",
                 __FILE_NAME__, __func__, __LINE__, kRsyncdSecrets, key.c_str());
            return -1;
        }
        return 0;
    });
}
