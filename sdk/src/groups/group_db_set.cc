// ORBOGroupDBSet: creates or replaces a local group in the group cache.
#include <strings.h>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/error.h"
#include "groups/group_db.h"
#include "orbo/platform.h"
#include "users/user_db.h"

using namespace orbo::sdk;
using orbo::platform::kLogErr;
using orbo::platform::Logf;

// Without szOldUpper the group is created. With szOldUpper, the group stored under that uppercase
// key (cbOldUpper bytes, not counting a terminator) is replaced. Returns 0, or -1 with the error
// set.
extern "C" int ORBOGroupDBSet(ORBOGROUPDB* pDb, const char* szOldUpper, int cbOldUpper,
                              const ORBOGROUP* pGroup) {
    return Guarded(-1, [&] {
        if (pDb == nullptr || pGroup == nullptr || pGroup->szName == nullptr ||
            (szOldUpper != nullptr && cbOldUpper < 0)) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        // Only names without a backslash are written here. The log calls any other name a
        // not-local group.
        if (std::strchr(pGroup->szName, '\\') != nullptr) {
            Logf(kLogErr, "%s:%d Cannot set not-local group. group name=[%s]", __FILE_NAME__,
                 __LINE__, pGroup->szName);
            OBLIB_SET_ERROR(ERR_BAD_GROUP);
            return -1;
        }
        if (ORBOGroupNameIsValid(pGroup->szName) != 1) return -1;
        std::string key;
        // The key is the uppercased name within kGroupKeyLimit and ends with a NUL. old_key below
        // is given the same trailing NUL so the two can be compared directly.
        if (!UpperKey(pGroup->szName, &key, kGroupKeyLimit)) {
            Logf(kLogErr, "%s:%d OBLIBUnicodeUTF8StrUpper failed, str=%s.", __FILE_NAME__, __LINE__,
                 pGroup->szName);
            OBLIB_SET_ERROR(ERR_BAD_GROUP);
            return -1;
        }
        // The line is made (and its members checked) before anything in the cache changes.
        struct group unix_form {};
        // unix_form only borrows pointers from pGroup, so pGroup must stay unchanged until the
        // line is packed.
        if (ORBOGroupToUnixGroup(pGroup, &unix_form) != 0) {
            Logf(kLogErr, "%s:%d ORBOGroupToUnixGroup failed. orboerr=0x%04X", __FILE_NAME__,
                 __LINE__, OBLIBLastErrorGet());
            return -1;
        }
        char* line = nullptr;
        int line_cap = 0;
        if (ORBOGroupDBPackFromUnix(&unix_form, &line, &line_cap) < 0) {
            Logf(kLogErr, "%s:%d ORBOGroupDBPackFromUnix failed. orboerr=0x%04X", __FILE_NAME__,
                 __LINE__, OBLIBLastErrorGet());
            std::free(line);
            return -1;
        }
        // The packed buffer is copied and freed at once, so later early returns cannot leak it.
        const std::string text(line);
        std::free(line);

        bool keep_gid = false;
        if (szOldUpper != nullptr) {
            const std::string old_key =
                std::string(szOldUpper, static_cast<size_t>(cbOldUpper)) + '\0';
            std::string desc;
            // The old description is read before the delete so that it can be stored again under
            // the new key. A missing description is not an error; any other read failure stops the
            // call before anything changes.
            const int have_desc = StoreGetText(pDb->pGRPDesc, old_key, &desc);
            if (have_desc != 0 && have_desc != ERR_KEY_NOT_FOUND) {
                OBLIB_SET_ERROR(have_desc);
                return -1;
            }
            // This runs ahead of the delete, the first write in the rename path.
            if (const int code = UnstampBeforeChange(kGroupCache, pDb); code != 0) {
                OBLIB_SET_ERROR(code);
                return -1;
            }
            // A failed delete is accepted only when the group is protected, its key is unchanged
            // and it is not "users". Its gid entry is then left in place (keep_gid).
            if (ORBOGroupDBDelete(pDb, szOldUpper, cbOldUpper) != 0) {
                // A system group may change its members, never its name; "users" not at all.
                if (OBLIBLastErrorGet() != ERR_GROUP_PROTECTED || old_key != key ||
                    strcasecmp(szOldUpper, "users") == 0) {
                    return -1;
                }
                keep_gid = true;
            }
            if (have_desc == 0) {
                const size_t colon = desc.find(':');
                // The text from the old description's first colon onward is kept, with the new
                // name put in front. "Staff:Team room" saved as "crew" becomes "crew:Team room"; a
                // description with no colon becomes "crew:".
                desc = pGroup->szName + (colon == std::string::npos ? ":" : desc.substr(colon));
                if (const int code = StoreSetText(pDb->pGRPDesc, key, desc); code != 0) {
                    OBLIB_SET_ERROR(code);
                    return -1;
                }
            }
        }
        // The create path reaches its first write here without the unstamp above, so the unstamp
        // is called again.
        if (const int code = UnstampBeforeChange(kGroupCache, pDb); code != 0) {
            OBLIB_SET_ERROR(code);
            return -1;
        }
        // The name store maps the uppercase key to the packed line.
        if (const int code = StoreSetText(pDb->pGRPName, key, text); code != 0) {
            Logf(kLogErr, "%s:%d ORBOBDbSet pGRPName failed, str=%s. orboerr=0x%04X", __FILE_NAME__,
                 __LINE__, text.c_str(), code);
            OBLIB_SET_ERROR(code);
            return -1;
        }
        if (!keep_gid) {
            // The gid store maps UidKey(gid) to the key, including its NUL. For a kept protected
            // group that entry is left unchanged.
            const std::string id = UidKey(pGroup->gid);
            if (ORBOBDbSet(pDb->pGRPGID, id.data(), static_cast<int>(id.size()), key.data(),
                           static_cast<int>(key.size())) != 0) {
                Logf(kLogErr, "%s:%d ORBOBDbSet pGRPGID failed. orboerr=0x%04X", __FILE_NAME__,
                     __LINE__, OBLIBLastErrorGet());
                return -1;
            }
        }
        return 0;
    });
}
