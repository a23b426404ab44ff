// Internal: the user database's files and stores, and the pieces its operations share.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/account_cache.h"
#include "accounts/cache_files.h"
#include "orbo_user.h"

namespace orbo::sdk {

inline constexpr const char kPasswdFile[] = "/etc/passwd";
inline constexpr const char kShadowFile[] = "/etc/shadow";
inline constexpr const char kOrboUserFile[] = "/etc/orbouser.conf";
inline constexpr const char kSmbPasswdFile[] = "/usr/orbo/etc/private/smbpasswd";
// The record of a dump that is replacing the four account files (see internal/file_set.h).
inline constexpr const char kUserFilesRecord[] = ORBO_USER_FILES_RECORD;
inline constexpr const char kDomainUserFile[] = "/usr/orbo/etc/private/domain_user";
inline constexpr const char kSmbConfFile[] = "/usr/orbo/etc/smb.conf";
inline constexpr const char kUidIndexTag[] = "_@UID__INDEX@_";
inline constexpr const char kCurrentUidKey[] = "#CURRENT_UID";  // 12 bytes, no NUL
inline constexpr int kCurrentUidKeyLen = 12;
inline constexpr const char kEventTool[] = "/usr/orbo/bin/orbologset1";

// The stores that hold password hashes are readable by their owner alone.
using UserStore = CacheStore<ORBOUSERDB>;
// In the order name, misc, shadow, smb, uid.
extern const UserStore kUserStores[5];
// The user cache as the common open, check and rebuild steps see it.
extern const AccountCache<ORBOUSERDB> kUserCache;

// A text file and the store that mirrors it, in the order passwd, orbouser.conf, shadow, smb.
struct UserTextFile {
    const char* path;
    ORBOBDB* ORBOUSERDB::*store;
    mode_t new_mode;  // the mode of the file when the dump has to create it
};
extern const UserTextFile kUserTextFiles[4];

// The four account files as one set, in the order a dump puts them in place: smbpasswd,
// shadow, passwd, orbouser.conf.
extern const FileSet kUserFileSet;

// The record key of a name: its UTF-8 upper case and a NUL. False when it cannot be made (not
// UTF-8, or longer than the key buffer of `limit` bytes).
bool UpperKey(std::string_view name, std::string* key, int limit = 492);

// The "%06d" key of a uid, with its NUL (7 bytes for ids up to six digits).
std::string UidKey(int uid);

// Splits a record line at ":" into fields (views into `line`).
std::vector<std::string_view> SplitFields(std::string_view line);

// Reads one record as text (without its NUL). 0, or the library code (0x2000 missing); records
// no error (the caller records what the failure means to it).
int StoreGetText(ORBOBDB* db, const std::string& key, std::string* value);
// Reads one record as text (without its NUL) as a view into the store's own buffer, valid
// until the next call on that store; records no error. 0, ERR_KEY_NOT_FOUND, or the code.
int StorePeekText(ORBOBDB* db, const std::string& key, std::string_view* value);
// Reads the passwd record of the account with upper-case name `szUpper` into *line and splits it
// into its seven fields (views into *line). 0, or -1 with the code recorded: 0x1D00 no such
// account, 0x4000 a record without seven fields, or the store's code.
[[nodiscard]] int ReadPasswdRecord(ORBOUSERDB* pDb, const char* szUpper, std::string* line,
                                   std::vector<std::string_view>* fields);
// Stores text with its NUL under a key (a key string already holding its NUL).
int StoreSetText(ORBOBDB* db, const std::string& key, std::string_view value);

// Stamps every store with the modification time of its text file. 0 or the code.
int UserDbSyncTimes(ORBOUSERDB* db);

// The salt source of the hash that storing `password` makes (see SzSDKIWrapMD5Encrypt), for an
// account that replaces one stored with `stored_hash` (`replacing`) or a new one. False when
// the password is the stored hash itself, which is kept.
bool NewHashSaltSource(bool replacing, const std::string& stored_hash, const char* password,
                       std::string* source);

// Whether the enumerations show a local account of this uid: not uid 0, not below 1024, and not
// the guest uid without guest support.
bool LocalUidListed(int uid);

// Runs `body` on the live user database, opened and checked under the password lock taken with
// the flock operation `op` (5 seconds). `body` returns 0 or the code of its failure. 0, or -1
// with the code recorded (0x0400 lock, 0x0900 open, 0x0500 unlock, or the body's).
int WithUserDb(int op, const std::function<int(ORBOUSERDB*)>& body);

// The record key of an account name given by a caller; false with the failure logged and
// 0x0D00 recorded when it cannot be made.
bool UpperNameKey(const char* name, std::string* key);

// Whether a uid may not be deleted (compared unsigned, as the file holds it).
bool UidProtected(int uid);

// The stored name of a group by its upper-cased name (without NUL): 0, ERR_KEY_NOT_FOUND, or
// the record store's code.
int GroupStoredName(struct ORBOGROUPDB* groups, const std::string& upper, std::string* name);

// The domain accounts named in any share's user lists (plain entries with a backslash and the
// members of "@" groups listed there; every domain account for a group "<domain>\domain users"),
// each once, read under the SMB lock held shared. 0 or the code.
int ShareListDomainUsers(std::vector<std::string>* names);

}  // namespace orbo::sdk
