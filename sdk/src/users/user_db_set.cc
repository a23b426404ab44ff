// ORBOUserDBSet: creates or replaces an account in the five stores of the user cache.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "base/error.h"
#include "orbo/platform.h"
#include "orbo_passwd.h"
#include "passwd/passwd_hash.h"
#include "users/user_db.h"

using namespace orbo::sdk;
using orbo::platform::kLogErr;
using orbo::platform::Logf;

namespace {

// Home used when none is given: this root, "/" and the name as given, not upper-cased, e.g.
// "/var/services/homes/Bob".
constexpr const char kDefaultHomeRoot[] = "/var/services/homes";
// Shell used when szShell is null or empty.
constexpr const char kDefaultShell[] = "/bin/csh";
// Samba's mark for "no LM hash": written when the password has no LM form (a character the
// configured code page lacks); the NT hash still lets the account in.
constexpr const char kNoLmHash[] = "XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX";

// A null string counts as having no line end, and below as having no colon.
bool HasLineEnd(const char* s) {
    return s != nullptr && std::strpbrk(s, "\r\n") != nullptr;
}
bool HasColon(const char* s) {
    return s != nullptr && std::strchr(s, ':') != nullptr;
}
const char* OrEmpty(const char* s) {
    return s != nullptr ? s : "";
}

// A field that is written as it is must not add or split lines of the account files.
bool FieldsSafe(const ORBOUSER* u) {
    // The gecos is colon-encoded before writing, so only line ends are refused in it; home, shell
    // and mail go in raw, so colons are refused too.
    for (const char* s : {u->szGecos, u->szHome, u->szShell, u->szMail}) {
        if (HasLineEnd(s)) return false;
    }
    return !HasColon(u->szHome) && !HasColon(u->szShell) && !HasColon(u->szMail);
}

std::string EncodeColon(const char* text) {
    // Twice the length plus a NUL holds the text even if every character is escaped.
    std::vector<char> out(2 * std::strlen(text) + 1);
    OBLIBStrEncodeColon(text, out.data(), static_cast<int>(out.size()));
    return out.data();
}

// The account's previous state when it is replaced.
struct Previous {
    // Set only once the old account has been read.
    bool replacing = false;
    std::string hash;              // shadow hash
    // Fields 2 and 3 are the LM and NT hashes, reused when the password is unchanged.
    std::vector<std::string> smb;  // SMB record fields (7, or none)
    std::string smb_line;
};

int ReadPrevious(ORBOUSERDB* db, const std::string& old_upper, Previous* prev) {
    ORBOUSER* old = nullptr;
    // old is freed on both paths; on failure the library's last error is returned.
    if (ORBOUserDBGet(db, old_upper.c_str(), &old) != 0) {
        std::free(old);
        return OBLIBLastErrorGet();
    }
    prev->replacing = true;
    // A null hash is kept as an empty string.
    prev->hash = OrEmpty(old->szPasswd);
    std::free(old);
    // An account without an SMB record leaves smb empty, so new SMB hashes are made; a record of
    // other than 7 fields is refused.
    const int code = StoreGetText(db->pPWDSMB, old_upper + '\0', &prev->smb_line);
    if (code == 0) {
        for (auto f : SplitFields(prev->smb_line)) prev->smb.emplace_back(f);
        if (prev->smb.size() != 7) return ERR_BAD_RECORD;
    } else if (code != ERR_KEY_NOT_FOUND) {
        return code;
    }
    return 0;
}

// The shadow hash: kept when the given password is the stored hash, else made from it (with
// the old salt when replacing). Sets *changed.
int MakeHash(const char* password, const Previous& prev, std::string* hash, bool* changed) {
    std::string source;
    // When no new hash is needed, the stored hash is kept and *changed tells the caller to keep
    // the SMB hashes too.
    if (!NewHashSaltSource(prev.replacing, prev.hash, password, &source)) {
        *hash = prev.hash;
        *changed = false;
        return 0;
    }
    // The source is the old hash, used as salt, or empty when there is none to use.
    const char* made = SzSDKIWrapMD5Encrypt(password, source.c_str());
    // A hash holding a colon or line end would break the shadow line, so it is refused as a bad
    // parameter; a null result returns the library's error.
    if (made == nullptr || HasColon(made) || HasLineEnd(made)) {
        Logf(kLogErr, "%s:%d SzSDKIWrapMD5Encrypt failed. orboerr=0x%04X", __FILE_NAME__, __LINE__,
             OBLIBLastErrorGet());
        return made == nullptr ? OBLIBLastErrorGet() : ERR_BAD_PARAMETERS;
    }
    *hash = made;
    *changed = true;
    return 0;
}

int Put(ORBOBDB* db, const std::string& key, const std::string& value, const char* what) {
    const int code = StoreSetText(db, key, value);
    if (code != 0) {
        Logf(kLogErr, "%s:%d ORBOBDbSet %s failed. orboerr=0x%04X", __FILE_NAME__, __LINE__, what,
             code);
    }
    return code;
}

}  // namespace

namespace orbo::sdk {

bool NewHashSaltSource(bool replacing, const std::string& stored_hash, const char* password,
                       std::string* source) {
    // A password equal to the stored hash means the caller passed back the hash that Get returned,
    // so the password is left as it is.
    if (replacing && stored_hash == password) return false;
    // A locked account's marker ("*", "!") is no salt: crypt refuses it, and the account could
    // never be given a password. It gets a fresh salt instead.
    const bool salt_usable =
        replacing && std::all_of(stored_hash.begin(), stored_hash.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '/' || c == '$';
        });
    source->assign(salt_usable ? stored_hash : "");
    return true;
}

}  // namespace orbo::sdk

extern "C" int ORBOUserDBSet(ORBOUSERDB* pDb, const char* szOldUpper, int cbOldUpper,
                             ORBOUSER* pUser) {
    return Guarded(-1, [&] {
        // cbOldUpper is the old name's length; the old name need not end in a NUL.
        if (pDb == nullptr || pUser == nullptr || (szOldUpper != nullptr && cbOldUpper < 0)) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        if (ORBOUserNameIsValid(pUser->szName) != 1) return -1;
        if (OBLIBAccountNameType(pUser->szName) == ORBO_USER_DOMAIN) {
            OBLIB_SET_ERROR(ERR_BAD_USER);
            return -1;
        }
        if (!FieldsSafe(pUser)) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        std::string key;
        // key is the upper-cased name with its NUL; upper drops the NUL for the existence checks.
        if (!UpperKey(pUser->szName, &key)) {
            OBLIB_SET_ERROR(ERR_BAD_USER);
            return -1;
        }
        const std::string upper = key.substr(0, key.size() - 1);

        Previous prev;
        bool keep_uid_entry = false;
        int code = 0;
        // A new account may not take a name already in the name store.
        if (szOldUpper == nullptr) {
            if (ORBOUserDBCheckExists(pDb, upper.data(), static_cast<int>(upper.size()), nullptr,
                                      0) == 1) {
                OBLIB_SET_ERROR(ERR_USER_EXISTS);
                return -1;
            }
        } else {
            const std::string old_upper(szOldUpper, static_cast<size_t>(cbOldUpper));
            // The old account is read before it is deleted, because its hash and SMB hashes are
            // needed below.
            if ((code = ReadPrevious(pDb, old_upper, &prev)) != 0) {
                OBLIB_SET_ERROR(code);
                return -1;
            }
            // A rename onto a name in use is refused; keeping the same name skips the check, since
            // the old record still exists.
            if (old_upper != upper &&
                ORBOUserDBCheckExists(pDb, upper.data(), static_cast<int>(upper.size()), nullptr,
                                      0) == 1) {
                OBLIB_SET_ERROR(ERR_USER_EXISTS);
                return -1;
            }
            // Delete refuses a protected uid before it changes any store, so a protected account
            // can only be rewritten under its own name.
            if (ORBOUserDBDelete(pDb, old_upper.c_str()) != 0) {
                if (OBLIBLastErrorGet() != ERR_USER_PROTECTED || old_upper != upper) return -1;
                keep_uid_entry = true;  // a protected account keeps its uid entry
            }
        }

        const char* name = pUser->szName;
        const std::string home = pUser->szHome != nullptr && pUser->szHome[0] != '\0'
                                     ? std::string(pUser->szHome)
                                     : std::string(kDefaultHomeRoot) + "/" + name;
        const char* shell =
            pUser->szShell != nullptr && pUser->szShell[0] != '\0' ? pUser->szShell : kDefaultShell;
        const char* password = OrEmpty(pUser->szPasswd);
        const std::string gecos = EncodeColon(OrEmpty(pUser->szGecos));
        char ids[32];
        std::snprintf(ids, sizeof ids, "%d:%d", pUser->uid, pUser->gid);

        std::string hash;
        // MakeHash sets this; it stays true only when a new hash was made.
        bool changed = true;
        if ((code = MakeHash(password, prev, &hash, &changed)) != 0) {
            OBLIB_SET_ERROR(code);
            return -1;
        }
        std::string lm;
        std::string nt;
        // An unchanged password keeps the old LM and NT hashes; otherwise both are made from the
        // plain password.
        if (!changed && prev.smb.size() == 7) {
            lm = prev.smb[2];
            nt = prev.smb[3];
        } else {
            unsigned char h[ORBO_SMB_HASH_SIZE];
            // If no LM hash can be made, the no-LM marker is written; if the NT hash fails, the
            // whole call fails.
            lm = ORBOEncodingSmbLmHash(password, h, sizeof h) == 0 ? HashHex(h) : kNoLmHash;
            if (ORBOEncodingSmbMd4Hash(password, h, sizeof h) != 0) return -1;
            nt = HashHex(h);
        }

        // The same name:x:uid:gid:gecos:home:shell form that Pack produces.
        const std::string passwd_line =
            std::string(name) + ":x:" + ids + ":" + gecos + ":" + home + ":" + shell;
        // Runs before the first store write, after every check that can refuse the call.
        if ((code = UnstampBeforeChange(kUserCache, pDb)) != 0) {
            OBLIB_SET_ERROR(code);
            return -1;
        }
        if ((code = Put(pDb->pPWDName, key, passwd_line, "pPWDName")) != 0) {
            OBLIB_SET_ERROR(code);
            return -1;
        }
        // Unless kept, the uid key is pointed at this name's key.
        if (!keep_uid_entry) {
            const std::string uid_key = UidKey(pUser->uid);
            if (ORBOBDbSet(pDb->pPWDUID, uid_key.data(), static_cast<int>(uid_key.size()),
                           key.data(), static_cast<int>(key.size())) != 0) {
                Logf(kLogErr, "%s:%d ORBOBDbSet pPWDUID failed. orboerr=0x%04X", __FILE_NAME__,
                     __LINE__, OBLIBLastErrorGet());
                return -1;
            }
        }
        char number[16];
        std::snprintf(number, sizeof number, "%d", pUser->privilege);
        // The misc line is name:privilege:mail; Get reads the mail as everything after the second
        // colon.
        if ((code = Put(pDb->pPWDOrboser, key,
                        std::string(name) + ":" + number + ":" + OrEmpty(pUser->szMail),
                        "pPWDOrboser")) != 0) {
            OBLIB_SET_ERROR(code);
            return -1;
        }
        // The shadow's last-change field is in days since the epoch: a time of 1700000000 gives
        // 19675.
        const long now = static_cast<long>(std::time(nullptr));
        char tail[64];
        // With expire of 1 or more it goes in field 7, after an empty inactive field; otherwise
        // field 7 is empty. Either way the line has 9 fields.
        if (pUser->expire >= 1) {
            std::snprintf(tail, sizeof tail, ":%ld:0:99999:7::%d:", now / 86400, pUser->expire);
        } else {
            std::snprintf(tail, sizeof tail, ":%ld:0:99999:7:::", now / 86400);
        }
        if ((code = Put(pDb->pPWDShadow, key, std::string(name) + ":" + hash + tail,
                        "pPWDShadow")) != 0) {
            OBLIB_SET_ERROR(code);
            return -1;
        }
        char smb_tail[64];
        // The SMB line is name:uid:LM:NT:flags:LCT-time: with an empty last field, 7 in all; the
        // time is seconds in hex, so 1700000000 gives "LCT-6553F100".
        std::snprintf(smb_tail, sizeof smb_tail,
                      ":[U          ]:LCT-%08X:", static_cast<unsigned>(now));
        char uid_text[16];
        std::snprintf(uid_text, sizeof uid_text, "%d", pUser->uid);
        if ((code = Put(pDb->pPWDSMB, key,
                        std::string(name) + ":" + uid_text + ":" + lm + ":" + nt + smb_tail,
                        "pPWDSMB")) != 0) {
            OBLIB_SET_ERROR(code);
            return -1;
        }
        return 0;
    });
}
