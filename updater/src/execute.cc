// UPDTExecute and its command-line helpers.
#include "execute.h"

#include <sys/wait.h>

#include "orbo/platform.h"
#include "orbo/shell.h"
#include "orbo/sysroot.h"

int UPDTExecute(const char* szCmd) {
    if (szCmd == nullptr) return -1;
    int status = orbo::shell::Run(szCmd);
    int ret;
    if (status == -1) ret = -1;
    else if (WIFEXITED(status)) ret = WEXITSTATUS(status);
    else ret = 128 + WTERMSIG(status);  // ended by a signal: never counts as success
    if (ret != 0) {
        orbo::platform::Logf(orbo::platform::kLogErr, "%s(%d): failed to execute cmd=[%s], ret = %d",
                             __func__, __LINE__, szCmd, ret);
        return -1;
    }
    return 0;
}

std::string UPDTShellPath(std::string_view appliancePath) {
    return orbo::sysroot::ShellQuote(orbo::sysroot::Resolve(appliancePath));
}

std::string UPDTShellWord(std::string_view value) { return orbo::sysroot::ShellQuote(value); }
