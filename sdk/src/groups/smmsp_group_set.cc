// ORBOSmmspGroupSet: keeps the mail service's group in step with an account change.
#include <cstdlib>
#include <string>
#include <vector>

#include "base/error.h"
#include "oblib_unicode.h"
#include "orbo/platform.h"
#include "orbo_group.h"

using namespace orbo::sdk;
using orbo::platform::kLogErr;
using orbo::platform::Logf;

// operation picks add, rename or remove, and only the names that operation uses must be non-null.
// Returns 0 or -1.
extern "C" int ORBOSmmspGroupSet(const char* szOldName, const char* szNewName, int operation) {
    return Guarded(-1, [&] {
        const bool ok = (operation == ORBO_SMMSP_ADD && szNewName != nullptr) ||
                        (operation == ORBO_SMMSP_RENAME && szOldName != nullptr &&
                         szNewName != nullptr) ||
                        (operation == ORBO_SMMSP_REMOVE && szOldName != nullptr);
        if (!ok) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        std::vector<std::string> members;
        bool exists = true;
        OBLIBSzList* list = PslOBLIBSzListAlloc(0);
        if (list == nullptr) return -1;
        if (ORBOGroupListMember(ORBO_SMMSP_GROUP, &list) == 0) {
            for (int i = 0; i < list->nItem; ++i) members.emplace_back(SzOBLIBSzListGet(list, i));
        } else if (OBLIBLastErrorGet() == ERR_GROUP_NOT_FOUND) {
            members.emplace_back(ORBO_SMMSP_GROUP);
            exists = false;
        } else {
            Logf(kLogErr, "%s:%d ORBOGroupListMember [%s] failed. orboerr=0x%04X", __FILE_NAME__,
                 __LINE__, ORBO_SMMSP_GROUP, OBLIBLastErrorGet());
            OBLIBSzListFree(list);
            return -1;
        }
        OBLIBSzListFree(list);
        if (operation == ORBO_SMMSP_ADD) {
            // An add appends the name even if it is already a member.
            members.emplace_back(szNewName);
        } else {
            // The walk runs backwards so that an erase does not shift entries still to be visited.
            // Every case-insensitive match is renamed or removed.
            for (size_t i = members.size(); i-- > 0;) {
                if (OBLIBUnicodeUTF8StrCaseCmp(members[i].c_str(), szOldName) != 0) continue;
                if (operation == ORBO_SMMSP_RENAME) {
                    members[i] = szNewName;
                } else {
                    members.erase(members.begin() + static_cast<long>(i));
                }
            }
        }
        std::vector<const char*> array;
        for (const std::string& m : members) array.push_back(m.c_str());
        array.push_back(nullptr);
        // A group that is not there yet is created.
        ORBOGROUP* group = nullptr;
        // The gid is always ORBO_SMMSP_GID, never -1, so ORBOGroupSet does not assign a free gid.
        int rc = ORBOGroupAlloc2(&group, ORBO_SMMSP_GROUP, ORBO_SMMSP_GID, array.data());
        // An existing group is updated under its own name; otherwise a null old name makes
        // ORBOGroupSet create it.
        if (rc == 0 && (rc = ORBOGroupSet(exists ? ORBO_SMMSP_GROUP : nullptr, group)) != 0) {
            Logf(kLogErr, "%s:%d ORBOGroupSet [%s] failed. orboerr=0x%04X", __FILE_NAME__,
                 __LINE__, ORBO_SMMSP_GROUP, OBLIBLastErrorGet());
        }
        std::free(group);
        return rc;
    });
}
