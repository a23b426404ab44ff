// Internal: what the user and group databases share (see account_cache.h).
#include "accounts/account_cache.h"

#include <db_185.h>
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "orbo_board.h"
#include "orbo_user.h"
#include "records/bdb_store.h"
#include "users/user_db.h"

namespace orbo::sdk {

using orbo::platform::kLogErr;
using orbo::platform::Logf;

namespace {

// A sync time no text file has.
constexpr time_t kNoSyncTime = -1;

}  // namespace

int CheckStoredName(ORBOBDB* names, const char* upper, int cb_upper, char* name, int cb_name,
                    int not_found) {
    if (names == nullptr || upper == nullptr || cb_upper < 0) {
        OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
        return 0;
    }
    // Stored keys carry their NUL (as StoreLoad::Add takes them), so the lookup key is the
    // `cb_upper` bytes plus one NUL.
    std::string key(upper, static_cast<size_t>(cb_upper));
    key.push_back('\0');
    std::string_view line;
    if (StorePeekText(names, key, &line) != 0) {
        if (not_found != 0) OBLIB_SET_ERROR(not_found);
        return 0;
    }
    if (name != nullptr && cb_name > 0) {
        // With no ':' in the line, find gives npos and the whole line is the name. A longer name
        // is cut to cb_name - 1 bytes: cb_name 4 keeps three bytes and the NUL.
        const std::string_view stored = line.substr(0, line.find(':'));
        const size_t n = std::min(stored.size(), static_cast<size_t>(cb_name) - 1);
        std::memcpy(name, stored.data(), n);
        name[n] = '\0';
    }
    return 1;
}

// The cursor's buffers start null and are freed on both paths; free of a null pointer does nothing
// when the get filled nothing.
int LastIdInStore(ORBOBDB* ids, int* id) {
    char* key = nullptr;
    int key_cap = 0;
    char* value = nullptr;
    int value_cap = 0;
    int code = 0;
    if (ORBOBDbCursorSetType(ids, ORBO_BDB_CURSOR_LAST) != 0 ||
        ORBOBDbCursorGet(ids, 1, &key, &key_cap, &value, &value_cap) != 0) {
        code = OBLIBLastErrorGet();
    } else {
        *id = 0;
        // *id is zeroed first: from_chars leaves it untouched when the key does not begin with a
        // digit, so such a key yields 0.
        std::from_chars(key, key + key_cap, *id);
    }
    std::free(key);
    std::free(value);
    return code;
}

bool AccountRecordLine(const char* line, size_t len, std::string_view* out) {
    std::string_view text(line, len);
    // Only a leading '#' marks a comment. An empty line passes as an empty record, and only '\n'
    // is cut from the end.
    if (!text.empty() && text[0] == '#') return false;
    const size_t nl = text.find('\n');
    if (nl != std::string_view::npos) text = text.substr(0, nl);
    *out = text;
    return true;
}

int OpenAccountText(const char* path, UniqueFile* f) {
    // The "e" mode flag opens the file close-on-exec.
    f->reset(std::fopen(RealPath(path).c_str(), "re"));
    if (!*f) {
        // errno is read before Logf, which may change it.
        const int err = errno;
        Logf(kLogErr, "%s:%d fopen(%s) failed. errno=%d", __FILE_NAME__, __LINE__, path, err);
        return ERR_OPEN_FAILED;
    }
    return 0;
}

int ForEachAccountLine(const char* path, const std::function<int(std::string_view)>& each) {
    UniqueFile f;
    if (const int code = OpenAccountText(path, &f); code != 0) return code;
    BlockLineReader lines(f.get());
    const char* raw;
    size_t len;
    while (lines.Next(&raw, &len)) {
        std::string_view line;
        if (!AccountRecordLine(raw, len, &line)) continue;
        if (const int code = each(line); code != 0) return code;
    }
    // A read error ends the walk as ERR_OPEN_FAILED, after `each` has already seen the lines read
    // so far.
    return lines.error() ? ERR_OPEN_FAILED : 0;
}

namespace {

int CopyDomainNames(ORBOBDB* names, StoreLoad* load, const DomainNames& domain) {
    UniqueFile f(std::fopen(RealPath(domain.path).c_str(), "re"));
    if (!f) {
        Logf(kLogErr, "%s:%d fopen(%s) failed. errno=%s", __FILE_NAME__, __LINE__, domain.path,
             std::strerror(errno));
        return ERR_OPEN_FAILED;
    }
    BlockLineReader lines(f.get());
    const char* raw;
    size_t len;
    int added = 0;
    std::string key;
    std::string value;
    while (lines.Next(&raw, &len)) {
        std::string_view line;
        if (!AccountRecordLine(raw, len, &line)) continue;
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view name = line.substr(0, colon);
        // Lines with no ':', an empty name, or a name UpperKey refuses under key_limit are skipped
        // without counting.
        if (name.empty() || !UpperKey(name, &key, domain.key_limit)) continue;
        // The value keeps the name's own case and appends the suffix. AddText then stores it with
        // a NUL.
        value.assign(name).append(domain.value_suffix);
        // replace is true, so a domain name wins over any record of the same key added before it
        // in this load.
        load->AddText(key, value, true);
        ++added;
    }
    if (lines.error()) return ERR_OPEN_FAILED;
    // A list that yields no names is only logged; the build still succeeds.
    if (added == 0)
        Logf(kLogErr, "%s:%d domain %s build nothing", __FILE_NAME__, __LINE__, domain.what);
    // The expire marker is stamped in the store here, even while the names still sit in a caller's
    // load not yet put.
    return ORBOBDbDomainExpireTimeSet(names) == 0 ? 0 : OBLIBLastErrorGet();
}

}  // namespace

void BuildDomainNames(ORBOBDB* names, StoreLoad* load, const DomainNames& domain) {
    if (ORBOUserDomainIsEnabled() != 1) return;
    StoreLoad own;
    // Without a caller's load, the names gather in a local one and reach the store only if the
    // copy succeeded. With a load, the caller's PutInto puts them later.
    int code = CopyDomainNames(names, load != nullptr ? load : &own, domain);
    if (code == 0 && load == nullptr) code = own.PutInto(names);
    if (code != 0) {
        Logf(kLogErr, "%s:%d %s() failed! orboerr=0x%04X", __FILE_NAME__, __LINE__, domain.step,
             code);
        // No code reaches the caller: a failure is only logged and raised as a system event.
        OBLIBProcExec(kEventTool, "sys", "err", "0x1180050A", nullptr);
    }
}

void StoreLoad::Add(std::string_view key, std::string_view value, bool replace) {
    // Records hold offsets, not pointers, since appending to bytes_ may move its buffer. With
    // bytes_ at 10 bytes, a 4-byte key and 6-byte value give {10, 4, 14, 6}.
    records_.push_back(
        {bytes_.size(), key.size(), bytes_.size() + key.size(), value.size(), replace});
    bytes_.append(key).append(value);
}

void StoreLoad::AddText(std::string_view key, std::string_view text, bool replace) {
    records_.push_back(
        {bytes_.size(), key.size(), bytes_.size() + key.size(), text.size() + 1, replace});
    bytes_.append(key).append(text).push_back('\0');
}

int StoreLoad::PutInto(ORBOBDB* store) {
    // The B-tree orders keys by their bytes (unsigned), a shorter key before its extensions: as
    // std::string_view compares. Records of one key keep the order they were added in.
    std::vector<size_t> order(records_.size());
    // Sorting indexes leaves records_ and bytes_ in place; order[k] names the record in position
    // k.
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    const auto by_key = [this](size_t a, size_t b) {
        return KeyOf(records_[a]) < KeyOf(records_[b]);
    };
    // The records come in a few runs already in order (each text file is mostly in name order):
    // the runs are merged pairwise, stable, in n log(runs) comparisons.
    std::vector<size_t> bounds{0};
    for (size_t i = 1; i < order.size(); ++i) {
        // A run ends where a key sorts before the one ahead of it. Keys a, c, b, d give bounds {0,
        // 2, 4}.
        if (by_key(order[i], order[i - 1])) bounds.push_back(i);
    }
    bounds.push_back(order.size());
    // Each pass merges neighbouring runs and carries an odd last one over. Bounds {0, 2, 4, 7}
    // become {0, 4, 7}, then {0, 7}. inplace_merge is stable, so records of one key keep their
    // adding order, which the replace rule below needs.
    while (bounds.size() > 2) {
        std::vector<size_t> merged{0};
        for (size_t j = 0; j + 2 < bounds.size(); j += 2) {
            std::inplace_merge(order.begin() + static_cast<std::ptrdiff_t>(bounds[j]),
                               order.begin() + static_cast<std::ptrdiff_t>(bounds[j + 1]),
                               order.begin() + static_cast<std::ptrdiff_t>(bounds[j + 2]), by_key);
            merged.push_back(bounds[j + 2]);
        }
        if ((bounds.size() - 1) % 2 == 1) merged.push_back(bounds.back());
        bounds = std::move(merged);
    }
    int code = 0;
    // Each pass handles one group of equal keys. The first record is chosen, a later replace
    // record takes over, and a later non-replace record is ignored. A, B(replace), C gives B. With
    // duplicates_, every record is its own group.
    for (size_t i = 0; i < order.size() && code == 0;) {
        size_t chosen = i;
        size_t next = i + 1;
        while (next < order.size() && KeyOf(records_[order[next]]) == KeyOf(records_[order[i]])) {
            if (duplicates_) break;
            if (records_[order[next]].replace) chosen = next;
            ++next;
        }
        const Record& r = records_[order[chosen]];
        if (ORBOBDbSet(store, bytes_.data() + r.key, static_cast<int>(r.key_len),
                       bytes_.data() + r.value, static_cast<int>(r.value_len)) != 0) {
            code = OBLIBLastErrorGet();
        }
        i = next;
    }
    // The load is emptied even after a failed put, and putting stops at that failure.
    records_.clear();
    bytes_.clear();
    return code;
}

int StartAccountRewrite(FileRewrite* rw, const char* path, mode_t new_mode, const char* fail_word) {
    int code = rw->OpenSource();
    // Only a missing source (ENOENT) starts a new file. Any other open failure is returned as it
    // is.
    if (code == ERR_OPEN_FAILED && rw->source_errno() == ENOENT) {
        code = rw->CreateTempForNewFile(new_mode);
    } else if (code == 0) {
        // The temporary file is made readable by its owner alone; it gets the old file's
        // owner, group and mode just before it replaces it.
        code = rw->CreateTemp();
    }
    if (code != 0) {
        Logf(kLogErr, "%s:%d %s to open file[%s]", __FILE_NAME__, __LINE__, fail_word, path);
    }
    return code;
}

int SettleAccountRewrite(FileRewrite* rw, const char* step) {
    if (rw->Sync() == 0) return 0;
    const int err = errno;
    Logf(kLogErr, "%s:%d %s failed!! errno=%d/%m", __FILE_NAME__, __LINE__, step, err);
    // errno is taken right after the failed Sync, before logging. ENOSPC maps to ERR_DISK_FULL and
    // anything else to ERR_WRITE_FAILED.
    return err == ENOSPC ? ERR_DISK_FULL : ERR_WRITE_FAILED;
}

int UnstampStores(const std::vector<ORBOBDB*>& stores) {
    for (ORBOBDB* store : stores) {
        // Each store is stamped and synced to disk before the next. At the first failure the rest
        // keep their old stamps.
        if (ORBOBDbConfSyncTimeSet(store, kNoSyncTime) != 0) return OBLIBLastErrorGet();
        if (store->db->sync(store->db, 0) != RET_SUCCESS) {
            return BdbFailure(BdbOp::kPut, errno, __FILE_NAME__, __LINE__);
        }
    }
    return 0;
}

int CommitAccountDump(const FileSet& set, std::span<FileRewrite* const> rewrites,
                      const std::vector<ORBOBDB*>& stores, const char* settle_step,
                      const char** failed) {
    // Every writeback is started before any file is settled. The first settle failure returns
    // before the stores are unstamped or any file is replaced.
    for (FileRewrite* rw : rewrites) {
        if (rw != nullptr) rw->StartWriteback();
    }
    for (FileRewrite* rw : rewrites) {
        if (rw == nullptr) continue;
        if (const int code = SettleAccountRewrite(rw, settle_step); code != 0) return code;
    }
    // The stores lose their stamps on disk before CommitFileSet renames the first file.
    if (const int code = UnstampStores(stores); code != 0) return code;
    return CommitFileSet(set, rewrites, failed);
}

int UnstampBeforeChange(const std::vector<ORBOBDB*>& stores) {
    if (stores.empty()) return 0;
    int stamp = 0;
    const int saved = OBLIBLastErrorGet();
    // Only the first store's stamp is read. If it already holds kNoSyncTime, the stores count as
    // unmarked and nothing is written.
    if (ORBOBDbConfSyncTimeGet(stores.front(), &stamp) == 0 && stamp == kNoSyncTime) return 0;
    // A failed read of the stamp records an error that is not one here, so the earlier code is put
    // back.
    OBLIBLastErrorSet(saved, __FILE_NAME__, __LINE__);  // a store without a stamp is no failure
    return UnstampStores(stores);
}

int StoreImage::Load(ORBOBDB* store, bool without_domain_names) {
    DB* db = store->db;
    DBT k{};
    DBT v{};
    int rc;
    std::string after;
    unsigned flag = R_FIRST;
    while ((rc = db->seq(db, &k, &v, flag)) == RET_SUCCESS) {
        flag = R_NEXT;
        const char* key = static_cast<const char*>(k.data);
        // Empty keys and keys starting with '#' are markers, not records.
        if (k.size == 0 || key[0] == '#') continue;
        if (without_domain_names) {
            // The names of one domain ("DOMAIN\NAME") sort together: the cursor moves past
            // them at once, to the first key after "DOMAIN\" ("DOMAIN]").
            if (const void* slash = std::memchr(key, '\\', k.size); slash != nullptr) {
                // For key "DOM\BOB", after becomes "DOM]". R_CURSOR then lands on the first key at
                // or past it, skipping every "DOM\" key. after lives outside the loop because k
                // points into it until that seq.
                after.assign(key, static_cast<size_t>(static_cast<const char*>(slash) - key));
                after.push_back('\\' + 1);
                k.data = after.data();
                k.size = after.size();
                flag = R_CURSOR;
                continue;
            }
        }
        size_t len = v.size;
        const char* value = static_cast<const char*>(v.data);
        // The stored NUL is dropped, so value() holds only the line.
        if (len > 0 && value[len - 1] == '\0') --len;  // lines are stored with their NUL
        records_.push_back({bytes_.size(), k.size, bytes_.size() + k.size, len});
        bytes_.append(key, k.size).append(value, len);
    }
    // seq ends with RET_SPECIAL once past the last record; any other end is a failure.
    if (rc != RET_SPECIAL) return BdbFailure(BdbOp::kSeq, errno, __FILE_NAME__, __LINE__);
    return 0;
}

size_t StoreImage::Find(std::string_view key) const {
    size_t lo = 0;
    size_t hi = records_.size();
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        // This is a lower-bound search, which relies on the byte order Load read the records in.
        if (this->key(mid) < key)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo < records_.size() && this->key(lo) == key ? lo : records_.size();
}

std::vector<size_t> StoreImage::IndexIn(const StoreImage& other) const {
    std::vector<size_t> at(records_.size(), other.size());
    size_t j = 0;
    for (size_t i = 0; i < records_.size() && j < other.size(); ++i) {
        const std::string_view k = key(i);
        while (j < other.size() && other.key(j) < k) ++j;
        if (j < other.size() && other.key(j) == k) at[i] = j++;
    }
    return at;
}

}  // namespace orbo::sdk
