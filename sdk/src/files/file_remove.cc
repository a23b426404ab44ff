// OBLIBFileRemove: removes a file.
#include <unistd.h>
#include <cerrno>

#include "base/error.h"
#include "base/path.h"
#include "oblib_file_line.h"

extern "C" int OBLIBFileRemove(const char* szPath) {
    return orbo::sdk::Guarded(-1, [&]() -> int {
        if (szPath == nullptr) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        const int result = unlink(orbo::sdk::RealPath(szPath).c_str());
        if (result != 0) {
            // errno is saved and put back around recording the library error, so that a caller
            // sees both the library code and the reason unlink gave.
            const int err = errno;
            OBLIB_SET_ERROR(ERR_REMOVE_FAILED);
            errno = err;
        }
        return result;
    });
}
