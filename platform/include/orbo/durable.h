// Making file replacement survive a power cut. A file replaced by renaming a synced temporary
// file over it is only durable once the folder that holds the name is synced as well: until
// then the folder's new entry may still be in the page cache, and after a power cut the old
// file (or no file) can come back. Every replace-by-rename in the system goes through here.
#pragma once

#include <string>

namespace orbo::platform {

// Syncs the folder `dir` (opens it read-only, fsync, closes it). 0, or -1 with errno.
[[nodiscard]] int SyncDir(const std::string& dir);

// The folder that holds `path`: the text before its last '/' ("/" for "/name", "." for a bare
// name).
std::string FolderOf(const std::string& path);

// Renames `from` over `to` (both real paths in the same file system) and syncs the folder of
// `to`. Returns -1 with errno when the rename fails (nothing changed). Once the rename is done
// the new file is what every reader sees and it cannot be taken back, so a failed folder sync
// does not make the call fail: it is logged at err priority, and the call returns 0.
[[nodiscard]] int RenameDurably(const std::string& from, const std::string& to);

// Six random letters and digits for a fresh name ("XXXXXX" of a name made exclusively). False
// with errno when the system's random source cannot be read.
[[nodiscard]] bool FreshSuffix(std::string* suffix);

// Moves whatever is at `path` (a real path: a file, a folder, a link - never followed) aside
// to a fresh name in the same folder, "<path>.aside.XXXXXX", and syncs that folder. The rename
// never replaces anything: a name taken meanwhile is passed over for another. Returns 0 with
// the new real path in *aside, or -1 with errno (nothing moved).
[[nodiscard]] int MoveAside(const std::string& path, std::string* aside);

}  // namespace orbo::platform
