// ORBOINFOSetKeyValue: sets one key of the system settings file under the settings lock.
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "internal/error.h"
#include "internal/path.h"
#include "oblib_file.h"

using namespace orbo::sdk;

namespace {

constexpr const char* kSettingsFile = "/etc/orboinfo.conf";

// Removes temporary files ("orboinfo.conf.XXXXXX") that a writer killed in the middle of a
// rewrite left behind. Called with the settings lock held exclusively, so no writer that
// follows the locking rules can be using one.
void RemoveStaleTemporaries(const std::string& real_path) {
    size_t slash = real_path.rfind('/');
    std::string dir = real_path.substr(0, slash == std::string::npos ? 0 : slash);
    std::string prefix = real_path.substr(slash + 1) + ".";
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (d == nullptr) return;
    while (struct dirent* e = readdir(d)) {
        const char* name = e->d_name;
        if (std::strncmp(name, prefix.c_str(), prefix.size()) != 0) continue;
        const char* suffix = name + prefix.size();
        if (std::strlen(suffix) != 6) continue;
        bool temp_like = true;
        for (const char* p = suffix; *p; ++p) {
            char c = *p;
            if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) {
                temp_like = false;
            }
        }
        if (!temp_like) continue;
        struct stat st {};
        if (fstatat(dirfd(d), name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
            unlinkat(dirfd(d), name, 0);
        }
    }
    closedir(d);
}

}  // namespace

extern "C" int ORBOINFOSetKeyValue(const char* szKey, const char* szValue) {
    if (szKey == nullptr || szValue == nullptr) {
        OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
        return -1;
    }
    if (OBLIBFileLock(OBLIB_LOCK_ORBOINFO | OBLIB_LOCK_EX | OBLIB_LOCK_NB, 5) != 0) return -1;
    RemoveStaleTemporaries(RealPath(kSettingsFile));
    if (OBLIBFileSetKeyValue(kSettingsFile, szKey, szValue, "%s=\"%s\"\n") < 0) {
        OBLIBFileUnlock(OBLIB_LOCK_ORBOINFO);
        return -1;
    }
    if (OBLIBFileUnlock(OBLIB_LOCK_ORBOINFO) != 0) return -1;
    return 0;
}
