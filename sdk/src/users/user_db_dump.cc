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

#include "base/error.h"
#include "base/path.h"
#include "files/file_rewrite.h"
#include "orbo/platform.h"
#include "records/bdb_store.h"
#include "users/user_db.h"

using namespace orbo::sdk;
using orbo::platform::kLogErr;
using orbo::platform::kLogWarning;
using orbo::platform::Logf;

namespace {

// The four files in the order their new versions are put in place (the order of the set).
enum Target { kSmb, kShadow, kPasswd, kOrboUser, kTargets };
// The mode each gets when the dump has to create it.
constexpr mode_t kNewModes[kTargets] = {0600, 0600, 0644, 0644};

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
    // The name store also holds a domain member's domain names, which are never dumped.
    for (int t = 0; t < kTargets && code == 0; ++t) code = images[t].Load(stores[t], t == kPasswd);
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
            const char* path = kUserFileSet.files[t];
            rw[t] = std::make_unique<FileRewrite>(RealPath(path));
            code = StartAccountRewrite(rw[t].get(), path, kNewModes[t], "fail");
        }
        if (code == 0) code = WriteRecords(pDb, rw);
        if (code == 0) {
            std::vector<ORBOBDB*> stores;
            for (const UserStore& s : kUserStores) stores.push_back(pDb->*s.field);
            FileRewrite* const set[kTargets] = {rw[kSmb].get(), rw[kShadow].get(),
                                                rw[kPasswd].get(), rw[kOrboUser].get()};
            const char* failed = nullptr;
            code = CommitAccountDump(kUserFileSet, set, stores, "fsync()", &failed);
            if (code == ERR_DISK_FULL) {
                OBLIB_SET_ERROR(ERR_DISK_FULL);
                code = ERR_WRITE_FAILED;
            } else if (code == ERR_RENAME_FAILED && failed != nullptr) {
                Logf(kLogWarning, "%s:%d rename %s file failed!", __FILE_NAME__, __LINE__, failed);
            }
        }
        if (code != 0) {
            OBLIB_SET_ERROR(code);
            return -1;  // temporary files no record names are removed with their rewrites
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
