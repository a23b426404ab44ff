// ORBOGroupDBPackFromUnix: the group line of a system-form group, members validated.
#include <cstdlib>
#include <string>
#include <vector>

#include "base/error.h"
#include "groups/group_db.h"
#include "orbo/platform.h"
#include "records/bdb_store.h"

using namespace orbo::sdk;
using orbo::platform::kLogErr;
using orbo::platform::Logf;

// Returns the length of the packed line including its terminating NUL, or -1 with the library
// error set. The line goes to the caller only through BdbCopyOut, which receives *ppBuf and
// *pcbBuf.
extern "C" int ORBOGroupDBPackFromUnix(const struct group* pGroup, char** ppBuf, int* pcbBuf) {
    return Guarded(-1, [&] {
        if (pGroup == nullptr || pGroup->gr_name == nullptr || ppBuf == nullptr ||
            pcbBuf == nullptr) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        if (pGroup->gr_name[0] == '\0') {
            OBLIB_SET_ERROR(ERR_BAD_GROUP);
            return -1;
        }
        std::vector<const char*> names;
        // A null gr_mem means the group has no members. The loop stops at the first null entry, as
        // in any system group record.
        for (char** m = pGroup->gr_mem; m != nullptr && *m != nullptr; ++m) {
            // A member that could end the line or split the field is no account name.
            if (HasLineEnd(*m) || std::string_view(*m).find_first_of(":,") != std::string::npos) {
                OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
                return -1;
            }
            names.push_back(*m);
        }
        // The closing null entry lets names.data() be read as a null-terminated list of member
        // names.
        names.push_back(nullptr);
        // The members are passed through the user cache. ORBOUserGetValidUserList fills valid from
        // the candidate names, and valid is freed on both the failure and success paths.
        ORBOUSERDB* users = UserDbOpenAndCheck();
        if (users == nullptr) return -1;
        char* valid = nullptr;
        int valid_cap = 0;
        const int rc =
            ORBOUserGetValidUserList(names.data(), &valid, &valid_cap, nullptr, users);
        // The user database is closed before rc is tested, so the handle is released when the call
        // fails as well.
        ORBOUserDBClose(users);
        if (rc != 0) {
            Logf(kLogErr, "%s:%d ORBOUserGetValidUserList() failed! orboerr=0x%04X",
                 __FILE_NAME__, __LINE__, OBLIBLastErrorGet());
            std::free(valid);
            return -1;
        }
        // The line is built from the name, the gid and the validated list in valid. gr_mem is not
        // used directly, and gr_passwd is ignored.
        const std::string line = GroupLine(pGroup->gr_name, static_cast<int>(pGroup->gr_gid), valid);
        std::free(valid);
        if (const int code = BdbCopyOut(line.c_str(), line.size() + 1, ppBuf, pcbBuf); code != 0) {
            OBLIB_SET_ERROR(code);
            return -1;
        }
        // For example, a line of 20 characters returns 21.
        return static_cast<int>(line.size() + 1);
    });
}
