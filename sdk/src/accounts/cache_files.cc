// Internal: the files of the account and share caches.
#include "accounts/cache_files.h"

#include <db_185.h>
#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>

#include "base/path.h"
#include "oblib_error.h"
#include "orbo/platform.h"
#include "records/bdb_store.h"

using orbo::platform::kLogErr;
using orbo::platform::kLogWarning;
using orbo::platform::Logf;

namespace orbo::sdk {

bool CacheFileTrusted(const std::string& path, struct stat* st) {
    // lstat judges a symlink itself, never its target, so a link at the path is never S_ISREG; a
    // failed lstat returns false and leaves *st unset.
    if (lstat(path.c_str(), st) != 0) return false;
    return S_ISREG(st->st_mode) && (st->st_uid == 0 || st->st_uid == geteuid());
}

int OpenCacheStore(const std::string& path, bool duplicates, mode_t mode, ORBOBDB** db,
                   bool* created) {
    struct stat st {};
    // A file that exists but is not trusted is unlinked before any open, so BdbOpenStore never
    // reads it; a path with no file skips this step.
    if (lstat(path.c_str(), &st) == 0 && !CacheFileTrusted(path, &st)) {
        if (unlink(path.c_str()) != 0) return ERR_OPEN_FAILED;
    }
    // The first open has no O_CREAT, so an existing file is opened as it is; a file that is not a
    // B-tree is unlinked and falls through to be made afresh.
    int code = BdbOpenStore(path.c_str(), O_RDWR, duplicates, mode, db);
    if (code == ERR_BAD_DB_FILE) {
        Logf(kLogErr, "%s:%d [%s] is not a cache file, made afresh", __FILE_NAME__, __LINE__,
             path.c_str());
        if (unlink(path.c_str()) != 0) return ERR_OPEN_FAILED;
    }
    if (code == 0) return 0;
    // Any failed first open, not only a bad file, leads to this attempt with O_CREAT.
    code = BdbOpenStore(path.c_str(), O_RDWR | O_CREAT, duplicates, mode, db);
    if (code != 0) return code;
    *created = true;
    // A new file is marked 0 at once, so CheckCacheFiles reads a marker from it instead of finding
    // the key missing.
    if (ORBOBDbDeprecatedSet(*db, 0) != 0) return OBLIBLastErrorGet();
    return 0;
}

bool SameCacheFile(ORBOBDB* store, const struct stat& at_path) {
    struct stat opened {};
    const int fd = store->db->fd(store->db);
    // Device and inode of the descriptor the store holds against those found by path; a file
    // renamed over the path by another rebuild has a new inode, so this is false and the check
    // returns kReopen.
    return fd >= 0 && fstat(fd, &opened) == 0 && opened.st_dev == at_path.st_dev &&
           opened.st_ino == at_path.st_ino;
}

int StatFailureCode(int err) {
    // ENOENT maps to ERR_NO_DEVICE; every errno not listed becomes ERR_STAT_FAILED.
    switch (err) {
        case EACCES:
            return ERR_ACCESS_DENIED;
        case ENOMEM:
            return ERR_OUT_OF_MEMORY;
        case ENOENT:
            return ERR_NO_DEVICE;
        default:
            return ERR_STAT_FAILED;
    }
}

CacheState CheckCacheFiles(const std::vector<CacheFileCheck>& caches,
                           const std::vector<TextFileCheck>& texts) {
    constexpr off_t kSmallestCache = 8192;
    // The first cache that fails decides the result; later caches and all text files are looked at
    // only when every earlier cache passes.
    for (const CacheFileCheck& c : caches) {
        struct stat st {};
        if (lstat(c.path.c_str(), &st) != 0) {
            Logf(kLogWarning, "%s:%d stat(%s) failed, so rebuild db. (errno=%s)", __FILE_NAME__,
                 __LINE__, c.path.c_str(), std::strerror(errno));
            return CacheState::kRebuild;
        }
        if (!CacheFileTrusted(c.path, &st)) {
            Logf(kLogWarning, "%s:%d %s is not a cache file of this system, so rebuild db.",
                 __FILE_NAME__, __LINE__, c.path.c_str());
            return CacheState::kRebuild;
        }
        // A file of 4096 bytes, say, is under the 8192 limit and is rebuilt.
        if (st.st_size < kSmallestCache) {
            Logf(kLogWarning, "%s:%d st_size(%s)=%llu, so rebuild db.", __FILE_NAME__, __LINE__,
                 c.path.c_str(), static_cast<unsigned long long>(st.st_size));
            return CacheState::kRebuild;
        }
        const int deprecated = ORBOBDbDeprecatedGet(c.store);
        // A cache without its bookkeeping is damaged: it is rebuilt, not trusted.
        if (deprecated < 0) {
            return OBLIBLastErrorGet() == ERR_KEY_NOT_FOUND ? CacheState::kRebuild
                                                            : CacheState::kFailed;
        }
        // Marker 1 is what ReplaceLiveCache sets on the old live file once its replacement is
        // renamed in.
        if (deprecated == 1 || !SameCacheFile(c.store, st)) return CacheState::kReopen;
    }
    return CheckTextFiles(texts);
}

namespace {

// The modification time of a text file at an appliance path, or false with the code of the
// failed stat recorded.
bool TextFileTime(const char* path, time_t* mtime) {
    struct stat st {};
    // stat follows links here, unlike the lstat used for cache files.
    if (stat(RealPath(path).c_str(), &st) != 0) {
        OBLIBLastErrorSet(StatFailureCode(errno), __FILE_NAME__, __LINE__);
        return false;
    }
    *mtime = st.st_mtime;
    return true;
}

}  // namespace

CacheState CheckTextFiles(const std::vector<TextFileCheck>& texts) {
    for (const TextFileCheck& t : texts) {
        time_t mtime = 0;
        if (!TextFileTime(t.path, &mtime)) return CacheState::kFailed;
        // 1 asks for a rebuild and a negative value is an error; a missing key counts as a
        // rebuild, as for the marker.
        const int need = ORBOBDbIsNeedToRebuild(t.store, mtime);
        if (need < 0) {
            return OBLIBLastErrorGet() == ERR_KEY_NOT_FOUND ? CacheState::kRebuild
                                                            : CacheState::kFailed;
        }
        if (need == 1) return CacheState::kRebuild;
    }
    return CacheState::kCurrent;
}

int ReplaceLiveCache(const std::string& staging_base, const std::string& live_base,
                     const std::vector<std::string>& suffixes, mode_t first_mode,
                     const char* what) {
    // The live first store, to tell its other holders that it was replaced.
    ORBOBDB* old = nullptr;
    const std::string live_first = live_base + suffixes.front();
    struct stat st {};
    // The old live file is opened before the renames so the handle still reaches its inode
    // afterwards; an untrusted or missing file is never opened.
    if (CacheFileTrusted(live_first, &st) &&
        BdbOpenStore(live_first.c_str(), O_RDWR, false, first_mode, &old) != 0) {
        Logf(kLogErr, "%s:%d %s(&pDbOld) Error, OBLIBError=(0x%04X)", __FILE_NAME__, __LINE__, what,
             OBLIBLastErrorGet());
        old = nullptr;  // a damaged cache: nobody can be reading it
    }
    int code = 0;
    // Renames run in suffix order; the first failure stops the rest, and files renamed before it
    // stay in place.
    for (const std::string& suffix : suffixes) {
        const std::string from = staging_base + suffix;
        const std::string to = live_base + suffix;
        if (rename(from.c_str(), to.c_str()) != 0) {
            const int err = errno;
            Logf(kLogErr, "%s:%d rename(%s, %s) = (%d)/%m", __FILE_NAME__, __LINE__, from.c_str(),
                 to.c_str(), err);
            code = err == EACCES ? ERR_ACCESS_DENIED : ERR_RENAME_FAILED;
            break;
        }
    }
    if (old != nullptr) {
        // Only a complete replacement marks the old file deprecated; the handle is closed either
        // way.
        if (code == 0) ORBOBDbDeprecatedSet(old, 1);
        ORBOBDbClose(old);
    }
    return code;
}

bool HeldFolders::Hold(const std::string& path, size_t* folder, std::string* name) {
    // For "/a/b/c.db" the folder is "/a/b" and the name "c.db"; for "/c.db" the folder is "/"; a
    // path with no slash is refused.
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return false;
    const std::string dir = slash == 0 ? "/" : path.substr(0, slash);
    name->assign(path, slash + 1);
    // A folder already held is reused by its index; indexes stay valid because folders are only
    // appended until Clear.
    for (size_t i = 0; i < folders_.size(); ++i) {
        if (folders_[i].path == dir) {
            *folder = i;
            return true;
        }
    }
    // O_PATH gives a handle only for fstat, fstatat and openat, not for reading the folder.
    const int fd = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    folders_.push_back({dir, fd, false, {}, {}, false});
    *folder = folders_.size() - 1;
    return true;
}

void HeldFolders::Remember() {
    for (Folder& f : folders_) {
        // A folder is remembered only when fstat succeeds and its state is not recent; unchanged
        // is reset so that Unchanged is false until the next Look.
        f.remembered = fstat(f.fd, &f.kept) == 0 && !RecentlyChanged(f.kept);
        f.unchanged = false;
    }
}

void HeldFolders::Look() {
    for (Folder& f : folders_) {
        const bool seen = fstat(f.fd, &f.seen) == 0;
        // An inode of 0 marks a failed fstat, so Confirm never adopts that state.
        if (!seen) f.seen.st_ino = 0;
        f.unchanged = seen && f.remembered && SameFileState(f.seen, f.kept);
    }
}

void HeldFolders::Confirm() {
    for (Folder& f : folders_) {
        // Folders found unchanged, unreadable or changed too recently keep the state they had; the
        // others take what Look saw as their new remembered state, so later lookups can check
        // their files by descriptor again.
        if (f.unchanged || f.seen.st_ino == 0 || RecentlyChanged(f.seen)) continue;
        f.kept = f.seen;
        f.remembered = true;
    }
}

void HeldFolders::Clear() {
    // After Clear every index that Hold returned is invalid.
    for (const Folder& f : folders_) close(f.fd);
    folders_.clear();
}

bool KeptStamps::Take(const std::vector<TextFileCheck>& texts, HeldFolders* folders) {
    // Clearing first closes the descriptors of an earlier take.
    Clear();
    for (const TextFileCheck& t : texts) {
        Stamp s{{0, {}}, -1, 0};
        // One failure drops every stamp already taken, keeping nothing.
        if (!folders->Hold(RealPath(t.path), &s.file.folder, &s.file.name) ||
            ORBOBDbConfSyncTimeGet(t.store, &s.stamp) != 0) {
            Clear();
            return false;
        }
        // Opened after the folder's state was taken: the name leads to this file for as long
        // as the folder stays in that state.
        s.fd = openat(folders->fd(s.file.folder), s.file.name.c_str(),
                      O_PATH | O_NOFOLLOW | O_CLOEXEC);
        struct stat st {};
        if (s.fd >= 0 && (fstat(s.fd, &st) != 0 || !S_ISREG(st.st_mode))) {
            close(s.fd);
            s.fd = -1;
        }
        stamps_.push_back(std::move(s));
    }
    return true;
}

CacheState KeptStamps::Check(const HeldFolders& folders) const {
    for (const Stamp& s : stamps_) {
        struct stat st {};
        // The kept descriptor is used only while the folder is unchanged; otherwise fstatat looks
        // the name up again and follows links.
        const int rc = s.fd >= 0 && folders.Unchanged(s.file.folder)
                           ? fstat(s.fd, &st)
                           : fstatat(folders.fd(s.file.folder), s.file.name.c_str(), &st, 0);
        if (rc != 0) {
            OBLIBLastErrorSet(StatFailureCode(errno), __FILE_NAME__, __LINE__);
            return CacheState::kFailed;
        }
        // As ORBOBDbIsNeedToRebuild compares them.
        if (s.stamp != static_cast<int>(st.st_mtime)) return CacheState::kRebuild;
    }
    return CacheState::kCurrent;
}

void KeptStamps::Clear() {
    for (const Stamp& s : stamps_) {
        if (s.fd >= 0) close(s.fd);
    }
    stamps_.clear();
}

bool CacheFingerprint::Take(const std::vector<std::string>& paths,
                            const std::vector<ORBOBDB*>& stores, HeldFolders* folders) {
    prints_.clear();
    // stores must have an entry for each index of paths.
    for (size_t i = 0; i < paths.size(); ++i) {
        Print p{{0, {}}, stores[i], {}};
        // Any one file that is not the store's open file, or that changed too recently, drops
        // every print.
        if (!folders->Hold(paths[i], &p.file.folder, &p.file.name) ||
            fstatat(folders->fd(p.file.folder), p.file.name.c_str(), &p.st, AT_SYMLINK_NOFOLLOW) !=
                0 ||
            !SameCacheFile(stores[i], p.st) || RecentlyChanged(p.st)) {
            prints_.clear();
            return false;
        }
        prints_.push_back(std::move(p));
    }
    return true;
}

bool CacheFingerprint::Holds(const HeldFolders& folders) const {
    // An empty set of prints never holds, so a handle sealed with no files is never reused.
    if (prints_.empty()) return false;
    for (const Print& p : prints_) {
        struct stat st {};
        // While the folder is unchanged the name still leads to the file the store has open.
        const int rc =
            folders.Unchanged(p.file.folder)
                ? fstat(p.store->db->fd(p.store->db), &st)
                : fstatat(folders.fd(p.file.folder), p.file.name.c_str(), &st, AT_SYMLINK_NOFOLLOW);
        // A failed stat or any difference from the printed state ends reuse.
        if (rc != 0 || !SameFileState(p.st, st)) return false;
    }
    return true;
}

StagingDir::StagingDir(const char* staging_base, std::string leaf,
                       std::vector<std::string> suffixes)
    : leaf_(std::move(leaf)), suffixes_(std::move(suffixes)) {
    std::string pattern = RealPath(staging_base) + ".XXXXXX";
    // mkdtemp rewrites the X's in place; when it fails dir_ stays empty and ok() is false.
    if (mkdtemp(pattern.data()) != nullptr) dir_ = pattern;
}

StagingDir::~StagingDir() {
    if (dir_.empty()) return;
    // Only leaf plus each suffix is removed; rmdir fails quietly if anything else remains in the
    // folder.
    for (const std::string& s : suffixes_) unlink((base() + s).c_str());
    rmdir(dir_.c_str());
}

}  // namespace orbo::sdk
