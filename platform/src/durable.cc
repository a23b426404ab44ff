// Durable replacement of files: rename, then sync the folder.
#include "orbo/durable.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "eintr.h"
#include "orbo/platform.h"

namespace orbo::platform {

using internal::RetryOnEintr;

// Opens the folder read-only and fsyncs it, so that a rename inside it reaches the disk. The errno
// from fsync survives the close. Returns -1 when either the open or the fsync fails.
int SyncDir(const std::string& dir) {
    const int fd =
        RetryOnEintr([&] { return open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    if (fd < 0) return -1;
    const int r = RetryOnEintr([&] { return fsync(fd); });
    const int saved = errno;
    close(fd);
    errno = saved;
    return r;
}

// "a/b/c" gives "a/b", "/c" gives "/", and "c" gives ".".
std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// A failed rename returns -1 with rename's errno. A failed folder sync is only logged: the file
// has already been replaced, so 0 is still returned.
int RenameDurably(const std::string& from, const std::string& to) {
    if (std::rename(from.c_str(), to.c_str()) != 0) return -1;
    const std::string folder = FolderOf(to);
    if (SyncDir(folder) != 0) {
        Logf(kLogErr, "%s:%d Failed to sync folder %s after replacing %s, errno=%s", __FILE_NAME__,
             __LINE__, folder.c_str(), to.c_str(), std::strerror(errno));
    }
    return 0;
}

// Fills *suffix with six characters, one per random byte, each taken from the 62 letters and
// digits. Returns false when getrandom delivers fewer than six bytes.
bool FreshSuffix(std::string* suffix) {
    static constexpr char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char random[6];
    if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return false;
    suffix->clear();
    for (unsigned char r : random) suffix->push_back(kLetters[r % (sizeof kLetters - 1)]);
    return true;
}

int MoveAside(const std::string& path, std::string* aside) {
    constexpr int kTries = 100;
    for (int i = 0; i < kTries; ++i) {
        std::string suffix;
        if (!FreshSuffix(&suffix)) return -1;
        const std::string name = path + ".aside." + suffix;
        // With RENAME_NOREPLACE an existing target name fails with EEXIST instead of being
        // overwritten. In that case a fresh suffix is drawn. Any other error returns -1 at once.
        if (renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE) != 0) {
            if (errno == EEXIST) continue;
            return -1;
        }
        const std::string folder = FolderOf(path);
        if (SyncDir(folder) != 0) {
            Logf(kLogErr, "%s:%d Failed to sync folder %s after moving %s aside, errno=%s",
                 __FILE_NAME__, __LINE__, folder.c_str(), path.c_str(), std::strerror(errno));
        }
        *aside = name;
        return 0;
    }
    // All 100 suffixes were taken. On success *aside would instead hold the name the file was
    // moved to.
    errno = EEXIST;
    return -1;
}

}  // namespace orbo::platform
