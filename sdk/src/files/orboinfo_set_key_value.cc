// ORBOINFOSetKeyValue: sets one key of the system settings file under the settings lock.
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "base/dir_scan.h"
#include "base/error.h"
#include "base/path.h"
#include "oblib_file.h"

using namespace orbo::sdk;

namespace {

constexpr const char* kSettingsFile = "/etc/orboinfo.conf";

// Removes temporary files ("orboinfo.conf.XXXXXX") that a writer killed in the middle of a
// rewrite left behind. Called with the settings lock held exclusively, so no writer that
// follows the locking rules can be using one.
void RemoveStaleTemporaries(const std::string& real_path) {
    size_t slash = real_path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : real_path.substr(0, slash + 1);
    std::string prefix = real_path.substr(slash + 1) + ".";
    ScanDir(dir, [&](int dir_fd, std::string_view name, EntryKind kind) {
        if (kind != EntryKind::kRegular || name.size() != prefix.size() + 6 ||
            name.substr(0, prefix.size()) != prefix) {
            return;
        }
        for (char c : name.substr(prefix.size())) {
            if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return;
        }
        unlinkat(dir_fd, std::string(name).c_str(), 0);
    });
}

}  // namespace

extern "C" int ORBOINFOSetKeyValue(const char* szKey, const char* szValue) {
    return Guarded(-1, [&]() -> int {
        if (szKey == nullptr || szValue == nullptr) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        if (OBLIBFileLock(OBLIB_LOCK_ORBOINFO | OBLIB_LOCK_EX | OBLIB_LOCK_NB, 5) != 0) return -1;
        try {
            RemoveStaleTemporaries(RealPath(kSettingsFile));
        } catch (const std::bad_alloc&) {
            // Leftovers are only untidy; the next writer removes them. The lock must not leak.
        }
        if (OBLIBFileSetKeyValue(kSettingsFile, szKey, szValue, "%s=\"%s\"\n") < 0) {
            OBLIBFileUnlock(OBLIB_LOCK_ORBOINFO);
            return -1;
        }
        if (OBLIBFileUnlock(OBLIB_LOCK_ORBOINFO) != 0) return -1;
        return 0;
    });
}
