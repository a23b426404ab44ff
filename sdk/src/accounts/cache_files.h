// Internal: what the account and share caches share about their files: opening one store
// (made afresh when it cannot be trusted), telling a replaced file from the one a handle
// reaches, the codes of a failed stat, and the private folder a rebuild stages its files in.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/file_state.h"
#include "base/path.h"
#include "orbo/sysroot.h"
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
// The text file part of that check alone: kCurrent, kRebuild or kFailed.
CacheState CheckTextFiles(const std::vector<TextFileCheck>& texts);

// The folders of the files a kept handle checks, held open (O_PATH) while it is kept, so that
// each check of a file looks up its one name instead of walking its whole path. A file is
// looked up in the folder that was at its path when the handle was kept; the folders of the
// caches and of their text files are never replaced while the appliance runs.
//
// A folder's own state (its times change whenever a name in it is made, removed or renamed)
// is taken when the handle is kept and looked at once per lookup: while it is unchanged, and
// had been still for a second of the file clock when it was taken, every name in it still
// leads to the file it led to, and a file is checked through a descriptor of its own instead
// of by name.
class HeldFolders {
  public:
    HeldFolders() = default;
    ~HeldFolders() { Clear(); }
    HeldFolders(const HeldFolders&) = delete;
    HeldFolders& operator=(const HeldFolders&) = delete;
    // The held folder of a real path (its index) and the path's last name, the folder opened
    // when not yet held. False when the folder cannot be opened.
    bool Hold(const std::string& path, size_t* folder, std::string* name);
    int fd(size_t folder) const { return folders_[folder].fd; }
    // Takes the state of every held folder, before its files are looked at.
    void Remember();
    // Looks at every held folder once, for a lookup's checks (Unchanged).
    void Look();
    // Whether the folder is as remembered, by the last Look.
    bool Unchanged(size_t folder) const { return folders_[folder].unchanged; }
    // After a lookup found every file as kept: the folders that Look found changed are
    // remembered as Look found them, when they have been still long enough.
    void Confirm();
    void Clear();

  private:
    struct Folder {
        std::string path;  // real path
        int fd;
        bool remembered;  // `kept` holds a state still long enough to tell later changes
        struct stat kept;
        struct stat seen;  // by the last Look
        bool unchanged;
    };
    std::vector<Folder> folders_;
};

// A file of a kept handle: its held folder and its name in it.
struct HeldFile {
    size_t folder;
    std::string name;
};

// What the cache files of an open handle looked like when it was checked, to tell later
// whether any of them has changed since: replaced, or written in place by another process
// (whose pages this process's handle would not see).
class CacheFingerprint {
  public:
    // Takes the prints of the files at `paths` (real paths, their folders held and remembered
    // in `folders`), each the file that the store of the same index has open. False, keeping
    // nothing, when one is not that file or changed too recently for a later change to be sure
    // to show in its times.
    bool Take(const std::vector<std::string>& paths, const std::vector<ORBOBDB*>& stores,
              HeldFolders* folders);
    // True while every printed file is the one printed, unchanged: looked at through its
    // store's descriptor while its folder is unchanged (HeldFolders::Look), by name otherwise.
    bool Holds(const HeldFolders& folders) const;
    void Clear() { prints_.clear(); }

  private:
    struct Print {
        HeldFile file;
        ORBOBDB* store;
        struct stat st;
    };
    std::vector<Print> prints_;
};

// The stamps (modification times of their text files) that a kept handle's stores hold.
class KeptStamps {
  public:
    KeptStamps() = default;
    ~KeptStamps() { Clear(); }
    KeptStamps(const KeptStamps&) = delete;
    KeptStamps& operator=(const KeptStamps&) = delete;
    // Reads the stamp of each store of `texts` (their folders held and remembered in
    // `folders`). False, keeping nothing, when one cannot be read.
    bool Take(const std::vector<TextFileCheck>& texts, HeldFolders* folders);
    // Each text file's time compared with its kept stamp: looked at through a descriptor of
    // the file (O_PATH, a regular file where the handle was kept) while its folder is
    // unchanged, by name otherwise.
    CacheState Check(const HeldFolders& folders) const;
    void Clear();

  private:
    struct Stamp {
        HeldFile file;
        int fd;  // the file, or -1 (not a regular file when kept: looked at by name)
        int stamp;
    };
    std::vector<Stamp> stamps_;
};

// A handle on a live cache that this process keeps open between its lookups, so that a lookup
// on a cache that has not changed neither reopens its files nor reads its pages again. Lookups
// hold `mutex()` while they use it, and the cache's lock as they would for a handle of their
// own.
template <class Handle>
class KeptCache {
  public:
    explicit KeptCache(int (*close)(Handle*)) : close_(close) {}
    // The handle is closed when the program ends, so that Berkeley DB releases what it holds.
    ~KeptCache() { Drop(); }
    KeptCache(const KeptCache&) = delete;
    KeptCache& operator=(const KeptCache&) = delete;
    std::mutex& mutex() { return mutex_; }
    // The kept handle when its cache files are still the ones it was kept with, unchanged,
    // under the same system root, and its text files still have the times their stores were
    // stamped with (as CheckTextFiles compares them); otherwise null, and a kept handle is
    // closed. A failed look at a text file leaves its code recorded.
    Handle* Reuse() {
        if (handle_ != nullptr && root_ == orbo::sysroot::Root()) {
            folders_.Look();
            if (print_.Holds(folders_) && stamps_.Check(folders_) == CacheState::kCurrent) {
                folders_.Confirm();
                return handle_;
            }
        }
        Drop();
        return nullptr;
    }
    // Takes over a handle that was just opened and checked (closing it on every path, also
    // when the lookup fails); it serves later lookups only once sealed.
    void Adopt(Handle* handle) {
        Drop();
        handle_ = handle;
    }
    // Keeps the adopted handle for later lookups when its files allow (see
    // CacheFingerprint::Take); otherwise closes it. The stamps that the stores of `texts` hold
    // are kept with it: they are the stores' while the files are unchanged.
    void Seal(const std::vector<std::string>& paths, const std::vector<ORBOBDB*>& stores,
              const std::vector<TextFileCheck>& texts) {
        if (handle_ == nullptr) return;
        root_ = orbo::sysroot::Root();
        // Every folder is held and its state taken before any file in it is looked at.
        bool held = true;
        for (const std::string& path : paths) held = held && Hold(path);
        for (const TextFileCheck& t : texts) held = held && Hold(RealPath(t.path));
        if (held) folders_.Remember();
        if (!held || !print_.Take(paths, stores, &folders_) || !stamps_.Take(texts, &folders_))
            Drop();
    }
    void Drop() {
        if (handle_ != nullptr) close_(handle_);
        handle_ = nullptr;
        print_.Clear();
        stamps_.Clear();
        folders_.Clear();
        root_.clear();
    }

  private:
    bool Hold(const std::string& path) {
        size_t folder = 0;
        std::string name;
        return folders_.Hold(path, &folder, &name);
    }
    int (*close_)(Handle*);
    std::mutex mutex_;
    Handle* handle_ = nullptr;
    std::string root_;  // the system root the files were found under
    HeldFolders folders_;
    CacheFingerprint print_;
    KeptStamps stamps_;
};

// Renames the staged files (staging_base + suffix) over the live ones (live_base + suffix, real
// paths), after opening the live file of the first suffix (when there is one) to mark it
// deprecated once all are renamed. `what` names the database in the log. 0 or the code.
int ReplaceLiveCache(const std::string& staging_base, const std::string& live_base,
                     const std::vector<std::string>& suffixes, mode_t first_mode, const char* what);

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
