// ORBOUserDBDump: writes the four account files from the user cache, in uid order.
#include <db_185.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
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

// Every record of a name-keyed store (markers left out): the values are kept in *held, the
// map points into it by key (with its NUL).
int LoadStore(ORBOBDB* store, std::string* held,
              std::unordered_map<std::string, std::string_view>* out) {
    std::vector<std::pair<std::string, std::pair<size_t, size_t>>> spans;
    DB* db = store->db;
    DBT k{};
    DBT v{};
    int rc;
    for (unsigned flag = R_FIRST; (rc = db->seq(db, &k, &v, flag)) == RET_SUCCESS; flag = R_NEXT) {
        const char* key = static_cast<const char*>(k.data);
        if (k.size == 0 || key[0] == '#') continue;
        size_t len = v.size;
        const char* value = static_cast<const char*>(v.data);
        if (len > 0 && value[len - 1] == '\0') --len;
        spans.push_back({std::string(key, k.size), {held->size(), len}});
        held->append(value, len);
    }
    if (rc != RET_SPECIAL) return BdbFailure(BdbOp::kSeq, errno, __FILE_NAME__, __LINE__);
    out->reserve(spans.size());
    for (auto& [key, span] : spans) {
        out->emplace(std::move(key), std::string_view(held->data() + span.first, span.second));
    }
    return 0;
}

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
    int code = rw[kOrboUser]->Write(header);
    if (code == 0) {
        code = rw[kOrboUser]->Write(
            "# record user misc, format \"user_name:user_privilege:user_mail\"\n");
    }

    // The stores are read in key order, one pass each (every page once), and each file is
    // rendered in memory in uid order and written at once.
    std::unordered_map<std::string, std::string_view> lines[kTargets];
    std::string held[kTargets];
    ORBOBDB* const stores[kTargets] = {db->pPWDSMB, db->pPWDShadow, db->pPWDName, db->pPWDOrboser};
    for (int t = 0; t < kTargets && code == 0; ++t)
        code = LoadStore(stores[t], &held[t], &lines[t]);
    std::string text[kTargets];
    for (int t = 0; t < kTargets; ++t) text[t].reserve(held[t].size());
    char* key = nullptr;
    int key_cap = 0;
    char* name = nullptr;
    int name_cap = 0;
    std::unordered_set<std::string> written;
    auto add = [&](Target t, const std::string& upper, const char* what) {
        const auto it = lines[t].find(upper);
        if (it != lines[t].end()) {
            text[t].append(it->second).push_back('\n');
        } else if (what != nullptr) {
            Logf(kLogErr, "%s:%d ORBOBDbGet(pUserDb->%s) [%s] failed. orboerr=0x%04X",
                 __FILE_NAME__, __LINE__, what, upper.c_str(), ERR_KEY_NOT_FOUND);
        }
    };
    ORBOBDbCursorSetType(db->pPWDUID, ORBO_BDB_CURSOR_FIRST);
    while (code == 0 && ORBOBDbCursorGet(db->pPWDUID, 1, &key, &key_cap, &name, &name_cap) == 0) {
        std::string upper(name, static_cast<size_t>(name_cap));
        if (upper.find('\\') != std::string::npos) continue;
        if (upper.empty() || upper.back() != '\0') upper.push_back('\0');
        // Accounts that share a uid follow one another; a name is written once.
        if (!written.insert(upper).second) continue;
        add(kPasswd, upper, "pPWDName");
        add(kShadow, upper, "pPWDShadow");
        add(kOrboUser, upper, nullptr);
        add(kSmb, upper, nullptr);
    }
    std::free(key);
    std::free(name);
    if (code == 0 && OBLIBLastErrorGet() != ERR_END_OF_RECORDS) code = ERR_ENUM_FAILED;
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
