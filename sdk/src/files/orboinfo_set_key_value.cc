// ORBOINFOSetKeyValue: sets one key of the system settings file under the settings lock.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "base/dir_scan.h"
#include "base/error.h"
#include "base/path.h"
#include "oblib_file.h"
#include "orbo/durable.h"

using namespace orbo::sdk;
using orbo::platform::FolderOf;

namespace {

constexpr const char* kSettingsFile = "/etc/orboinfo.conf";

// The settings folder as this process left it after its last write, with the lock still held.
// While the folder is found so again, no name has been made in it since, so no writer can have
// left a temporary file there: the folder need not be read. (A name made within the same tick
// of the file clock can go unseen; such a leftover is removed after the folder's next change.)
class LastFolderState {
  public:
    bool Unchanged(const std::string& dir) {
        struct stat st {};
        if (stat(dir.c_str(), &st) != 0) return false;
        std::lock_guard<std::mutex> hold(mutex_);
        return known_ && dir == dir_ && Same(st, state_);
    }
    void Remember(const std::string& dir) {
        struct stat st {};
        const bool ok = stat(dir.c_str(), &st) == 0;
        std::lock_guard<std::mutex> hold(mutex_);
        known_ = ok;
        if (ok) {
            dir_ = dir;
            state_ = st;
        }
    }

  private:
    static bool Same(const struct stat& a, const struct stat& b) {
        return a.st_dev == b.st_dev && a.st_ino == b.st_ino &&
               a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
               a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
    }
    std::mutex mutex_;
    bool known_ = false;
    std::string dir_;
    struct stat state_ {};
};

LastFolderState& SettingsFolder() {
    static LastFolderState* state = new LastFolderState;  // outlives every caller's exit
    return *state;
}

// Removes temporary files ("orboinfo.conf.XXXXXX") that a writer killed in the middle of a
// rewrite left behind. Called with the settings lock held exclusively, so no writer that
// follows the locking rules can be using one.
void RemoveStaleTemporaries(const std::string& real_path) {
    const std::string dir = FolderOf(real_path);
    if (SettingsFolder().Unchanged(dir)) return;
    const size_t slash = real_path.rfind('/');
    std::string prefix = real_path.substr(slash + 1) + ".";
    ScanDir(dir, [&](int dir_fd, std::string_view name, EntryKind kind) {
        if (kind != EntryKind::kRegular || name.size() != prefix.size() + 6 ||
            name.substr(0, prefix.size()) != prefix) {
            return;
        }
        for (char c : name.substr(prefix.size())) {
            if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
                return;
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
        try {
            SettingsFolder().Remember(FolderOf(RealPath(kSettingsFile)));
        } catch (const std::bad_alloc&) {
        }
        if (OBLIBFileUnlock(OBLIB_LOCK_ORBOINFO) != 0) return -1;
        return 0;
    });
}
