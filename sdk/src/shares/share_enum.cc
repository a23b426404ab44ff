// ORBOShareEnum: the names of the shares of some kinds.
#include <string>
#include <vector>

#include "base/error.h"
#include "oblib_file.h"
#include "shares/internal/share_db.h"

using namespace orbo::sdk;

extern "C" int ORBOShareEnum(OBLIBSzList** ppList, int kinds) {
    return Guarded(-1, [&] {
        // *ppList must already exist; kinds is a bit mask over the three share kinds, so 1 to 7
        // are the only non-empty masks.
        if (ppList == nullptr || *ppList == nullptr || kinds < 1 || kinds > 7) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        // A shared, non-blocking lock on the SMB files is held from before the cache opens until
        // after it closes.
        if (OBLIBFileLock(OBLIB_LOCK_SMB | OBLIB_LOCK_SH | OBLIB_LOCK_NB, 5) != 0) {
            OBLIB_SET_ERROR(ERR_LOCK_FAILED);
            return -1;
        }
        std::vector<std::string> names;
        ORBOBDB* db = ShareDbOpenAndCheck();
        int code = db == nullptr ? OBLIBLastErrorGet() : ShareNames(db, &names);
        if (db != nullptr) ORBOBDbClose(db);
        // An unlock failure is reported only when nothing earlier failed.
        if (OBLIBFileUnlock(OBLIB_LOCK_SMB) != 0 && code == 0) code = ERR_UNLOCK_FAILED;
        int added = 0;
        // The loop stops at the first failed push; the names pushed before it stay on the list,
        // but the call still returns -1.
        for (size_t i = 0; code == 0 && i < names.size(); ++i) {
            if ((ORBOShareKindOf(names[i].c_str()) & kinds) == 0) continue;
            if (OBLIBSzListPush(ppList, names[i].c_str()) < 0) code = OBLIBLastErrorGet();
            ++added;
        }
        if (code != 0) {
            OBLIB_SET_ERROR(code);
            return -1;
        }
        // Returns the number of names appended, which is 0 when none matched kinds.
        return added;
    });
}
