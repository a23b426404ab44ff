// ORBOBDbOpen: opens or creates one record store file.
#include <sys/stat.h>

#include "base/error.h"
#include "base/path.h"
#include "records/bdb_store.h"

using namespace orbo::sdk;

extern "C" ORBOBDB* ORBOBDbOpen(const char* szPath, int openFlags, int allowDuplicates) {
    return Guarded(static_cast<ORBOBDB*>(nullptr), [&]() -> ORBOBDB* {
        if (szPath == nullptr || szPath[0] == '\0') {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return nullptr;
        }
        // Readable by every service, writable by the owner alone: whatever a cache holds is
        // written back into the account files by the next root process. The path is the
        // appliance's, taken inside the system root.
        ORBOBDB* db = nullptr;
        const int code =
            BdbOpenStore(RealPath(szPath).c_str(), openFlags, allowDuplicates == 1, 0644, &db);
        if (code != 0) {
            OBLIB_SET_ERROR(code);
            return nullptr;
        }
        return db;
    });
}
