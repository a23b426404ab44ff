// Internal: the one way the library replaces a file. A rewrite reads the old file, writes the
// new content into a temporary file made from "<path>.XXXXXX" in the same folder (created
// exclusively), flushes and syncs it, gives it the old file's owner, group and mode, and
// renames it over the old file, and syncs the folder so that the new name survives a power
// cut. Until Commit() succeeds the old file is untouched; on every failure, and when the object
// is destroyed uncommitted, the temporary file is removed.
//
// The methods return 0 or the library error code of the failure; the calling operation
// records it (so the record names the operation's own source).
#pragma once

#include <sys/stat.h>
#include <cstdio>
#include <memory>
#include <string>

#include "base/unique_fd.h"

namespace orbo::sdk {

class FileRewrite {
  public:
    // `path` is a real path (already resolved against the system root).
    explicit FileRewrite(std::string path) : path_(std::move(path)) {}
    ~FileRewrite();
    FileRewrite(const FileRewrite&) = delete;
    FileRewrite& operator=(const FileRewrite&) = delete;

    // Opens the old file for reading and reads its status. Codes: 0x0900 when it cannot be
    // opened (source_errno() tells why) or is a directory, 0x2700 when stat fails.
    [[nodiscard]] int OpenSource();
    // Makes the temporary file. Code 0x0900 on failure.
    [[nodiscard]] int CreateTemp();
    // OpenSource, then CreateTemp: the start of every rewrite of an existing file. 0 or the
    // first step's code.
    [[nodiscard]] int Begin() {
        int code = OpenSource();
        return code != 0 ? code : CreateTemp();
    }
    // For a file that does not exist yet: makes the temporary file with the mode a newly
    // created file gets (0666 less the umask). Code 0x0900 on failure.
    [[nodiscard]] int CreateTempForNewFile();
    // The same with the mode given (less the umask): a new file of secrets gets 0600.
    [[nodiscard]] int CreateTempForNewFile(mode_t mode);
    // Writes bytes to the temporary file. Code 0x0B00 on failure.
    [[nodiscard]] int Write(const char* data, size_t len);
    [[nodiscard]] int Write(const std::string& s) { return Write(s.data(), s.size()); }
    // Ends the line written last when it has no line end yet (a source file's last line may
    // lack one), so that what is written next starts a line of its own. Code 0x0B00.
    [[nodiscard]] int StartLine();
    // Flushes and syncs the temporary file now (a writer replacing several files syncs them all
    // before renaming any); Commit then does not sync again. Code 0x0B00; errno tells why.
    [[nodiscard]] int Sync();
    // Flushes the temporary file and starts writing it to the disk without waiting, so that a
    // writer replacing several files has them written at once before it syncs each. Best effort:
    // the sync that follows decides.
    void StartWriteback();
    // Flushes and syncs the temporary file (unless Sync did), copies the old file's owner, group
    // and mode (when there is an old file), closes it, renames it over the path and syncs the
    // folder. Codes: 0x0B00 for write, flush, sync, owner, mode or close failures, 0x2800 for the
    // rename. A failure means the old file is in place. A folder sync that fails after the
    // rename is logged but not reported: the new content is already what every reader sees and
    // cannot be taken back, and a failure code would tell the caller the old file is still there.
    [[nodiscard]] int Commit();
    // Everything Commit does before the rename: the temporary file is synced, given the old
    // file's owner, group and mode, and closed. Commit after Prepare only renames. Code 0x0B00.
    [[nodiscard]] int Prepare();
    // After Prepare: the temporary file now belongs to a record that names it (a set of files
    // replaced as one change) and is no longer removed with this object.
    void HandOver();
    // Drops the temporary file; the old file stays as it is.
    void Abandon();

    FILE* source() const { return source_.get(); }
    FILE* temp() const { return temp_.get(); }
    const struct stat& source_stat() const { return st_; }
    int source_errno() const { return source_errno_; }
    const std::string& path() const { return path_; }
    // The temporary file's real path ("<path>.XXXXXX"), empty before CreateTemp.
    const std::string& temp_path() const { return temp_path_; }

  private:
    int MakeTemp(mode_t mode);

    std::string path_;
    std::string temp_path_;
    // The streams' buffers, sized to the old file so that it is read and the new one written
    // with one call each (declared before the streams, which use them until they close).
    std::unique_ptr<char[]> source_buffer_;
    std::unique_ptr<char[]> temp_buffer_;
    UniqueFile source_;
    UniqueFile temp_;
    struct stat st_ {};
    mode_t mode_ = 0600;
    char last_written_ = '\n';
    bool have_source_ = false;
    bool committed_ = false;
    bool synced_ = false;
    bool prepared_ = false;
    int source_errno_ = 0;
};

// Ends a rewrite that made `changes` changes, its writing having ended with `code`: a failure
// or no change leaves the file as it was, otherwise the rewrite is committed. Returns `changes`,
// 0 with 0x2000 recorded when nothing changed, or -1 with the failure's code recorded.
[[nodiscard]] int FinishCountedRewrite(FileRewrite& rw, int code, int changes);

}  // namespace orbo::sdk
