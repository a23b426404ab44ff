// ORBOUserGetValidUserList: the names of a list that are existing accounts (or groups).
#include <strings.h>
#include <set>
#include <string>

#include "base/error.h"
#include "groups/group_db.h"
#include "orbo/platform.h"
#include "records/bdb_store.h"
#include "users/user_db.h"

using namespace orbo::sdk;
using orbo::platform::kLogErr;
using orbo::platform::Logf;

// Builds a comma-joined list of stored spellings. It skips "nobody", domain names when the domain
// is off, names that can't be upper-cased, and repeats. "@group" entries resolve through the group
// database, and other names through their passwd-name record. Names that aren't found are dropped,
// and the result is copied out by BdbCopyOut.
extern "C" int ORBOUserGetValidUserList(const char* const* apszName, char** ppOut, int* pcbOut,
                                        struct ORBOGROUPDB* pGroupDb, ORBOUSERDB* pUserDb) {
    return Guarded(-1, [&] {
        if (apszName == nullptr || ppOut == nullptr || pcbOut == nullptr || pUserDb == nullptr) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        const bool domain = ORBOUserDomainIsEnabled() == 1;
        // While a domain list is due for refresh its names are kept as given, unchecked.
        const bool domain_fresh = domain && ORBOBDbDomainIsNeedToRebuild(pUserDb->pPWDName) == 0;
        const bool group_domain_fresh =
            domain && pGroupDb != nullptr && ORBOBDbDomainIsNeedToRebuild(pGroupDb->pGRPName) == 0;
        std::set<std::string> seen;
        std::string out;
        for (const char* const* p = apszName; *p != nullptr; ++p) {
            const char* name = *p;
            if (strcasecmp(name, "nobody") == 0) continue;
            const bool is_domain = OBLIBAccountNameType(name) == ORBO_USER_DOMAIN;
            if (is_domain && !domain) continue;
            std::string key;
            // A name that can't be turned into a key is logged and skipped; the call does not
            // fail.
            if (!UpperKey(name, &key, 984)) {
                Logf(kLogErr, "%s:%d OBLIBUnicodeUTF8StrUpper failed, str=%s", __FILE_NAME__,
                     __LINE__, name);
                continue;
            }
            // Repeats are caught on the upper-cased key, so "Alice" after "alice" is dropped and
            // the first spelling wins.
            if (!seen.insert(key).second) continue;
            std::string kept;
            if (name[0] == '@') {
                // A group entry with no group database fails the whole call, while a failed lookup
                // only drops that name.
                if (pGroupDb == nullptr) {
                    OBLIB_SET_ERROR(ERR_BAD_RECORD);
                    return -1;
                }
                if (is_domain && !group_domain_fresh) {
                    kept = name;
                } else {
                    std::string group;
                    const int code =
                        GroupStoredName(pGroupDb, key.substr(1, key.size() - 2), &group);
                    if (code == ERR_KEY_NOT_FOUND) continue;  // no such group
                    if (code != 0) {
                        OBLIB_SET_ERROR(code);
                        return -1;
                    }
                    kept = "@" + group;
                }
            } else if (is_domain && !domain_fresh) {
                kept = name;
            } else {
                std::string line;
                // The kept name is the record's text before the first colon, so the stored
                // spelling replaces the caller's.
                if (StoreGetText(pUserDb->pPWDName, key, &line) != 0) continue;
                kept = line.substr(0, line.find(':'));
            }
            if (!out.empty()) out += ',';
            out += kept;
        }
        // The size includes the terminator, so an empty result still copies out an empty string.
        const int code = BdbCopyOut(out.c_str(), out.size() + 1, ppOut, pcbOut);
        if (code != 0) {
            OBLIB_SET_ERROR(code);
            return -1;
        }
        return 0;
    });
}
