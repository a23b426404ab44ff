// ORBOGroupDBDump: writes "/etc/group" and "/etc/group_desc" from the group cache, in gid order.
#include <db_185.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>

#include "internal/bdb_store.h"
#include "internal/error.h"
#include "internal/file_rewrite.h"
#include "internal/group_db.h"
#include "internal/path.h"
#include "orbo/platform.h"

using namespace orbo::sdk;
using orbo::platform::kLogErr;
using orbo::platform::Logf;

namespace {

constexpr time_t kNoSyncTime = -1;

// A missing file (ENOENT) gets a new temporary with mode 0644, and an existing one a temporary
// beside it. Every other open failure, and any failure to create the temporary, is logged and
// returned as ERR_OPEN_FAILED.
int Start(FileRewrite* rw, const char* path) {
    int code = rw->OpenSource();
    if (code == ERR_OPEN_FAILED && rw->source_errno() == ENOENT) {
        code = rw->CreateTempForNewFile(0644);
    } else if (code == 0) {
        code = rw->CreateTemp();
    }
    if (code != 0) Logf(kLogErr, "%s:%d Fail to open file[%s]", __FILE_NAME__, __LINE__, path);
    return code != 0 ? ERR_OPEN_FAILED : 0;
}

// Every record of a store (markers left out) by key, values without their NUL.
int Load(ORBOBDB* store, std::unordered_map<std::string, std::string>* out) {
    DB* db = store->db;
    DBT k{};
    DBT v{};
    int rc;
    // R_FIRST and then R_NEXT walk the whole store; RET_SPECIAL means the end was reached, and any
    // other result is reported as a seq failure.
    for (unsigned flag = R_FIRST; (rc = db->seq(db, &k, &v, flag)) == RET_SUCCESS;
         flag = R_NEXT) {
        const char* key = static_cast<const char*>(k.data);
        if (k.size == 0 || key[0] == '#') continue;
        size_t len = v.size;
        const char* value = static_cast<const char*>(v.data);
        // Exactly one trailing NUL is stripped: "x:1\0" (size 4) is kept as "x:1".
        if (len > 0 && value[len - 1] == '\0') --len;
        out->emplace(std::string(key, k.size), std::string(value, len));
    }
    return rc == RET_SPECIAL ? 0 : BdbFailure(BdbOp::kSeq, errno, __FILE_NAME__, __LINE__);
}

int Render(ORBOGROUPDB* db, std::string* group, std::string* desc) {
    std::unordered_map<std::string, std::string> names;
    std::unordered_map<std::string, std::string> descs;
    if (int code = Load(db->pGRPName, &names); code != 0) return code;
    if (int code = Load(db->pGRPDesc, &descs); code != 0) return code;
    int next_gid = 0;
    // A failed read of the next gid is only logged; the header is then written with 0.
    if (const int got = BdbGetInt(db->pGRPGID, kCurrentGidKey, kCurrentGidKeyLen, &next_gid);
        got != 0) {
        Logf(kLogErr, "%s:%d ORBOBDbGet() failed, orboerr=0x%04X", __FILE_NAME__, __LINE__, got);
    }
    char header[128];
    std::snprintf(header, sizeof header, "#$%s$%d$\n", kGidIndexTag, next_gid);
    *group = header;
    DB* ids = db->pGRPGID->db;
    DBT k{};
    DBT v{};
    int rc;
    std::string upper;
    std::unordered_map<std::string, bool> written;
    for (unsigned flag = R_FIRST; (rc = ids->seq(ids, &k, &v, flag)) == RET_SUCCESS;
         flag = R_NEXT) {
        if (k.size == 0 || static_cast<const char*>(k.data)[0] == '#') continue;
        // Each gid record's value is the group's upper-case key; values holding a backslash are
        // skipped, and a NUL is appended so the value matches the name store's keys.
        upper.assign(static_cast<const char*>(v.data), v.size);
        if (upper.find('\\') != std::string::npos) continue;
        if (upper.empty() || upper.back() != '\0') upper.push_back('\0');
        if (written[upper]) continue;  // groups sharing a gid are written once each
        written[upper] = true;
        const auto line = names.find(upper);
        // A gid naming no group aborts the whole dump; both texts are still only in memory, so no
        // file has been touched.
        if (line == names.end()) {
            Logf(kLogErr, "%s:%d SzOBLIBSzHashGetValue(%s) failed", __FILE_NAME__, __LINE__,
                 upper.c_str());
            return ERR_KEY_NOT_FOUND;
        }
        group->append(line->second).push_back('\n');
        const auto d = descs.find(upper);
        // Descriptions are optional: the description file holds lines only for groups that have
        // one, in the same gid order.
        if (d != descs.end()) desc->append(d->second).push_back('\n');
    }
    return rc == RET_SPECIAL ? 0 : BdbFailure(BdbOp::kSeq, errno, __FILE_NAME__, __LINE__);
}

int Settle(FileRewrite* rw) {
    if (rw->Sync() == 0) return 0;
    // errno is saved at once so that Logf cannot change it before it is classified: ENOSPC becomes
    // ERR_DISK_FULL, and anything else ERR_WRITE_FAILED.
    const int err = errno;
    Logf(kLogErr, "%s:%d fflush() failed!! errno=%d/%m", __FILE_NAME__, __LINE__, err);
    if (err == ENOSPC) return ERR_DISK_FULL;
    return ERR_WRITE_FAILED;
}

// Before the first file is replaced, the stores are marked as matching no file, on disk, so a
// dump that dies between its renames and the new stamps leaves caches the next check rebuilds.
int Unstamp(ORBOGROUPDB* db) {
    // Each store is stamped and synced to disk in turn; the first failure stops the loop with its
    // code.
    for (const GroupStore& s : kGroupStores) {
        ORBOBDB* store = db->*s.field;
        if (ORBOBDbConfSyncTimeSet(store, kNoSyncTime) != 0) return OBLIBLastErrorGet();
        if (store->db->sync(store->db, 0) != RET_SUCCESS) {
            return BdbFailure(BdbOp::kPut, errno, __FILE_NAME__, __LINE__);
        }
    }
    return 0;
}

}  // namespace

extern "C" int ORBOGroupDBDump(ORBOGROUPDB* pDb) {
    return Guarded(-1, [&] {
        if (pDb == nullptr) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        // Order: both temporaries are opened, both texts rendered in memory, then written and
        // synced, the stores unstamped, and group committed before desc. If desc's rename then
        // fails, group is already replaced but the stores stay unstamped, so the next check
        // rebuilds.
        FileRewrite group(RealPath(kGroupFile));
        FileRewrite desc(RealPath(kGroupDescFile));
        std::string group_text;
        std::string desc_text;
        int code = Start(&group, kGroupFile);
        if (code == 0) code = Start(&desc, kGroupDescFile);
        if (code == 0) code = Render(pDb, &group_text, &desc_text);
        if (code == 0) code = group.Write(group_text);
        if (code == 0) code = desc.Write(desc_text);
        if (code == 0) code = Settle(&group);
        if (code == 0) code = Settle(&desc);
        if (code == 0) code = Unstamp(pDb);
        if (code == 0 && (code = group.Commit()) == 0) code = desc.Commit();
        if (code != 0) {
            // Only rename failures are logged here with errno; the other steps log their own
            // failures or none.
            if (code == ERR_RENAME_FAILED) {
                Logf(kLogErr, "%s:%d GROUPIRenameTempFiles() failed!! errno=%d/%m", __FILE_NAME__,
                     __LINE__, errno);
            }
            OBLIB_SET_ERROR(code);
            return -1;  // the temporary files left are removed with their rewrites
        }
        // The stores are stamped as matching the files only after both renames have succeeded.
        if ((code = GroupDbSyncTimes(pDb)) != 0) {
            Logf(kLogErr, "%s:%d GroupDbConfSyncTimeSet() failed! orboerr=0x%04X", __FILE_NAME__,
                 __LINE__, code);
            OBLIB_SET_ERROR(code);
            return -1;
        }
        return 0;
    });
}
