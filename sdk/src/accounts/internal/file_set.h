// Internal: replacing several files as one change. The account files ("/etc/passwd",
// "/etc/shadow", ...) describe one state together: an account in passwd without its shadow line
// cannot log in. Each file is replaced by a rename, and renames of several files are not one
// step, so a process killed between two of them would leave files from two states. A set commit
// therefore writes a record first:
//
//   1. every new file is written to its temporary file, synced, and given its owner and mode;
//   2. the set's record, naming each file and its temporary file, is put in place (itself by a
//      synced temporary file and a durable rename): from here on the change is decided;
//   3. the temporary files are renamed over their files, and the folders synced;
//   4. the record is removed. Its removal is not synced when every folder sync of step 3
//      succeeded: a record that a crash brings back then names only temporary files that are gone
//      (or dropped), and FinishFileSet removes it without changing a file.
//
// A process killed before step 2 leaves the old files (and temporary files nobody names); one
// killed after it leaves a record that FinishFileSet completes: it renames the temporary files
// still there and removes the record. Every reader and writer of the set calls FinishFileSet
// before it reads the files, holding the lock that guards them (shared or exclusive), so the
// set is always seen either wholly old or wholly new.
#pragma once

#include <span>

#include "files/file_rewrite.h"

namespace orbo::sdk {

struct FileSet {
    const char* record;                  // appliance path of the set's record
    std::span<const char* const> files;  // appliance paths; the only files a record may name
};

// Replaces the files of `set` as one change. `rewrites[i]` holds the new content of
// `set.files[i]` (a null entry leaves that file alone), written but not committed; the renames
// are made in the order of the files. 0, or the code: ERR_WRITE_FAILED when the record could
// not be put in place (no file changed), ERR_RENAME_FAILED when a rename failed after it (the
// change stays decided: the record stays, and the next FinishFileSet completes it).
// The appliance path of a file that could not be put in place goes to `failed` when given.
[[nodiscard]] int CommitFileSet(const FileSet& set, std::span<FileRewrite* const> rewrites,
                                const char** failed = nullptr);

// Completes a set commit that was cut off: 0 when there is no record, the caller may not read
// it, or the set is complete now; ERR_OPEN_FAILED when the record cannot be read for another
// reason, ERR_RENAME_FAILED when a rename fails (the record stays for the next call). A record that
// does not read back whole, or names a file outside the set, is logged and removed: every file of
// the set is then whole, as each was replaced only by a rename.
[[nodiscard]] int FinishFileSet(const FileSet& set, const char** failed = nullptr);

}  // namespace orbo::sdk
