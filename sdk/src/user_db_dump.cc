// ORBOUserDBDump: writes the four account files from the user cache, in uid order.
#include <db_185.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "internal/bdb_store.h"
#include "internal/error.h"
#include "internal/file_rewrite.h"
#include "internal/path.h"
#include "internal/user_db.h"
#include "orbo/platform.h"

using namespace orbo::sdk;
using orbo::platform::kLogErr;
using orbo::platform::kLogWarning;
using orbo::platform::Logf;

namespace {

// A sync time no text file has.
constexpr time_t kNoSyncTime = -1;

// The four files in the order their new versions are put in place.
enum Target { kSmb, kShadow, kPasswd, kOrboUser, kTargets };
struct TargetFile {
    const char* path;
    mode_t new_mode;
};
constexpr TargetFile kTargetFiles[kTargets] = {
    {kSmbPasswdFile, 0600}, {kShadowFile, 0600}, {kPasswdFile, 0644}, {kOrboUserFile, 0644}};

int Start(FileRewrite* rw, const TargetFile& t) {
    int code = rw->OpenSource();
    if (code == ERR_OPEN_FAILED && rw->source_errno() == ENOENT) {
        code = rw->CreateTempForNewFile(t.new_mode);
    } else if (code == 0) {
        // The temporary file is made readable by its owner alone; it gets the old file's
        // owner, group and mode just before it replaces it.
        code = rw->CreateTemp();
    }
    if (code != 0) Logf(kLogErr, "%s:%d fail to open file[%s]", __FILE_NAME__, __LINE__, t.path);
    return code;
}

// Flushes and syncs a temporary file, so that every file is on disk before any is renamed.
int Settle(FileRewrite* rw) {
    if (rw->Sync() == 0) return 0;
    const int err = errno;
    Logf(kLogErr, "%s:%d fsync() failed!! errno=%d/%m", __FILE_NAME__, __LINE__, err);
    if (err == ENOSPC) OBLIB_SET_ERROR(ERR_DISK_FULL);
    return ERR_WRITE_FAILED;
}

// Before the first file is replaced, every store is marked as matching no file, on disk: a
// dump that dies between its renames and the new stamps leaves caches that the next check
// rebuilds, even when a replaced file keeps the second of the one it replaces.
int Unstamp(ORBOUSERDB* db) {
    for (const UserStore& s : kUserStores) {
        ORBOBDB* store = db->*s.field;
        if (ORBOBDbConfSyncTimeSet(store, kNoSyncTime) != 0) return OBLIBLastErrorGet();
        if (store->db->sync(store->db, 0) != RET_SUCCESS) {
            return BdbFailure(BdbOp::kPut, errno, __FILE_NAME__, __LINE__);
        }
    }
    return 0;
}

// Every record of a store (markers left out), in key order, its bytes held in one buffer.
class StoreImage {
  public:
    int Load(ORBOBDB* store) {
        DB* db = store->db;
        DBT k{};
        DBT v{};
        int rc;
        for (unsigned flag = R_FIRST; (rc = db->seq(db, &k, &v, flag)) == RET_SUCCESS;
             flag = R_NEXT) {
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
    size_t size() const { return records_.size(); }
    std::string_view key(size_t i) const {
        return {bytes_.data() + records_[i].key, records_[i].key_len};
    }
    std::string_view value(size_t i) const {
        return {bytes_.data() + records_[i].value, records_[i].value_len};
    }
    // The index of a key, or size() (the records are in the B-tree's byte order).
    size_t Find(std::string_view key) const {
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
    size_t bytes() const { return bytes_.size(); }

  private:
    struct Record {
        size_t key, key_len, value, value_len;
    };
    std::string bytes_;
    std::vector<Record> records_;
};

int WriteRecords(ORBOUSERDB* db, std::unique_ptr<FileRewrite> (&rw)[kTargets]) {
    int32_t next_uid = 0;
    {
        char* buf = nullptr;
        int cap = 0;
        if (ORBOBDbGet(db->pPWDUID, kCurrentUidKey, kCurrentUidKeyLen, &buf, &cap) == 0 &&
            cap == sizeof next_uid) {
            std::memcpy(&next_uid, buf, sizeof next_uid);
        } else {
            Logf(kLogErr, "%s:%d ORBOBDbGet() failed, orboerr=0x%04X", __FILE_NAME__, __LINE__,
                 OBLIBLastErrorGet());
        }
        std::free(buf);
    }
    char header[128];
    std::snprintf(header, sizeof header, "#$%s$%d$\n", kUidIndexTag, next_uid);
    std::string text[kTargets];
    text[kOrboUser] = header;
    text[kOrboUser] += "# record user misc, format \"user_name:user_privilege:user_mail\"\n";

    // The stores are read in key order, one pass each (every page once); each file is rendered
    // in memory in uid order and written at once.
    StoreImage images[kTargets];
    ORBOBDB* const stores[kTargets] = {db->pPWDSMB, db->pPWDShadow, db->pPWDName, db->pPWDOrboser};
    int code = 0;
    for (int t = 0; t < kTargets && code == 0; ++t) code = images[t].Load(stores[t]);
    for (int t = 0; t < kTargets; ++t) text[t].reserve(text[t].size() + images[t].bytes());
    std::vector<bool> written(images[kPasswd].size());
    std::unordered_set<std::string> written_other;  // names without a passwd record
    auto add = [&](Target t, std::string_view upper, const char* what) {
        const size_t i = images[t].Find(upper);
        if (i < images[t].size()) {
            text[t].append(images[t].value(i)).push_back('\n');
        } else if (what != nullptr) {
            Logf(kLogErr, "%s:%d ORBOBDbGet(pUserDb->%s) [%s] failed. orboerr=0x%04X",
                 __FILE_NAME__, __LINE__, what, std::string(upper).c_str(), ERR_KEY_NOT_FOUND);
        }
    };
    DB* uids = db->pPWDUID->db;
    DBT k{};
    DBT v{};
    int rc = RET_SPECIAL;
    std::string upper;
    for (unsigned flag = R_FIRST; code == 0 && (rc = uids->seq(uids, &k, &v, flag)) == RET_SUCCESS;
         flag = R_NEXT) {
        if (k.size == 0 || static_cast<const char*>(k.data)[0] == '#') continue;
        upper.assign(static_cast<const char*>(v.data), v.size);
        if (upper.find('\\') != std::string::npos) continue;
        if (upper.empty() || upper.back() != '\0') upper.push_back('\0');
        // Accounts that share a uid follow one another; a name is written once.
        const size_t at = images[kPasswd].Find(upper);
        if (at < written.size() ? written[at] : !written_other.insert(upper).second) continue;
        if (at < written.size()) written[at] = true;
        add(kPasswd, upper, "pPWDName");
        add(kShadow, upper, "pPWDShadow");
        add(kOrboUser, upper, nullptr);
        add(kSmb, upper, nullptr);
    }
    if (code == 0 && rc != RET_SPECIAL) {
        code = BdbFailure(BdbOp::kSeq, errno, __FILE_NAME__, __LINE__);
    }
    for (int t = 0; t < kTargets && code == 0; ++t) code = rw[t]->Write(text[t]);
    return code;
}

}  // namespace

extern "C" int ORBOUserDBDump(ORBOUSERDB* pDb) {
    return Guarded(-1, [&] {
        if (pDb == nullptr) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        std::unique_ptr<FileRewrite> rw[kTargets];
        int code = 0;
        for (int t = 0; t < kTargets && code == 0; ++t) {
            rw[t] = std::make_unique<FileRewrite>(RealPath(kTargetFiles[t].path));
            code = Start(rw[t].get(), kTargetFiles[t]);
        }
        if (code == 0) code = WriteRecords(pDb, rw);
        for (int t = 0; t < kTargets && code == 0; ++t) code = Settle(rw[t].get());
        if (code == 0) code = Unstamp(pDb);
        for (int t = 0; t < kTargets && code == 0; ++t) {
            if ((code = rw[t]->Commit()) != 0) {
                Logf(kLogWarning, "%s:%d rename %s file failed!", __FILE_NAME__, __LINE__,
                     kTargetFiles[t].path);
            }
        }
        if (code != 0) {
            OBLIB_SET_ERROR(code);
            return -1;  // the temporary files left are removed with their rewrites
        }
        if ((code = UserDbSyncTimes(pDb)) != 0) {
            Logf(kLogErr, "%s:%d UserDbConfSyncTimeSet() failed! orboerr=0x%04X", __FILE_NAME__,
                 __LINE__, code);
            OBLIB_SET_ERROR(code);
            return -1;
        }
        return 0;
    });
}
