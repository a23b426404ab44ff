// UPDTExecute and its command-line helpers.
#include "execute.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "orbo/durable.h"
#include "orbo/platform.h"
#include "orbo/shell.h"
#include "orbo/sysroot.h"

int UPDTExecute(const char* szCmd) {
    if (szCmd == nullptr) return -1;
    int status = orbo::shell::Run(szCmd);
    int ret;
    // A failed start is -1, a normal exit gives its code, and a signal gives 128 plus its number
    // (signal 9 gives 137).
    if (status == -1)
        ret = -1;
    else if (WIFEXITED(status))
        ret = WEXITSTATUS(status);
    else
        ret = 128 + WTERMSIG(status);  // ended by a signal: never counts as success
    // Callers only ever see 0 or -1; the decoded code is only in the log.
    if (ret != 0) {
        orbo::platform::Logf(orbo::platform::kLogErr,
                             "%s(%d): failed to execute cmd=[%s], ret = %d", __func__, __LINE__,
                             szCmd, ret);
        return -1;
    }
    return 0;
}

std::string UPDTShellPath(std::string_view appliancePath) {
    // Resolving comes before quoting, so the quoted word is the real path.
    return orbo::sysroot::ShellQuote(orbo::sysroot::Resolve(appliancePath));
}

std::string UPDTShellWord(std::string_view value) {
    return orbo::sysroot::ShellQuote(value);
}

int UPDTClearFixedName(const std::string& appliancePath, bool folderWanted) {
    const std::string real = orbo::sysroot::Resolve(appliancePath);
    struct stat st {};
    // lstat examines a link itself, not its target; when lstat fails, nothing is moved and 0 is
    // returned.
    if (lstat(real.c_str(), &st) != 0) return 0;
    // A folder owned by root or by the effective user counts as the updater's own.
    const bool ownFolder = st.st_uid == 0 || st.st_uid == geteuid();
    // A link is always moved; a folder stays only when folderWanted and it is its own; regular
    // files stay.
    if (!S_ISLNK(st.st_mode) && !(S_ISDIR(st.st_mode) && (!folderWanted || !ownFolder))) return 0;
    std::string aside;
    if (orbo::platform::MoveAside(real, &aside) != 0) {
        orbo::platform::Logf(orbo::platform::kLogErr, "%s(%d): fail to move %s aside, errno = %d",
                             __func__, __LINE__, appliancePath.c_str(), errno);
        return -1;
    }
    orbo::platform::Logf(orbo::platform::kLogErr, "%s(%d): %s was moved aside to %s", __func__,
                         __LINE__, appliancePath.c_str(), aside.c_str());
    return 0;
}
