// ORBOUserDBGet: reads one account from the user cache.
#include <strings.h>
#include <charconv>
#include <string>
#include <vector>

#include "base/error.h"
#include "users/user_db.h"

using namespace orbo::sdk;

namespace {

// Reads like atoi on leading digits: "12x" gives 12, while no digits or an out-of-range value
// leave 0.
int Number(std::string_view s) {
    int v = 0;
    std::from_chars(s.data(), s.data() + s.size(), v);
    return v;
}

}  // namespace

extern "C" int ORBOUserDBGet(ORBOUSERDB* pDb, const char* szUpper, ORBOUSER** ppUser) {
    return Guarded(-1, [&] {
        if (pDb == nullptr || szUpper == nullptr || ppUser == nullptr) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        std::string passwd;
        std::vector<std::string_view> pw;
        // The views in pw point into passwd, so passwd must outlive them: 0 is the name, 2 and 3
        // the ids, 4 the gecos, 5 home and 6 shell.
        if (ReadPasswdRecord(pDb, szUpper, &passwd, &pw) != 0) return -1;
        const std::string key = std::string(szUpper) + '\0';
        int code = 0;
        if (pw[0].empty()) {
            OBLIB_SET_ERROR(ERR_BAD_USER);
            return -1;
        }
        const std::string name(pw[0]);
        std::string gecos(pw[4]);
        // The buffer is the escaped length plus a NUL; decoding undoes the colon escaping that
        // Pack and Set apply to the gecos.
        std::vector<char> plain(gecos.size() + 1);
        if (OBLIBStrDecodeColon(gecos.c_str(), plain.data(), static_cast<int>(plain.size())) < 0) {
            return -1;
        }
        gecos = plain.data();
        const std::string home(pw[5]);
        const std::string shell(pw[6]);
        const int uid = Number(pw[2]);
        const int gid = Number(pw[3]);
        // Domain accounts are built from the passwd record alone: no hash, expire -1, no mail and
        // privilege 3, with no shadow or misc lookup.
        if (OBLIBAccountNameType(name.c_str()) == ORBO_USER_DOMAIN) {
            return ORBOUserAlloc(ppUser, name.c_str(), nullptr, uid, gid, gecos.c_str(),
                                 home.c_str(), shell.c_str(), -1, nullptr, ORBO_USER_DOMAIN, 3);
        }
        std::string shadow;
        if ((code = StoreGetText(pDb->pPWDShadow, key, &shadow)) != 0) {
            OBLIB_SET_ERROR(code);
            return -1;
        }
        const auto sh = SplitFields(shadow);
        // A shadow line has 9 fields; field 1 is the hash and field 7 the expire value that Set
        // writes.
        if (sh.size() != 9) {
            OBLIB_SET_ERROR(ERR_BAD_RECORD);
            return -1;
        }
        const std::string hash(sh[1]);
        const int expire = Number(sh[7]);
        int privilege = 0;
        std::string mail;
        bool have_mail = false;
        // The name admin, in any letter case, gets admin privilege without reading the misc store.
        if (strcasecmp(name.c_str(), "admin") == 0) {
            privilege = ORBO_PRIVILEGE_ADMIN;
        } else {
            std::string misc;
            code = StoreGetText(pDb->pPWDOrboser, key, &misc);
            // A missing misc record is not an error: privilege stays 0 and no mail is passed.
            if (code == 0) {
                const auto f = SplitFields(misc);
                if (f.size() < 2) {
                    OBLIB_SET_ERROR(ERR_BAD_RECORD);
                    return -1;
                }
                privilege = Number(f[1]);
                if (f.size() > 2) {
                    // Mail is everything after the second colon, so a mail holding colons stays
                    // whole; "bob:1:a@b" gives privilege 1 and mail "a@b".
                    mail = misc.substr(misc.find(':', misc.find(':') + 1) + 1);
                    have_mail = true;
                }
            } else if (code != ERR_KEY_NOT_FOUND) {
                OBLIB_SET_ERROR(code);
                return -1;
            }
        }
        return ORBOUserAlloc(ppUser, name.c_str(), hash.c_str(), uid, gid, gecos.c_str(),
                             home.c_str(), shell.c_str(), expire,
                             have_mail ? mail.c_str() : nullptr, ORBO_USER_LOCAL, privilege);
    });
}
