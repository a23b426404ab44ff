// Internal: folder walks through getdents64.
#include "base/dir_scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "base/unique_fd.h"

namespace orbo::sdk {
namespace {

// One getdents64 record; d_reclen is the record's whole size and steps to the next one.
struct LinuxDirent64 {
    ino64_t d_ino;
    off64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[];
};

// Reads the entries from where the folder's descriptor stands.
bool Walk(int dir_fd,
          const std::function<void(int dir_fd, std::string_view name, EntryKind kind)>& visit) {
    // Aligned so the record fields read through the cast sit on their natural boundaries.
    alignas(8) char buf[8192];
    for (;;) {
        // Each call continues from the descriptor's current offset; a result of 0 means the folder
        // has no more entries.
        long n = syscall(SYS_getdents64, dir_fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        for (long off = 0; off < n;) {
            auto* e = reinterpret_cast<LinuxDirent64*>(buf + off);
            // The offset moves before any skip below, so the continue for "." and ".." still
            // advances.
            off += e->d_reclen;
            std::string_view name(e->d_name);
            if (name == "." || name == "..") continue;
            unsigned char type = e->d_type;
            // For a file system that records no type, fstatat without following links gives the
            // lstat kind; if fstatat fails the type stays unknown and the entry is reported as
            // kOther.
            if (type == DT_UNKNOWN) {
                struct stat st {};
                if (fstatat(dir_fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
                    // Any type neither regular nor link becomes DT_DIR here only to map to kOther
                    // below.
                    type = S_ISREG(st.st_mode) ? DT_REG : S_ISLNK(st.st_mode) ? DT_LNK : DT_DIR;
                }
            }
            visit(dir_fd, name,
                  type == DT_REG   ? EntryKind::kRegular
                  : type == DT_LNK ? EntryKind::kLink
                                   : EntryKind::kOther);
        }
    }
}

}  // namespace

bool ScanDir(const std::string& dir,
             const std::function<void(int dir_fd, std::string_view name, EntryKind kind)>& visit) {
    UniqueFd fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) return false;
    return Walk(fd.get(), visit);  // a folder just opened stands at its first entry
}

bool ScanDirFd(
    int dir_fd,
    const std::function<void(int dir_fd, std::string_view name, EntryKind kind)>& visit) {
    // Rewinds first, since an earlier walk leaves the descriptor past the last entry.
    if (lseek(dir_fd, 0, SEEK_SET) != 0) return false;
    return Walk(dir_fd, visit);
}

}  // namespace orbo::sdk
