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
    std::string key(upper, static_cast<size_t>(cb_upper));
    key.push_back('\0');
    std::string_view line;
    if (StorePeekText(names, key, &line) != 0) {
        if (not_found != 0) OBLIB_SET_ERROR(not_found);
        return 0;
    }
    if (name != nullptr && cb_name > 0) {
        const std::string_view stored = line.substr(0, line.find(':'));
        const size_t n = std::min(stored.size(), static_cast<size_t>(cb_name) - 1);
        std::memcpy(name, stored.data(), n);
        name[n] = '\0';
    }
    return 1;
}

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
        std::from_chars(key, key + key_cap, *id);
    }
    std::free(key);
    std::free(value);
    return code;
}

bool AccountRecordLine(const char* line, size_t len, std::string_view* out) {
    std::string_view text(line, len);
    if (!text.empty() && text[0] == '#') return false;
    const size_t nl = text.find('\n');
    if (nl != std::string_view::npos) text = text.substr(0, nl);
    *out = text;
    return true;
}

int OpenAccountText(const char* path, UniqueFile* f) {
    f->reset(std::fopen(RealPath(path).c_str(), "re"));
    if (!*f) {
        const int err = errno;
        Logf(kLogErr, "%s:%d fopen(%s) failed. errno=%d", __FILE_NAME__, __LINE__, path, err);
        return ERR_OPEN_FAILED;
    }
    return 0;
}

int ForEachAccountLine(const char* path, const std::function<int(std::string_view)>& each) {
    UniqueFile f;
    if (const int code = OpenAccountText(path, &f); code != 0) return code;
    LineReader lines(f.get());
    const char* raw;
    size_t len;
    while (lines.Next(&raw, &len)) {
        std::string_view line;
        if (!AccountRecordLine(raw, len, &line)) continue;
        if (const int code = each(line); code != 0) return code;
    }
    return lines.error() ? ERR_OPEN_FAILED : 0;
}

namespace {

int CopyDomainNames(ORBOBDB* names, const DomainNames& domain) {
    UniqueFile f(std::fopen(RealPath(domain.path).c_str(), "re"));
    if (!f) {
        Logf(kLogErr, "%s:%d fopen(%s) failed. errno=%s", __FILE_NAME__, __LINE__, domain.path,
             std::strerror(errno));
        return ERR_OPEN_FAILED;
    }
    LineReader lines(f.get());
    const char* raw;
    size_t len;
    int added = 0;
    while (lines.Next(&raw, &len)) {
        std::string_view line;
        if (!AccountRecordLine(raw, len, &line)) continue;
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view name = line.substr(0, colon);
        std::string key;
        if (name.empty() || !UpperKey(name, &key, domain.key_limit)) continue;
        std::string value(name);
        value += domain.value_suffix;
        if (int code = StoreSetText(names, key, value); code != 0) return code;
        ++added;
    }
    if (added == 0)
        Logf(kLogErr, "%s:%d domain %s build nothing", __FILE_NAME__, __LINE__, domain.what);
    return ORBOBDbDomainExpireTimeSet(names) == 0 ? 0 : OBLIBLastErrorGet();
}

}  // namespace

void BuildDomainNames(ORBOBDB* names, const DomainNames& domain) {
    if (ORBOUserDomainIsEnabled() != 1) return;
    if (const int code = CopyDomainNames(names, domain); code != 0) {
        Logf(kLogErr, "%s:%d %s() failed! orboerr=0x%04X", __FILE_NAME__, __LINE__, domain.step,
             code);
        OBLIBProcExec(kEventTool, "sys", "err", "0x1180050A", nullptr);
    }
}

int StartAccountRewrite(FileRewrite* rw, const char* path, mode_t new_mode, const char* fail_word) {
    int code = rw->OpenSource();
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
    return err == ENOSPC ? ERR_DISK_FULL : ERR_WRITE_FAILED;
}

int UnstampStores(const std::vector<ORBOBDB*>& stores) {
    for (ORBOBDB* store : stores) {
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
    for (FileRewrite* rw : rewrites) {
        if (rw == nullptr) continue;
        if (const int code = SettleAccountRewrite(rw, settle_step); code != 0) return code;
    }
    if (const int code = UnstampStores(stores); code != 0) return code;
    return CommitFileSet(set, rewrites, failed);
}

int UnstampBeforeChange(const std::vector<ORBOBDB*>& stores) {
    if (stores.empty()) return 0;
    int stamp = 0;
    const int saved = OBLIBLastErrorGet();
    if (ORBOBDbConfSyncTimeGet(stores.front(), &stamp) == 0 && stamp == kNoSyncTime) return 0;
    OBLIBLastErrorSet(saved, __FILE_NAME__, __LINE__);  // a store without a stamp is no failure
    return UnstampStores(stores);
}

int StoreImage::Load(ORBOBDB* store) {
    DB* db = store->db;
    DBT k{};
    DBT v{};
    int rc;
    for (unsigned flag = R_FIRST; (rc = db->seq(db, &k, &v, flag)) == RET_SUCCESS; flag = R_NEXT) {
        const char* key = static_cast<const char*>(k.data);
        if (k.size == 0 || key[0] == '#') continue;
        size_t len = v.size;
        const char* value = static_cast<const char*>(v.data);
        if (len > 0 && value[len - 1] == '\0') --len;  // lines are stored with their NUL
        records_.push_back({bytes_.size(), k.size, bytes_.size() + k.size, len});
        bytes_.append(key, k.size).append(value, len);
    }
    if (rc != RET_SPECIAL) return BdbFailure(BdbOp::kSeq, errno, __FILE_NAME__, __LINE__);
    return 0;
}

size_t StoreImage::Find(std::string_view key) const {
    size_t lo = 0;
    size_t hi = records_.size();
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        if (this->key(mid) < key)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo < records_.size() && this->key(lo) == key ? lo : records_.size();
}

}  // namespace orbo::sdk
