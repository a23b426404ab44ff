// ORBOUserModifyGroup: carries account renames into the group member lists.
#include <cstdlib>
#include <string>
#include <vector>

#include "base/error.h"
#include "files/lock_table.h"
#include "groups/group_db.h"
#include "oblib_file.h"
#include "orbo/platform.h"
#include "users/user_db.h"

using namespace orbo::sdk;
using orbo::platform::kLogErr;
using orbo::platform::Logf;

namespace {

// The passwd, group and SMB locks are all taken exclusively for the whole read-and-rewrite.
constexpr int kLocks = OBLIB_LOCK_PW | OBLIB_LOCK_GR | OBLIB_LOCK_SMB;
constexpr int kMemberKeyLimit = 493;

// A group whose members changed: its name, id and new member list.
struct Changed {
    std::string name;
    int gid;
    std::vector<std::string> members;
};

// Walks every group once and collects those with a renamed member. 0 or the code.
int Collect(ORBOGROUPDB* db, const OBLIBSzHash* rename, std::vector<Changed>* changed) {
    // Owns the buffer that the cursor fills, so the last group read is freed on every return.
    struct Record {
        ORBOGROUP* p = nullptr;
        ~Record() { std::free(p); }
    } record;
    ORBOGROUP*& group = record.p;
    ORBOBDbCursorSetType(db->pGRPName, ORBO_BDB_CURSOR_FIRST);
    while (ORBOGroupDBGetByCursor(db, &group, ORBO_GROUP_LOCAL | ORBO_GROUP_DOMAIN, 1) == 0) {
        // Every member is copied, renamed or not, so order is kept. For example, members "bob" and
        // "carol" with BOB->robert become "robert" and "carol".
        Changed c{group->szName, group->gid, {}};
        bool any = false;
        for (char** m = group->members; m != nullptr && *m != nullptr; ++m) {
            std::string key;
            const char* renamed = nullptr;
            // A member whose key can't be made within kMemberKeyLimit keeps its old name.
            if (UpperKey(*m, &key, kMemberKeyLimit)) renamed = SzOBLIBSzHashGetValue(rename, key.c_str());
            c.members.emplace_back(renamed != nullptr ? renamed : *m);
            any = any || renamed != nullptr;
        }
        // Only groups with at least one renamed member are rewritten.
        if (any) changed->push_back(std::move(c));
    }
    // The normal end is ERR_END_OF_RECORDS. Any other code is returned, and nothing is stored.
    if (OBLIBLastErrorGet() != ERR_END_OF_RECORDS) {
        const int code = OBLIBLastErrorGet();
        Logf(kLogErr, "%s:%d ORBOGroupDBGetByCursor() error. orboerr=0x%04X", __FILE_NAME__,
             __LINE__, code);
        return code;
    }
    return 0;
}

// Stores the changed groups (after the walk, so the walk never sees its own writes) and dumps.
int Store(ORBOGROUPDB* db, const std::vector<Changed>& changed) {
    int code = 0;
    for (const Changed& c : changed) {
        std::vector<const char*> members;
        for (const std::string& m : c.members) members.push_back(m.c_str());
        members.push_back(nullptr);
        ORBOGROUP* group = nullptr;
        std::string key;
        // A failing group logs the last error and the loop moves on, so the returned code is the
        // last failure's.
        const bool ok = UpperKey(c.name, &key, kGroupKeyLimit) &&
                        ORBOGroupAlloc2(&group, c.name.c_str(), c.gid, members.data()) == 0 &&
                        ORBOGroupDBSet(db, key.c_str(), static_cast<int>(key.size() - 1), group) == 0;
        std::free(group);
        if (!ok) {
            code = OBLIBLastErrorGet();
            Logf(kLogErr, "%s:%d ORBOGroupDBSet %s failed. orboerr=0x%04X", __FILE_NAME__,
                 __LINE__, c.name.c_str(), code);
        }
    }
    // The dump runs whenever something changed, even if some of the sets failed.
    if (!changed.empty() && ORBOGroupDBDump(db) != 0) {
        code = OBLIBLastErrorGet();
        Logf(kLogErr, "%s:%d ORBOGroupDBDump failed. orboerr=0x%04X", __FILE_NAME__, __LINE__,
             code);
    }
    return code;
}

}  // namespace

// Replaces renamed members in every local and domain group, using pRename, which maps upper-cased
// old names to new names.
extern "C" int ORBOUserModifyGroup(const OBLIBSzHash* pRename) {
    return Guarded(-1, [&] {
        if (pRename == nullptr) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        return WithLocks(kLocks, OBLIB_LOCK_EX, [&] {
            ORBOGROUPDB* db = GroupDbOpenAndCheck();
            if (db == nullptr) return static_cast<int>(ERR_OPEN_FAILED);
            std::vector<Changed> changed;
            int code = Collect(db, pRename, &changed);
            if (code == 0) code = Store(db, changed);
            ORBOGroupDBClose(db);
            return code;
        });
    });
}
