// Internal: what the user and group databases share. Both keep a cache of record stores beside
// their text files, opened (built when new), checked against the files and replaced whole by a
// rebuild, and both are built from and dumped back to text files the same way. The database
// code names its stores and operations in an `AccountCache`; the steps here do the rest.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "accounts/cache_files.h"
#include "accounts/internal/file_set.h"
#include "base/error.h"
#include "base/path.h"
#include "base/unique_fd.h"
#include "files/file_rewrite.h"
#include "orbo/platform.h"
#include "orbo_bdb.h"

namespace orbo::sdk {

// One store of a cache: its suffix, its field in the handle, duplicate keys, and its file mode.
template <class Handle>
struct CacheStore {
    const char* suffix;
    ORBOBDB* Handle::*field;
    bool duplicates;
    mode_t mode;
};

// A cache: its stores (the first one is the one a rebuild marks deprecated), where it lives,
// and the database operations the common steps call.
template <class Handle>
struct AccountCache {
    std::span<const CacheStore<Handle>> stores;
    const char* live_base;     // appliance path of the live cache
    const char* staging_base;  // appliance path a rebuild stages its files under
    const char* staging_leaf;  // the leaf name of the staged files
    int (*build)(Handle*);
    int (*rebuild)();
    int (*open_file)(Handle**, const char*);
    int (*close)(Handle*);
    const char* rebuild_name;  // the operations' names, for the log
    const char* open_name;
    const FileSet* files;  // the text files a dump replaces as one change
};

// Completes a dump of the cache's text files that was cut off (FinishFileSet), before anything
// reads them. 0, or -1 with the code recorded.
template <class Handle>
int FinishCacheFiles(const AccountCache<Handle>& cache) {
    if (const int code = FinishFileSet(*cache.files); code != 0) {
        OBLIB_SET_ERROR(code);
        return -1;
    }
    return 0;
}

// The real path of a store of the cache at `base` (an appliance path).
inline std::string CacheStorePath(const std::string& base, const char* suffix) {
    return RealPath(base.c_str()) + suffix;
}

// Opens every store of a cache at `base`; *created tells whether one had to be made. 0 or code.
template <class Handle>
int OpenCacheStores(const AccountCache<Handle>& cache, const char* base, Handle* db,
                    bool* created) {
    constexpr size_t kPathMax = 4096;
    for (const CacheStore<Handle>& s : cache.stores) {
        const std::string path = CacheStorePath(base, s.suffix);
        int code = path.size() < kPathMax ? 0 : ERR_BAD_PARAMETERS;
        if (code == 0) code = OpenCacheStore(path, s.duplicates, s.mode, &(db->*s.field), created);
        if (code != 0) {
            orbo::platform::Logf(orbo::platform::kLogErr,
                                 "%s:%d ORBOBDbOpen [%s] failed. orboerr=0x%04X", __FILE_NAME__,
                                 __LINE__, path.c_str(), code);
            return code;
        }
    }
    return 0;
}

// Closes every open store of a handle (the handle itself stays). False when a close failed.
template <class Handle>
bool CloseCacheStores(const AccountCache<Handle>& cache, Handle* db) {
    bool ok = true;
    for (const CacheStore<Handle>& s : cache.stores) {
        if (db->*s.field != nullptr && ORBOBDbClose(db->*s.field) != 0) ok = false;
        db->*s.field = nullptr;
    }
    return ok;
}

// Fills freshly made stores under a private base (all made afresh, so no old record outlives
// the build) and closes them, so that the records reach the files. 0 or the code.
template <class Handle>
int BuildCacheInPlace(const AccountCache<Handle>& cache, const char* base, Handle* db) {
    CloseCacheStores(cache, db);
    for (const CacheStore<Handle>& s : cache.stores) {
        const std::string path = CacheStorePath(base, s.suffix);
        if (unlink(path.c_str()) != 0 && errno != ENOENT) return ERR_OPEN_FAILED;
    }
    bool created = false;
    int code = OpenCacheStores(cache, base, db, &created);
    if (code == 0 && cache.build(db) != 0) code = OBLIBLastErrorGet();
    CloseCacheStores(cache, db);
    return code;
}

// The open of a cache handle (the body of the OpenFile operations): 1 built, 0 opened, -1 with
// the code recorded. *ppDb is replaced (the old handle closed) only on success.
template <class Handle>
int OpenCacheDb(const AccountCache<Handle>& cache, Handle** ppDb, const char* base) {
    if (ppDb == nullptr || base == nullptr) {
        OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
        return -1;
    }
    auto* db = static_cast<Handle*>(std::calloc(1, sizeof(Handle)));
    if (db == nullptr) {
        OBLIB_SET_ERROR(ERR_OUT_OF_MEMORY);
        return -1;
    }
    const bool live = RealPath(base) == RealPath(cache.live_base);
    bool created = false;
    int code = 0;
    if (live && FinishCacheFiles(cache) != 0) {
        std::free(db);
        return -1;
    }
    if (live) {
        // Missing or foreign live caches are replaced whole before anything opens them.
        for (const CacheStore<Handle>& s : cache.stores) {
            struct stat st {};
            if (!CacheFileTrusted(CacheStorePath(base, s.suffix), &st)) created = true;
        }
        if (created) code = cache.rebuild() == 0 ? 0 : OBLIBLastErrorGet();
    }
    if (code == 0) code = OpenCacheStores(cache, base, db, &created);
    if (code == 0 && created) {
        // The live caches are only ever replaced whole: another process that opens them
        // meanwhile never sees a half-built file. Any other base is private to its builder.
        if (live) {
            CloseCacheStores(cache, db);
            code = cache.rebuild() == 0 ? 0 : OBLIBLastErrorGet();
        } else {
            code = BuildCacheInPlace(cache, base, db);
        }
        bool again = false;
        if (code == 0) code = OpenCacheStores(cache, base, db, &again);
    }
    if (code != 0) {
        cache.close(db);
        OBLIB_SET_ERROR(code);
        return -1;
    }
    cache.close(*ppDb);
    *ppDb = db;
    return created ? 1 : 0;
}

// Builds fresh caches in a private staging folder and puts them in place of the live ones (the
// body of the Rebuild operations). 0, or -1 with the code recorded.
template <class Handle>
int RebuildCacheDb(const AccountCache<Handle>& cache) {
    if (FinishCacheFiles(cache) != 0) return -1;
    std::vector<std::string> suffixes;
    for (const CacheStore<Handle>& s : cache.stores) suffixes.emplace_back(s.suffix);
    StagingDir staging(cache.staging_base, cache.staging_leaf, suffixes);
    if (!staging.ok()) {
        OBLIB_SET_ERROR(ERR_OPEN_FAILED);
        return -1;
    }
    Handle* fresh = nullptr;
    // A build that fails keeps its own code (a malformed line: 0x4000).
    if (cache.open_file(&fresh, staging.base().c_str()) < 0) return -1;
    // Writes reach the files when they close.
    if (cache.close(fresh) != 0) return -1;
    const int code = ReplaceLiveCache(staging.base(), RealPath(cache.live_base), suffixes,
                                      cache.stores[0].mode, cache.open_name);
    if (code != 0) {
        OBLIB_SET_ERROR(code);
        return -1;
    }
    return 0;
}

// Makes an open handle current (the body of the CheckAndRebuild operations): the cache files
// are checked against the text files (each with the store stamped with its time); a rebuild
// marks the replaced files deprecated for every other holder; the handle is then reopened.
// 0 current, 1 reopened, -1 with the code recorded.
template <class Handle>
int CheckAndRebuildCacheDb(const AccountCache<Handle>& cache, Handle** ppDb,
                           const std::vector<TextFileCheck>& texts) {
    if (ppDb == nullptr || *ppDb == nullptr) {
        OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
        return -1;
    }
    if (FinishCacheFiles(cache) != 0) return -1;
    std::vector<CacheFileCheck> caches;
    for (const CacheStore<Handle>& s : cache.stores)
        caches.push_back({CacheStorePath(cache.live_base, s.suffix), (*ppDb)->*s.field});
    const CacheState state = CheckCacheFiles(caches, texts);
    if (state == CacheState::kFailed) return -1;
    if (state == CacheState::kCurrent) return 0;
    using orbo::platform::kLogErr;
    using orbo::platform::Logf;
    if (state == CacheState::kRebuild) {
        if (cache.rebuild() != 0) {
            Logf(kLogErr, "%s:%d %s failed, orboerr=0x%04X", __FILE_NAME__, __LINE__,
                 cache.rebuild_name, OBLIBLastErrorGet());
            return -1;
        }
        // This handle still reaches the replaced files: mark them for every other holder.
        for (const CacheStore<Handle>& s : cache.stores) ORBOBDbDeprecatedSet((*ppDb)->*s.field, 1);
    }
    if (cache.open_file(ppDb, cache.live_base) < 0) {
        Logf(kLogErr, "%s:%d %s() Error, OBLIBError=(0x%04X)", __FILE_NAME__, __LINE__,
             cache.open_name, OBLIBLastErrorGet());
        return -1;
    }
    return 1;
}

// A text file of a cache and the store stamped with its modification time.
template <class Handle>
struct StampedText {
    const char* path;
    ORBOBDB* Handle::*store;
};

// Runs `body` on the live cache through the handle this process keeps between lookups (the
// body of the read-only lookups, called with the cache's lock held shared). The kept handle
// serves while every cache file is the one it was kept with, unchanged, and every text file
// still has the time its store was stamped with; otherwise `open_and_check` opens and checks
// the cache afresh and the new handle is kept when its files allow (KeptCache::Seal). `body`
// must not change the stores. Its code, or ERR_OPEN_FAILED when the cache cannot be opened.
template <class Handle, class Body>
int WithKeptCache(KeptCache<Handle>& kept, const AccountCache<Handle>& cache,
                  std::span<const std::type_identity_t<StampedText<Handle>>> texts,
                  Handle* (*open_and_check)(), Body&& body) {
    std::lock_guard<std::mutex> hold(kept.mutex());
    Handle* db = kept.Reuse();
    const bool reused = db != nullptr;
    if (!reused) {
        db = open_and_check();
        if (db == nullptr) return static_cast<int>(ERR_OPEN_FAILED);
        kept.Adopt(db);
    }
    const int code = body(db);
    if (!reused) {
        std::vector<std::string> paths;
        paths.reserve(cache.stores.size());
        for (const CacheStore<Handle>& s : cache.stores)
            paths.push_back(CacheStorePath(cache.live_base, s.suffix));
        std::vector<ORBOBDB*> stores;
        stores.reserve(cache.stores.size());
        for (const CacheStore<Handle>& s : cache.stores) stores.push_back(db->*s.field);
        std::vector<TextFileCheck> checks;
        checks.reserve(texts.size());
        for (const StampedText<Handle>& t : texts) checks.push_back({t.path, db->*t.store});
        kept.Seal(paths, stores, checks);
    }
    return code;
}

// Whether a name store holds `upper` (cb_upper bytes, without NUL); its stored name is copied
// to `name` when given (the body of the CheckExists operations). 1, or 0 with `not_found`
// recorded when it is not 0.
int CheckStoredName(ORBOBDB* names, const char* upper, int cb_upper, char* name, int cb_name,
                    int not_found);

// The highest id in an id store (its last record; markers sort before the digits) into *id.
// 0, or the code (ERR_END_OF_RECORDS for an empty store).
int LastIdInStore(ORBOBDB* ids, int* id);

// The records a build puts into one store, collected and then put in the B-tree's key order
// at once: a store filled in key order fills one page after another, where records put in file
// order (a block of domain names in the middle of the local ones, say) split pages in the
// middle of the tree, each left half empty. A key added more than once ends as the puts in the
// order of adding would leave it: a record added with `replace` false stays out when the key is
// there already, one added with `replace` true takes its place. A store with duplicate keys
// keeps every record, in the order added.
class StoreLoad {
  public:
    explicit StoreLoad(bool duplicates = false) : duplicates_(duplicates) {}
    // `key` holds its NUL; `value` is stored as given.
    void Add(std::string_view key, std::string_view value, bool replace);
    // Text stored with its NUL.
    void AddText(std::string_view key, std::string_view text, bool replace);
    // Puts every record into the store and forgets them. 0 or the store's code.
    int PutInto(ORBOBDB* store);

  private:
    struct Record {
        size_t key, key_len, value, value_len;
        bool replace;
    };
    std::string_view KeyOf(const Record& r) const { return {bytes_.data() + r.key, r.key_len}; }
    bool duplicates_;
    std::string bytes_;
    std::vector<Record> records_;
};

// ---- Building from the text files.

// The line without its line end, or false for a comment.
bool AccountRecordLine(const char* line, size_t len, std::string_view* out);

// Opens a text file of an account database for reading; a failure is logged. 0 or
// ERR_OPEN_FAILED.
int OpenAccountText(const char* path, UniqueFile* f);

// Calls `each` with every record line of a text file of an account database (comments left
// out, without the line end) until it returns a code other than 0. 0, that code, or
// ERR_OPEN_FAILED when the file cannot be opened (logged) or read.
int ForEachAccountLine(const char* path, const std::function<int(std::string_view)>& each);

// The domain names of a database: the names of a read-only list (the text before the first ":"
// of each line) copied into its name store with `value_suffix` after the name.
struct DomainNames {
    const char* path;
    const char* value_suffix;  // ":x:-1:-1:::" for accounts, ":x:-1:" for groups
    int key_limit;             // the upper-casing buffer
    const char* what;          // "user" or "group", for the log
    const char* step;          // the step's name, for the log
};
// The domain step of a build: when the appliance is a domain member, adds the names to the
// name store's load (each replacing a record of the same key; without a load, they are put
// into the store here) and stamps the expire marker in the store. A failure is logged and
// reported as a system event; the build goes on.
void BuildDomainNames(ORBOBDB* names, StoreLoad* load, const DomainNames& domain);

// ---- Dumping to the text files.

// Starts the rewrite of a text file (a missing one is created with `new_mode`); a failure is
// logged with `fail_word` ("fail" or "Fail"). 0 or the rewrite's code.
int StartAccountRewrite(FileRewrite* rw, const char* path, mode_t new_mode, const char* fail_word);

// Flushes and syncs a rewritten file before any is renamed; a failure is logged with `step`.
// 0, ERR_DISK_FULL or ERR_WRITE_FAILED.
int SettleAccountRewrite(FileRewrite* rw, const char* step);

// The end of a dump, once every new file is written: each is flushed and synced (a failure
// logged with `settle_step`), the stores are marked as matching no file (UnstampStores), and the
// files are replaced as one change (CommitFileSet; the path of a file that could not be put in
// place goes to *failed). 0 or the code: ERR_DISK_FULL or ERR_WRITE_FAILED from the sync, the
// store's code, or CommitFileSet's.
int CommitAccountDump(const FileSet& set, std::span<FileRewrite* const> rewrites,
                      const std::vector<ORBOBDB*>& stores, const char* settle_step,
                      const char** failed);

// Before the first file of a dump is replaced, the stores are marked as matching no file, on
// disk: a dump that dies between its renames and the new stamps leaves caches that the next
// check rebuilds, even when a replaced file keeps the second of the one it replaces. 0 or code.
int UnstampStores(const std::vector<ORBOBDB*>& stores);

// Before the first change to a cache, its stores are marked on disk as matching no file, so that
// a writer killed between its cache changes and its dump leaves caches that the next check
// rebuilds from the text files, never changed caches that still look current. Stores already
// unmarked (an earlier change through the same handle) are left alone. 0 or code.
int UnstampBeforeChange(const std::vector<ORBOBDB*>& stores);

template <class Handle>
int UnstampBeforeChange(const AccountCache<Handle>& cache, Handle* db) {
    std::vector<ORBOBDB*> stores;
    for (const CacheStore<Handle>& s : cache.stores) stores.push_back(db->*s.field);
    return UnstampBeforeChange(stores);
}

// Every record of a store (markers left out), in key order, its bytes held in one buffer.
class StoreImage {
  public:
    // 0 or the code. `without_domain_names` leaves out every key that holds a "\\" (the domain
    // names, which a dump never writes), without reading them.
    int Load(ORBOBDB* store, bool without_domain_names = false);
    size_t size() const { return records_.size(); }
    std::string_view key(size_t i) const {
        return {bytes_.data() + records_[i].key, records_[i].key_len};
    }
    std::string_view value(size_t i) const {
        return {bytes_.data() + records_[i].value, records_[i].value_len};
    }
    // The index of a key, or size() (the records are in the B-tree's byte order).
    size_t Find(std::string_view key) const;
    // For each record, the index of the record of the same key in `other`, or other.size():
    // one merge of the two key orders.
    std::vector<size_t> IndexIn(const StoreImage& other) const;
    size_t bytes() const { return bytes_.size(); }

  private:
    struct Record {
        size_t key, key_len, value, value_len;
    };
    std::string bytes_;
    std::vector<Record> records_;
};

}  // namespace orbo::sdk
