// OBLIBFileLockCheckDir: makes sure the lock directory and every lock file exist.
#include <sys/stat.h>
#include <cerrno>

#include <mutex>
#include <string>
#include <string_view>

#include "base/dir_scan.h"
#include "base/error.h"
#include "base/file_state.h"
#include "base/path.h"
#include "files/lock_table.h"
#include "oblib_file.h"

using namespace orbo::sdk;

extern "C" int OBLIBFileLockCheckDir(void) {
    return Guarded(-1, [&]() -> int {
        struct stat st {};
        std::string dir = RealPath("/tmp/lock/");
        // A folder found whole before, unchanged since (no entry made, removed or renamed in
        // it: its times would show it), needs no new pass.
        static std::mutex seen_mutex;
        static std::string seen_dir;
        static struct stat seen {};
        std::unique_lock<std::mutex> hold(seen_mutex);
        const bool dir_ok = stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        if (dir_ok && dir == seen_dir && SameFileState(st, seen)) return 0;
        seen_dir.clear();
        hold.unlock();
        if (!dir_ok) {
            bool made = mkdir(dir.c_str(), 0700) == 0;
            // Another process may have made it at the same moment: that is as good.
            bool raced =
                !made && errno == EEXIST && stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
            if (!raced && (!made || chmod(dir.c_str(), 0755) != 0)) {
                OBLIB_SET_ERROR(ERR_MKDIR_FAILED);
                return -1;
            }
        }
        // One pass over the folder finds the lock files that are there as regular files (a link
        // counts when it leads to one); only missing ones are created.
        LockEntry* table = LockTable();
        bool present[kLockCount] = {};
        bool links = false;  // a link's target can go without the folder changing
        const bool before_ok = stat(dir.c_str(), &st) == 0;
        ScanDir(dir, [&](int dir_fd, std::string_view name, EntryKind kind) {
            for (int i = 0; i < kLockCount; ++i) {
                std::string_view file(table[i].path);
                file.remove_prefix(file.rfind('/') + 1);
                if (name != file) continue;
                if (kind == EntryKind::kLink) {
                    links = true;
                    struct stat target {};
                    present[i] = fstatat(dir_fd, std::string(name).c_str(), &target, 0) == 0 &&
                                 S_ISREG(target.st_mode);
                } else {
                    present[i] = kind == EntryKind::kRegular;
                }
            }
        });
        for (int i = 0; i < kLockCount; ++i) {
            if (present[i]) continue;
            FILE* f = std::fopen(RealPath(table[i].path).c_str(), "we");
            if (f == nullptr) {
                OBLIB_SET_ERROR(ERR_OPEN_FAILED);
                return -1;
            }
            std::fclose(f);
        }
        // Remembered only when nothing was missing and the folder had been still long enough
        // for any later change to show in its times.
        bool whole = before_ok && !links && !RecentlyChanged(st);
        for (int i = 0; i < kLockCount; ++i) whole = whole && present[i];
        if (whole) {
            hold.lock();
            seen_dir = dir;
            seen = st;
        }
        return 0;
    });
}
