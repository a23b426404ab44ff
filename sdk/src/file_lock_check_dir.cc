// OBLIBFileLockCheckDir: makes sure the lock directory and every lock file exist.
#include <cerrno>
#include <sys/stat.h>

#include "internal/error.h"
#include "internal/lock_table.h"
#include "internal/path.h"
#include "oblib_file.h"

using namespace orbo::sdk;

extern "C" int OBLIBFileLockCheckDir(void) {
    struct stat st {};
    std::string dir = RealPath("/tmp/lock/");
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        bool made = mkdir(dir.c_str(), 0700) == 0;
        // Another process may have made it at the same moment: that is as good.
        bool raced = !made && errno == EEXIST && stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        if (!raced && (!made || chmod(dir.c_str(), 0755) != 0)) {
            OBLIB_SET_ERROR(ERR_MKDIR_FAILED);
            return -1;
        }
    }
    LockEntry* table = LockTable();
    for (int i = 0; i < kLockCount; ++i) {
        std::string path = RealPath(table[i].path);
        if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) continue;
        FILE* f = std::fopen(path.c_str(), "we");
        if (f == nullptr) {
            OBLIB_SET_ERROR(ERR_OPEN_FAILED);
            return -1;
        }
        std::fclose(f);
    }
    return 0;
}
