// ORBONetBackupGetServerPasswd: the stored rsync credential of a network-backup account.
#include <cstring>
#include <string>

#include "backup/rsyncd.h"
#include "base/error.h"
#include "files/line_file.h"
#include "oblib_file_line.h"
#include "orbo/platform.h"
#include "orbo_backup.h"

using namespace orbo::sdk;
using orbo::platform::kLogErr;
using orbo::platform::Logf;

extern "C" int ORBONetBackupGetServerPasswd(const char* szName, char* szPasswd, int cbPasswd) {
    return Guarded(-1, [&]() -> int {
        if (szName == nullptr || szName[0] == '\0' || szPasswd == nullptr || cbPasswd < 1) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        RestartLeftStoppedRsyncd();
        // The line that begins with the account and a colon: a line of another account whose
        // name merely ends with this one ("bigjoe:" for "joe") is not it.
        std::string line;
        const int found =
            GetWholeLine(kRsyncdSecrets, SecretsLineKey(szName).c_str(), OP_FIND_PREFIX, &line);
        if (found <= 0) {
            Logf(kLogErr, "%s(%d):can not get rsync server password! ", __FILE_NAME__, __LINE__);
            return -1;
        }
        const size_t colon = line.find(':');
        const std::string_view credential = std::string_view(line).substr(colon + 1);
        if (credential.size() >= static_cast<size_t>(cbPasswd)) {
            OBLIB_SET_ERROR(ERR_BUFFER_TOO_SMALL);
            return -1;
        }
        std::memcpy(szPasswd, credential.data(), credential.size());
        szPasswd[credential.size()] = '\0';
        return 0;
    });
}
