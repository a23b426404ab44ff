// Internal: shared pieces of the user database.
#include "users/user_db.h"

#include <db_185.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "base/error.h"
#include "base/path.h"
#include "files/lock_table.h"
#include "oblib_error.h"
#include "oblib_file.h"
#include "oblib_unicode.h"
#include "orbo/platform.h"
#include "orbo_board.h"
#include "orbo_group.h"
#include "records/bdb_store.h"
#include "text/unicode_text.h"

using orbo::platform::kLogErr;
using orbo::platform::Logf;

namespace orbo::sdk {

// Each entry gives a file suffix, the ORBOUSERDB member that holds the store, a flag set only for
// the uid store, and a mode; the shadow and smb stores get 0600.
const UserStore kUserStores[5] = {
    {".name.0844", &ORBOUSERDB::pPWDName, false, 0644},
    {".misc.0844", &ORBOUSERDB::pPWDOrboser, false, 0644},
    {".shadow.0844", &ORBOUSERDB::pPWDShadow, false, 0600},
    {".smb.0844", &ORBOUSERDB::pPWDSMB, false, 0600},
    {".uid.0844", &ORBOUSERDB::pPWDUID, true, 0644},
};

const UserTextFile kUserTextFiles[4] = {
    {kPasswdFile, &ORBOUSERDB::pPWDName, 0644},
    {kOrboUserFile, &ORBOUSERDB::pPWDOrboser, 0644},
    {kShadowFile, &ORBOUSERDB::pPWDShadow, 0600},
    {kSmbPasswdFile, &ORBOUSERDB::pPWDSMB, 0600},
};

namespace {
constexpr const char* kUserSetFiles[] = {kSmbPasswdFile, kShadowFile, kPasswdFile, kOrboUserFile};
}  // namespace

const FileSet kUserFileSet = {kUserFilesRecord, kUserSetFiles};

const AccountCache<ORBOUSERDB> kUserCache = {
    kUserStores,          ORBO_USER_DB_BASE, ORBO_USER_DB_STAGING_BASE,
    ".db.user",           ORBOUserDBBuild,   ORBOUserDBRebuild,
    ORBOUserDBOpenFile,   ORBOUserDBClose,   "ORBOUserDBRebuild",
    "ORBOUserDBOpenFile", &kUserFileSet};

// For example, "bob" becomes "BOB\0" (4 bytes); with limit 492 the upper case may take at most 491
// bytes, which leaves room for the terminator.
bool UpperKey(std::string_view name, std::string* key, int limit) {
    // As OBLIBUnicodeUTF8StrUpper into a buffer of `limit` bytes: the text up to a NUL, and only
    // an upper case that fits with its terminator.
    name = name.substr(0, name.find('\0'));
    if (UpperUtf8(name, key) != 0 || key->size() >= static_cast<size_t>(limit)) {
        key->clear();
        return false;
    }
    // The NUL is part of the key as stored.
    key->push_back('\0');
    return true;
}

// For example, 1025 gives "001025" plus its NUL, 7 bytes; larger ids keep all their digits, and
// any int fits in buf.
std::string UidKey(int uid) {
    char buf[16];
    const int n = std::snprintf(buf, sizeof buf, "%06d", uid);
    return std::string(buf, static_cast<size_t>(n) + 1);
}

// A line with k colons gives k+1 fields and empty fields are kept, so "a::b" gives "a", "", "b",
// and an empty line gives one empty field.
std::vector<std::string_view> SplitFields(std::string_view line) {
    std::vector<std::string_view> out;
    out.reserve(static_cast<size_t>(std::count(line.begin(), line.end(), ':')) + 1);
    size_t start = 0;
    for (;;) {
        const size_t colon = line.find(':', start);
        if (colon == std::string_view::npos) {
            out.push_back(line.substr(start));
            return out;
        }
        out.push_back(line.substr(start, colon - start));
        start = colon + 1;
    }
}

int StoreGetText(ORBOBDB* db, const std::string& key, std::string* value) {
    std::string_view peeked;
    const int code = StorePeekText(db, key, &peeked);
    // The view points into store memory, so the text is copied before a later call on the store
    // can overwrite it.
    if (code == 0) value->assign(peeked);
    return code;
}

int ReadPasswdRecord(ORBOUSERDB* pDb, const char* szUpper, std::string* line,
                     std::vector<std::string_view>* fields) {
    // The key carries the NUL that UpperKey adds to stored keys.
    const std::string key = std::string(szUpper) + '\0';
    int code = StoreGetText(pDb->pPWDName, key, line);
    if (code != 0) {
        // A missing key becomes "no such user"; any other code passes through.
        OBLIB_SET_ERROR(code == ERR_KEY_NOT_FOUND ? ERR_USER_NOT_FOUND : code);
        return -1;
    }
    *fields = SplitFields(*line);
    // A passwd record has seven fields: name, password, uid, gid, gecos, home and shell.
    if (fields->size() != 7) {
        OBLIB_SET_ERROR(ERR_BAD_RECORD);
        return -1;
    }
    return 0;
}

int StorePeekText(ORBOBDB* db, const std::string& key, std::string_view* value) {
    DBT k{const_cast<char*>(key.data()), key.size()};
    DBT v{};
    const int rc = db->db->get(db->db, &k, &v, 0);
    // With db 1.85, RET_SPECIAL from get means the key is absent.
    if (rc == RET_SPECIAL) return ERR_KEY_NOT_FOUND;
    if (rc != RET_SUCCESS) return BdbFailure(BdbOp::kGet, errno, __FILE_NAME__, __LINE__);
    size_t len = v.size;
    const char* data = static_cast<const char*>(v.data);
    // The trailing NUL that StoreSetText writes is dropped from the view.
    if (len > 0 && data[len - 1] == '\0') --len;
    *value = std::string_view(data, len);
    return 0;
}

int StoreSetText(ORBOBDB* db, const std::string& key, std::string_view value) {
    // The value is copied so that c_str supplies the NUL that is stored with it (size + 1).
    std::string v(value);
    if (ORBOBDbSet(db, key.data(), static_cast<int>(key.size()), v.c_str(),
                   static_cast<int>(v.size() + 1)) != 0) {
        return OBLIBLastErrorGet();
    }
    return 0;
}

// Stops at the first stat or stamp failure; stores stamped before that point keep their new times.
int UserDbSyncTimes(ORBOUSERDB* db) {
    for (const UserTextFile& f : kUserTextFiles) {
        struct stat st {};
        if (stat(RealPath(f.path).c_str(), &st) != 0) {
            const int err = errno;
            Logf(kLogErr, "%s:%d stat [%s] failed!! errno=%d/%m", __FILE_NAME__, __LINE__, f.path,
                 err);
            return ERR_STAT_FAILED;
        }
        if (ORBOBDbConfSyncTimeSet(db->*f.store, st.st_mtime) != 0) return OBLIBLastErrorGet();
        // The uid store mirrors "/etc/passwd" as well.
        if (f.store == &ORBOUSERDB::pPWDName &&
            ORBOBDbConfSyncTimeSet(db->pPWDUID, st.st_mtime) != 0) {
            return OBLIBLastErrorGet();
        }
    }
    return 0;
}

// Cast to unsigned, a negative uid becomes very large, so -1 is never protected; the limit rises
// by one when guest is supported.
bool UidProtected(int uid) {
    const unsigned limit = ORBO_UID_PROTECTED + (ORBOIsGuestSupported() ? 1u : 0u);
    return static_cast<unsigned>(uid) <= limit;
}

bool LocalUidListed(int uid) {
    // uid 0 and uids below ORBO_UID_FIRST are never listed, and the guest uid only with guest
    // support.
    if (uid == 0 || uid < ORBO_UID_FIRST) return false;
    return uid != ORBO_UID_GUEST || ORBOIsGuestSupported() == 1;
}

namespace {

// The user cache's text files, each with the store stamped with its time.
constexpr StampedText<ORBOUSERDB> kUserTexts[] = {
    {kPasswdFile, &ORBOUSERDB::pPWDName},
    {kOrboUserFile, &ORBOUSERDB::pPWDOrboser},
    {kShadowFile, &ORBOUSERDB::pPWDShadow},
    {kSmbPasswdFile, &ORBOUSERDB::pPWDSMB},
};

KeptCache<ORBOUSERDB>& KeptUserDb() {
    // A function-local static, built on first use and constructed with ORBOUserDBClose as its
    // closer.
    static KeptCache<ORBOUSERDB> kept(ORBOUserDBClose);
    return kept;
}

}  // namespace

int WithUserDb(int op, const std::function<int(ORBOUSERDB*)>& body) {
    return WithLocks(OBLIB_LOCK_PW, op, [&] {
        // Readers share the handle this process keeps; a writer opens its own.
        if (op == OBLIB_LOCK_SH) {
            return WithKeptCache(KeptUserDb(), kUserCache, kUserTexts, UserDbOpenAndCheck, body);
        }
        // The writer's handle is closed when the lambda returns, whatever body returned.
        std::unique_ptr<ORBOUSERDB, decltype(&ORBOUserDBClose)> db(UserDbOpenAndCheck(),
                                                                   &ORBOUserDBClose);
        // A handle that fails to open becomes ERR_OPEN_FAILED, and body is not run.
        if (!db) return static_cast<int>(ERR_OPEN_FAILED);
        return body(db.get());
    });
}

bool UpperNameKey(const char* name, std::string* key) {
    // Uses the default key limit of 492 bytes.
    if (UpperKey(name, key)) return true;
    Logf(kLogErr, "%s:%d OBLIBUnicodeUTF8StrUpper failed, str=%s", __FILE_NAME__, __LINE__, name);
    OBLIBLastErrorSet(ERR_BAD_PARAMETERS, __FILE_NAME__, __LINE__);
    return false;
}

int GroupStoredName(struct ORBOGROUPDB* groups, const std::string& upper, std::string* name) {
    std::string_view line;
    // The group record's key is the upper-case name plus a NUL; the stored name is the text before
    // the first colon, or the whole line if it has no colon.
    const int code = StorePeekText(groups->pGRPName, upper + '\0', &line);
    if (code == 0) name->assign(line.substr(0, line.find(':')));
    return code;
}

}  // namespace orbo::sdk
