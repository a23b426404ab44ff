// ORBOUserSetMulti: creates, updates or renames a batch of accounts, and carries the changes
// into groups, share lists, the AppleTalk guest setting, the network-backup credentials, the
// home folders and the FTP chroot list, and tells the download scheduler.
#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "backup/rsyncd.h"
#include "base/error.h"
#include "files/lock_table.h"
#include "oblib_file.h"
#include "oblib_unicode.h"
#include "orbo/platform.h"
#include "orbo_fetchvane.h"
#include "passwd/md5_crypt.h"
#include "records/bdb_store.h"
#include "users/internal/user_follow_up.h"
#include "users/user_db.h"

using namespace orbo::sdk;
using orbo::platform::kLogErr;
using orbo::platform::kLogNotice;
using orbo::platform::Logf;

namespace {

constexpr int kLocks = OBLIB_LOCK_PW | OBLIB_LOCK_GR | OBLIB_LOCK_SMB;
constexpr int kDefaultGid = 100;
constexpr const char kHomeRoot[] = "/var/services/homes";
constexpr const char kGuestName[] = "guest";
constexpr int kStoredNameSize = 512;
constexpr const char kFactorySettings[] = "/etc.defaults/orboinfo.conf";

struct Batch {
    ORBOUSERDB* db;
    OBLIBSzHash* rename;  // upper-cased old name -> new name
    std::vector<StoredAccount> stored;
    int account_code = 0;  // the code of the last account that failed
    // Every uid of the range is in use: a batch only adds accounts, so the later new accounts of
    // the batch fail at once instead of each searching the whole range again.
    bool uids_exhausted = false;
};

// A new account. 0, or the code of the failure (logged).
int SetNew(Batch* b, ORBOUSER* user) {
    std::string key;
    if (!UpperKey(user->szName, &key)) {
        Logf(kLogNotice, "%s:%d pUser->szName[%s] is BAD.", __FILE_NAME__, __LINE__, user->szName);
        return ERR_BAD_USER;
    }
    if (ORBOUserDBCheckExists(b->db, key.c_str(), static_cast<int>(key.size() - 1), nullptr, 0) ==
        1) {
        Logf(kLogErr, "%s:%d pUser->szName[%s] is EXIST.", __FILE_NAME__, __LINE__, user->szName);
        return ERR_USER_EXISTS;
    }
    ORBOUSER record = *user;
    if (record.gid == -1) record.gid = kDefaultGid;
    const bool assigned = record.uid == -1;
    if (assigned && b->uids_exhausted) {
        record.uid = -1;
        OBLIB_SET_ERROR(ERR_NO_FREE_UID);
    } else if (assigned) {
        record.uid = ORBOUserGetFreeUid(b->db);
    }
    if (assigned && record.uid < 0) {
        const int code = OBLIBLastErrorGet();
        if (code == ERR_NO_FREE_UID) b->uids_exhausted = true;
        Logf(kLogErr, "%s:%d ORBOUserGetFreeUid failed. OrboErr=[0x%04X]", __FILE_NAME__, __LINE__,
             code);
        return code;
    }
    int code = 0;
    if (ORBOUserDBSet(b->db, nullptr, 0, &record) != 0) {
        code = OBLIBLastErrorGet();
    } else if (assigned) {
        if (ORBOBDbDelete(b->db->pPWDUID, kCurrentUidKey, kCurrentUidKeyLen) != 0 &&
            OBLIBLastErrorGet() != ERR_KEY_NOT_FOUND) {
            code = ERR_DB_DELETE;
        } else if (BdbSetInt(b->db->pPWDUID, kCurrentUidKey, kCurrentUidKeyLen, record.uid) != 0) {
            code = ERR_DB_WRITE;
        }
    }
    if (code != 0) {
        Logf(kLogNotice, "%s:%d UserSetNew() failed. orboerr=0x%04X", __FILE_NAME__, __LINE__,
             code);
        return code;
    }
    b->stored.push_back({user, "", true, record.uid, record.gid});
    return 0;
}

// An update or rename of the account stored as `old_name`. 0, or the code (logged).
int SetUpdate(Batch* b, const char* old_name, ORBOUSER* user) {
    const std::string home = std::string(kHomeRoot) + "/" + user->szName;
    std::string key;
    if (!UpperKey(user->szName, &key)) {
        Logf(kLogNotice, "%s:%d pUser->szName[%s] is BAD.", __FILE_NAME__, __LINE__, user->szName);
        return ERR_BAD_USER;
    }
    const bool exists = ORBOUserDBCheckExists(b->db, key.c_str(), static_cast<int>(key.size() - 1),
                                              nullptr, 0) == 1;
    if (OBLIBUnicodeUTF8StrCaseCmp(old_name, user->szName) == 0) {
        if (!exists) {
            Logf(kLogErr, "%s:%d szOldName=[%s] is NOT EXIST.", __FILE_NAME__, __LINE__, old_name);
            return ERR_USER_NOT_FOUND;
        }
    } else if (exists) {
        Logf(kLogErr, "%s:%d pUser->szName[%s] is EXIST.", __FILE_NAME__, __LINE__, user->szName);
        return ERR_USER_EXISTS;
    }
    std::string old_key;
    if (!UpperKey(old_name, &old_key)) {
        Logf(kLogErr, "%s:%d OBLIBUnicodeUTF8StrUpper [%s] failed.", __FILE_NAME__, __LINE__,
             old_name);
        return ERR_BAD_USER;
    }
    if (SzOBLIBSzHashGetValue(b->rename, old_key.c_str()) != nullptr) {
        Logf(kLogNotice, "%s:%d Duplicated key:[%s]", __FILE_NAME__, __LINE__, old_key.c_str());
        return ERR_BAD_PARAMETERS;
    }
    char stored[kStoredNameSize];
    if (ORBOUserDBCheckExists(b->db, old_key.c_str(), static_cast<int>(old_key.size() - 1), stored,
                              sizeof stored) != 1) {
        Logf(kLogErr, "%s:%d szOldName=[%s] is NOT EXIST.", __FILE_NAME__, __LINE__, old_name);
        return ERR_USER_NOT_FOUND;
    }
    ORBOUSER record = *user;
    record.szHome = const_cast<char*>(home.c_str());
    if (record.gid == -1) record.gid = kDefaultGid;
    if (record.uid == -1) {
        ORBOUSER* old = nullptr;
        const int rc = ORBOUserDBGet(b->db, old_key.c_str(), &old);
        if (rc == 0) record.uid = old->uid;
        std::free(old);
        if (rc != 0) {
            const int code = OBLIBLastErrorGet();
            Logf(kLogErr, "%s:%d ORBOUserDBGet failed. OrboErr=[0x%04X]", __FILE_NAME__, __LINE__,
                 code);
            return code;
        }
    }
    if (ORBOUserDBSet(b->db, old_key.c_str(), static_cast<int>(old_key.size() - 1), &record) != 0) {
        const int code = OBLIBLastErrorGet();
        Logf(kLogNotice, "%s:%d UserSetUpdate() failed. orboerr=0x%04X", __FILE_NAME__, __LINE__,
             code);
        return code;
    }
    // Only a stored rename is carried into groups and share lists.
    if (OBLIBSzHashSetValue(&b->rename, old_key.c_str(), user->szName) < 0) {
        Logf(kLogErr, "%s:%d HashSetValue failed.", __FILE_NAME__, __LINE__);
    }
    b->stored.push_back({user, stored, false, record.uid, record.gid});
    return 0;
}

// Drops the map entries of accounts whose name did not change byte for byte.
void DropUnrenamed(Batch* b) {
    for (const StoredAccount& a : b->stored) {
        if (a.is_new || a.Renamed()) continue;
        std::string key;
        if (UpperKey(a.old_name, &key)) OBLIBSzHashRemove(b->rename, key.c_str());
    }
}

// Tells the download scheduler that accounts may have changed, when the appliance has the
// download service.
void SignalScheduler() {
    if (OBLIBFileKeyValueIs(kFactorySettings, "support_download", "yes") != 1) return;
    if (ORBOSchedulerSignal(SIGUSR1) != 0) {
        Logf(kLogErr, "%s (%d)Failed to signal scheduled.", __FILE_NAME__, __LINE__);
    }
}

// Steps after the dump: renames into groups and share lists, and each stored account's
// follow-ups. 0, or the code of a failure that fails the call.
int FollowUp(Batch* b) {
    if (b->rename->nItem > 0) {
        if (ORBOUserModifySmbConf(b->rename) != 0) {
            Logf(kLogErr, "%s:%d ORBOUserModifySmbConf failed. orboerr=0x%04X", __FILE_NAME__,
                 __LINE__, OBLIBLastErrorGet());
        }
        if (ORBOUserModifyGroup(b->rename) != 0) {
            Logf(kLogErr, "%s:%d ORBOUserModifyGroup failed. orboerr=0x%04X", __FILE_NAME__,
                 __LINE__, OBLIBLastErrorGet());
        }
    }
    for (const StoredAccount& a : b->stored) {
        if (std::string(a.user->szName) == kGuestName && SetGuestAfpd(a.user->szPasswd) != 0) {
            Logf(kLogErr, "%s:%d SDKISetGuestAfpd failed. orboerr=0x%04X", __FILE_NAME__, __LINE__,
                 OBLIBLastErrorGet());
        }
        SetNetBackupAuth(a);
    }
    UpdateHomeFolders(b->stored);
    return RenameInFtpChroot(b->stored) == 0 ? 0 : OBLIBLastErrorGet();
}

// Makes ahead, on every processor, the password hashes that storing the batch's accounts will
// make one by one (see Md5CryptAhead): each account's password with the salt its stored hash
// gives, or a fresh one. The lookups leave the last error as it was.
void HashAhead(ORBOUSERDB* db, const char* const* old_names, ORBOUSER* const* users, int count,
               Md5CryptAhead* ahead) {
    const int saved = OBLIBLastErrorGet();
    ahead->Reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        const ORBOUSER* user = users[i];
        if (user == nullptr || user->szName == nullptr) continue;
        const char* password = user->szPasswd != nullptr ? user->szPasswd : "";
        bool replacing = false;
        std::string stored_hash;
        std::string old_key;
        if (old_names[i] != nullptr && UpperKey(old_names[i], &old_key)) {
            ORBOUSER* old = nullptr;
            if (ORBOUserDBGet(db, old_key.c_str(), &old) == 0) {
                replacing = true;
                stored_hash = old->szPasswd != nullptr ? old->szPasswd : "";
            }
            std::free(old);
        }
        std::string source;
        if (NewHashSaltSource(replacing, stored_hash, password, &source)) {
            ahead->Add(password, Md5CryptSetting(source.c_str()));
        }
    }
    ahead->Make();
    OBLIBLastErrorSet(saved, __FILE_NAME__, __LINE__);
}

// The whole batch under the three locks. 0, or -1 with the code recorded.
int Run(const char* const* old_names, ORBOUSER* const* users, int count) {
    OBLIBSzHash* map = OBLIBSzHashAlloc(0);
    if (map == nullptr) return -1;
    Batch b{nullptr, map, {}};
    struct MapOwner {
        Batch* b;
        ~MapOwner() { OBLIBSzHashFree(b->rename); }
    } map_owner{&b};
    const int rc = WithLocks(kLocks, OBLIB_LOCK_EX, [&] {
        std::unique_ptr<ORBOUSERDB, decltype(&ORBOUserDBClose)> db(UserDbOpenAndCheck(),
                                                                   &ORBOUserDBClose);
        if (!db) return static_cast<int>(ERR_OPEN_FAILED);
        b.db = db.get();
        Md5CryptAhead ahead;
        HashAhead(b.db, old_names, users, count, &ahead);
        for (int i = 0; i < count; ++i) {
            ORBOUSER* user = users[i];
            int code;
            if (user == nullptr || user->szName == nullptr) {
                code = ERR_BAD_PARAMETERS;
            } else if (old_names[i] == nullptr) {
                code = SetNew(&b, user);
            } else {
                code = SetUpdate(&b, old_names[i], user);
            }
            if (code != 0) b.account_code = code;
        }
        DropUnrenamed(&b);
        SignalScheduler();
        if (b.stored.empty()) return b.account_code;  // every account failed
        if (ORBOUserDBDump(b.db) != 0) {
            const int code = OBLIBLastErrorGet();
            Logf(kLogErr, "%s:%d ORBOUserDBDump failed. orboerr=0x%04X", __FILE_NAME__, __LINE__,
                 code);
            return code;
        }
        db.reset();
        b.db = nullptr;
        return FollowUp(&b);
    });
    if (rc != 0) return -1;
    // A batch that stored some accounts still tells why the others were skipped (the later
    // steps' lookups record codes of their own).
    if (b.account_code != 0) OBLIB_SET_ERROR(b.account_code);
    return 0;
}

}  // namespace

extern "C" int ORBOUserSetMulti(const char* const* apszOldName, ORBOUSER* const* apUser,
                                int count) {
    return Guarded(-1, [&] {
        if (apszOldName == nullptr || apUser == nullptr || count < 0) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        if (count == 0) return 0;
        RestartLeftStoppedRsyncd();  // an earlier change killed while the daemon was down
        return Run(apszOldName, apUser, count);
    });
}
