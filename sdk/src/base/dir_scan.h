// Internal: walking a folder's entries with a few system calls (no DIR allocation), for the
// checks that run on every lock request and every settings write.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace orbo::sdk {

// The kind of a folder entry, as lstat would say (a symbolic link is kLink, not its target).
enum class EntryKind { kRegular, kLink, kOther };

// Calls `visit(dir_fd, name, kind)` for every entry of the folder `dir` (a real path), "." and
// ".." left out; `dir_fd` is the open folder, for *at() calls on the entry. The kind comes from
// the directory entry, or from fstatat when the file system does not record it. Returns false
// (errno set) when the folder cannot be read.
bool ScanDir(const std::string& dir,
             const std::function<void(int dir_fd, std::string_view name, EntryKind kind)>& visit);

// The same for a folder open as `dir_fd` (read from its first entry; the descriptor stays open).
bool ScanDirFd(int dir_fd,
               const std::function<void(int dir_fd, std::string_view name, EntryKind kind)>& visit);

}  // namespace orbo::sdk
