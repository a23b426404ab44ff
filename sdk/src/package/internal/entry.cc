// Internal: opening and reading folder entries without following links.
#include "package/internal/entry.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace orbo::sdk::package {

// Checks the entry without following links before opening it, so a FIFO or device is never opened.
// O_NONBLOCK covers a swap between the two calls. The dev/ino comparison reports any such swap as
// kNotRegular. *fd is set only on kOk, but *st may be written on failure.
EntryStatus OpenEntry(int dir_fd, const char* name, UniqueFd* fd, struct stat* st) {
    struct stat before {};
    if (fstatat(dir_fd, name, &before, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT ? EntryStatus::kMissing : EntryStatus::kIo;
    }
    if (!S_ISREG(before.st_mode)) return EntryStatus::kNotRegular;
    UniqueFd opened(openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!opened.valid()) {
        if (errno == ENOENT) return EntryStatus::kMissing;
        // ELOOP means the name became a symbolic link after the fstatat, so it is reported as not
        // regular.
        return errno == ELOOP ? EntryStatus::kNotRegular : EntryStatus::kIo;
    }
    if (fstat(opened.get(), st) != 0) return EntryStatus::kIo;
    if (!S_ISREG(st->st_mode) || st->st_dev != before.st_dev || st->st_ino != before.st_ino) {
        return EntryStatus::kNotRegular;
    }
    // Reads block as usual from here on.
    const int flags = fcntl(opened.get(), F_GETFL);
    if (flags < 0 || fcntl(opened.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return EntryStatus::kIo;
    }
    *fd = std::move(opened);
    return EntryStatus::kOk;
}

// Retries reads interrupted by signals. It returns fewer than len bytes only at end of file. An
// error returns -1 and drops the bytes already read.
long ReadFull(int fd, void* buf, size_t len) {
    size_t done = 0;
    while (done < len) {
        const ssize_t n = read(fd, static_cast<char*>(buf) + done, len - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<long>(done);
}

// *content is replaced only on kOk; every other status leaves it as it was.
EntryStatus ReadEntry(int dir_fd, const char* name, size_t max_size, std::string* content) {
    UniqueFd fd;
    struct stat st {};
    const EntryStatus status = OpenEntry(dir_fd, name, &fd, &st);
    if (status != EntryStatus::kOk) return status;
    if (static_cast<unsigned long long>(st.st_size) > max_size) return EntryStatus::kTooLarge;
    // One byte more than allowed tells a file that grew since it was examined.
    std::string buf(max_size + 1, '\0');
    // For example, with max_size 1000 and a file that grew to 1500 bytes after fstat, 1001 bytes
    // are read and the call returns kTooLarge.
    const long n = ReadFull(fd.get(), buf.data(), buf.size());
    if (n < 0) return EntryStatus::kIo;
    if (static_cast<size_t>(n) > max_size) return EntryStatus::kTooLarge;
    buf.resize(static_cast<size_t>(n));
    *content = std::move(buf);
    return EntryStatus::kOk;
}

}  // namespace orbo::sdk::package

namespace orbo::sdk::package {

// Splits at the last slash: "a/b/c" opens "a/b/" and reads "c", "/x" opens "/", and a bare "name"
// opens ".". Links in the folder part are followed; only the last component is checked by
// OpenEntry.
EntryStatus ReadPath(const std::string& path, size_t max_size, std::string* content) {
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    UniqueFd dir_fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir_fd.valid()) return errno == ENOENT ? EntryStatus::kMissing : EntryStatus::kIo;
    return ReadEntry(dir_fd.get(), name.c_str(), max_size, content);
}

}  // namespace orbo::sdk::package

namespace orbo::sdk::package {

std::string EntryReason(EntryStatus status) {
    switch (status) {
        case EntryStatus::kMissing:
            return "missing";
        case EntryStatus::kNotRegular:
            return "not a regular file";
        case EntryStatus::kTooLarge:
            return "larger than its format allows";
        case EntryStatus::kIo:
            // Reads errno as it is now, so the call must come before anything else changes errno
            // after the failing operation.
            return std::strerror(errno);
        case EntryStatus::kOk:
            break;
    }
    // kOk falls through to "readable".
    return "readable";
}

}  // namespace orbo::sdk::package
