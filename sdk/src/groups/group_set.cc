// ORBOGroupSet: creates, updates or renames a group, and carries a rename into the shares.
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/error.h"
#include "groups/group_db.h"
#include "oblib_file.h"
#include "oblib_unicode.h"
#include "orbo/platform.h"
#include "orbo_share.h"
#include "records/bdb_store.h"
#include "users/user_db.h"

using namespace orbo::sdk;
using orbo::platform::kLogErr;
using orbo::platform::Logf;

namespace {

constexpr int kLocks = OBLIB_LOCK_PW | OBLIB_LOCK_GR | OBLIB_LOCK_SMB;

// The change inside the cache and its dump; *stored_old is the old group's stored name.
int Change(ORBOGROUPDB* db, const char* old_name, const ORBOGROUP* in, std::string* stored_old) {
    ORBOGROUP* group = nullptr;
    int gid = in->gid;
    bool assigned = false;
    if (gid == -1) {
        gid = ORBOGroupGetFreeGid(db);
        if (gid < 0) return ERR_BAD_PARAMETERS;
        assigned = true;
    }
    if (ORBOGroupAlloc2(&group, in->szName, gid, in->members) != 0) return OBLIBLastErrorGet();
    std::unique_ptr<ORBOGROUP, decltype(&std::free)> owner(group, &std::free);
    std::string key;
    if (!UpperKey(in->szName, &key, kGroupKeyLimit) || key.size() <= 1) return ERR_BAD_PARAMETERS;
    const int key_len = static_cast<int>(key.size() - 1);
    const bool exists = ORBOGroupDBCheckExists(db, key.data(), key_len, nullptr, 0) == 1;
    int rc;
    if (old_name == nullptr) {
        if (exists) return ERR_GROUP_EXISTS;
        rc = ORBOGroupDBSet(db, nullptr, 0, group);
    } else {
        const bool same = OBLIBUnicodeUTF8StrCaseCmp(old_name, in->szName) == 0;
        if (!same && exists) return ERR_GROUP_EXISTS;
        if (same && !exists) return ERR_GROUP_NOT_FOUND;
        std::string old_key;
        char stored[kGroupKeyLimit * 4];
        if (!UpperKey(old_name, &old_key, kGroupKeyLimit) ||
            ORBOGroupDBCheckExists(db, old_key.data(), static_cast<int>(old_key.size() - 1), stored,
                                   sizeof stored) != 1) {
            return ERR_GROUP_NOT_FOUND;
        }
        *stored_old = stored;
        rc = ORBOGroupDBSet(db, old_key.data(), static_cast<int>(old_key.size() - 1), group);
    }
    if (rc != 0) {
        const int code = OBLIBLastErrorGet();
        Logf(kLogErr, "%s:%d ORBOGroupDBSet failed. orboerr=0x%04X", __FILE_NAME__, __LINE__, code);
        return code;
    }
    if (assigned) {
        if (ORBOBDbDelete(db->pGRPGID, kCurrentGidKey, kCurrentGidKeyLen) != 0 &&
            OBLIBLastErrorGet() != ERR_KEY_NOT_FOUND) {
            return ERR_DB_DELETE;
        }
        if (BdbSetInt(db->pGRPGID, kCurrentGidKey, kCurrentGidKeyLen, gid) != 0) {
            return ERR_DB_WRITE;
        }
    }
    if (ORBOGroupDBDump(db) != 0) {
        const int code = OBLIBLastErrorGet();
        Logf(kLogErr, "%s:%d ORBOGroupDBDump failed. orboerr=0x%04X", __FILE_NAME__, __LINE__,
             code);
        return code;
    }
    return 0;
}

// Before a rename changes the group store: a share cache older than smb.conf (edited by hand,
// say) is rebuilt now, while the old group still exists. Rebuilt after the change, it would
// drop the old name from every list as no group, and the rename would find nothing to carry.
// A failure here is the rename's share step's to report.
void BringSharesUpToDate() {
    ORBOBDB* shares = ShareDbOpenAndCheck();
    if (shares == nullptr) {
        Logf(kLogErr, "%s:%d ShareDbOpenAndCheck failed. orboerr=0x%04X", __FILE_NAME__, __LINE__,
             OBLIBLastErrorGet());
        return;
    }
    ORBOBDbClose(shares);
}

}  // namespace

extern "C" int ORBOGroupSet(const char* szOldName, const ORBOGROUP* pGroup) {
    return Guarded(-1, [&] {
        if (pGroup == nullptr || pGroup->szName == nullptr) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        if (OBLIBFileLock(kLocks | OBLIB_LOCK_EX | OBLIB_LOCK_NB, 5) != 0) {
            OBLIB_SET_ERROR(ERR_LOCK_FAILED);
            return -1;
        }
        std::string stored_old;
        int code = 0;
        if (szOldName != nullptr) BringSharesUpToDate();
        ORBOGROUPDB* db = GroupDbOpenAndCheck();
        if (db == nullptr) {
            code = ERR_OPEN_FAILED;
        } else {
            code = Change(db, szOldName, pGroup, &stored_old);
        }
        ORBOGroupDBClose(db);
        if (code == 0 && szOldName != nullptr && stored_old != pGroup->szName &&
            RenameGroupInShares(stored_old.c_str(), pGroup->szName) != 0) {
            code = OBLIBLastErrorGet();
            Logf(kLogErr, "%s:%d Rename group in smb.conf failed.", __FILE_NAME__, __LINE__);
        }
        if (OBLIBFileUnlock(kLocks) != 0 && code == 0) code = ERR_UNLOCK_FAILED;
        if (code != 0) {
            OBLIB_SET_ERROR(code);
            return -1;
        }
        return 0;
    });
}
