// Internal: opening and reading an entry of an open folder without following a link, for the
// package folder and the keyring.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <string>

#include "base/unique_fd.h"

namespace orbo::sdk::package {

enum class EntryStatus {
    kOk,
    kMissing,     // no such entry (ENOENT)
    kNotRegular,  // a link, folder, device, socket or FIFO
    kTooLarge,    // more bytes than the reader takes
    kIo           // it cannot be examined, opened or read (errno kept)
};

// Opens the regular file `name` of the folder open as `dir_fd` for reading: the entry is
// examined without following a link, opened with O_NOFOLLOW (and O_NONBLOCK, so a FIFO put in
// its place between the two steps cannot block), and must be the file examined. *st receives
// its status. errno tells why on kIo.
EntryStatus OpenEntry(int dir_fd, const char* name, UniqueFd* fd, struct stat* st);

// Reads the whole regular file `name` of the folder `dir_fd`, at most max_size bytes.
EntryStatus ReadEntry(int dir_fd, const char* name, size_t max_size, std::string* content);

// The same for a file named by its path (a real path; only its last part is never followed).
EntryStatus ReadPath(const std::string& path, size_t max_size, std::string* content);

// The text of a failed status for a log line ("missing", "not a regular file", errno's text).
std::string EntryReason(EntryStatus status);

// Reads from `fd` until its end or `len` bytes, retrying on EINTR. The count read, -1 on error.
long ReadFull(int fd, void* buf, size_t len);

}  // namespace orbo::sdk::package
