// ORBOSha256File: SHA-256 of a whole file.
#include <fcntl.h>

#include <algorithm>

#include "base/error.h"
#include "base/path.h"
#include "orbo_package.h"
#include "package/internal/package.h"

using namespace orbo::sdk;

// Resolves szPath with RealPath, opens the result read-only with O_NOFOLLOW, so open fails if its
// last component is a symbolic link, and hashes the descriptor with package::HashFd. Returns 0, or
// -1 with ERR_BAD_PARAMETERS, ERR_OPEN_FAILED or ERR_IO_FAILED recorded.
extern "C" int ORBOSha256File(const char* szPath, unsigned char digest[ORBO_SHA256_SIZE]) {
    return Guarded(-1, [&]() -> int {
        if (szPath == nullptr || digest == nullptr) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        UniqueFd fd(open(RealPath(szPath).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd.valid()) {
            OBLIB_SET_ERROR(ERR_OPEN_FAILED);
            return -1;
        }
        package::Digest d{};
        // HashFd also reports the byte count, which this call does not use.
        unsigned long long size = 0;
        if (!package::HashFd(fd.get(), &d, &size)) {
            OBLIB_SET_ERROR(ERR_IO_FAILED);
            return -1;
        }
        std::copy(d.begin(), d.end(), digest);
        return 0;
    });
}
