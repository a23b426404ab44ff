// Internal: what the account and share caches share about their files: opening one store
// (made afresh when it cannot be trusted), telling a replaced file from the one a handle
// reaches, the codes of a failed stat, and the private folder a rebuild stages its files in.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <string>
#include <vector>

#include "orbo_bdb.h"

namespace orbo::sdk {

// True when a cache file at a real path may be trusted: a regular file (not a link) owned by
// root or by this process's user.
bool CacheFileTrusted(const std::string& path, struct stat* st);

// Opens one store at a real path; a file that cannot be trusted or read as a B-tree is only a
// cache, so it is removed and made afresh (a new file gets the deprecated marker 0 at once).
// *created is set when the file is new. 0 or the library code.
int OpenCacheStore(const std::string& path, bool duplicates, mode_t mode, ORBOBDB** db,
                   bool* created);

// Whether the handle still reaches the file at the path: a file replaced by another process's
// rebuild is a different file, even when this process's page cache still shows it current.
bool SameCacheFile(ORBOBDB* store, const struct stat& at_path);

// The library code of a failed stat of a text file.
int StatFailureCode(int err);

// What the check of a cache finds.
enum class CacheState { kCurrent, kRebuild, kReopen, kFailed };
struct CacheFileCheck {
    std::string path;  // real path of a cache file
    ORBOBDB* store;    // the open handle on it
};
struct TextFileCheck {
    const char* path;  // appliance path of a text file
    ORBOBDB* store;    // the store stamped with its modification time
};
// Checks open caches against their files: a missing, foreign, small (under 8192 bytes) or
// unmarked cache file is rebuilt; one marked deprecated or replaced is reopened; a text file
// whose time differs from its store's stamp makes a rebuild. kFailed records the code.
CacheState CheckCacheFiles(const std::vector<CacheFileCheck>& caches,
                           const std::vector<TextFileCheck>& texts);

// Renames the staged files (staging_base + suffix) over the live ones (live_base + suffix, real
// paths), after opening the live file of the first suffix (when there is one) to mark it
// deprecated once all are renamed. `what` names the database in the log. 0 or the code.
int ReplaceLiveCache(const std::string& staging_base, const std::string& live_base,
                     const std::vector<std::string>& suffixes, mode_t first_mode,
                     const char* what);

// A private folder for a rebuild's staging files, made afresh next to `staging_base` (an
// appliance path; never a folder that someone else made or could put links into), removed with
// the files named `leaf` + each suffix that are left in it.
class StagingDir {
  public:
    StagingDir(const char* staging_base, std::string leaf, std::vector<std::string> suffixes);
    ~StagingDir();
    StagingDir(const StagingDir&) = delete;
    StagingDir& operator=(const StagingDir&) = delete;
    bool ok() const { return !dir_.empty(); }
    // The real base path of the staging files.
    std::string base() const { return dir_ + "/" + leaf_; }

  private:
    std::string dir_;
    std::string leaf_;
    std::vector<std::string> suffixes_;
};

}  // namespace orbo::sdk
