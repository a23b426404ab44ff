// ORBOBDbClose: closes a record store file and frees its handle.
#include <db_185.h>
#include <cerrno>
#include <cstdlib>

#include "base/error.h"
#include "records/bdb_store.h"

using namespace orbo::sdk;

// Closes the database if the handle has one, then frees the handle whether or not the close
// worked, so the handle is never usable afterwards. A failed close records a BdbFailure code built
// from errno and returns -1.
extern "C" int ORBOBDbClose(ORBOBDB* pDb) {
    return Guarded(-1, [&] {
        if (pDb == nullptr) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        int result = 0;
        if (pDb->db != nullptr && pDb->db->close(pDb->db) != RET_SUCCESS) {
            OBLIB_SET_ERROR(BdbFailure(BdbOp::kClose, errno, __FILE_NAME__, __LINE__));
            result = -1;
        }
        std::free(pDb);
        return result;
    });
}
