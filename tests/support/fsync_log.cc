// Test support: fsync(2) for the test binary, noting the folders it syncs.
#include "fsync_log.h"

#include <limits.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <mutex>
#include <string>

namespace {

std::mutex g_mutex;
std::vector<std::string> g_folders;

}  // namespace

// Every fsync of the program (the library included) resolves to this definition.
extern "C" int fsync(int fd) {
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        char path[PATH_MAX];
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        const ssize_t n = readlink(link.c_str(), path, sizeof path - 1);
        if (n > 0) {
            std::lock_guard<std::mutex> lock(g_mutex);
            g_folders.emplace_back(path, static_cast<size_t>(n));
        }
    }
    return static_cast<int>(syscall(SYS_fsync, fd));
}

namespace orbo::test {

std::vector<std::string> TakeSyncedFolders() {
    std::lock_guard<std::mutex> lock(g_mutex);
    std::vector<std::string> out;
    out.swap(g_folders);
    return out;
}

}  // namespace orbo::test
