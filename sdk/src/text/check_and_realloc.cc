// ORBOCheckAndRealloc: makes a caller's heap buffer at least a given size.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/error.h"
#include "oblib_string.h"
#include "orbo/platform.h"

using orbo::platform::kLogErr;
using orbo::platform::Logf;

// Only grows a buffer and never shrinks it; new bytes are zeroed. Returns 0, or -1 with the error
// recorded.
extern "C" int ORBOCheckAndRealloc(char** ppData, int* pcbAlloc, int cbNeed) {
    return orbo::sdk::Guarded(-1, [&]() -> int {
        if (cbNeed <= 0 || pcbAlloc == nullptr || ppData == nullptr) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        if (*ppData == nullptr) {
            // A null buffer gets a fresh zeroed block of exactly cbNeed bytes, and the incoming
            // *pcbAlloc is ignored.
            char* p = static_cast<char*>(std::calloc(1, static_cast<size_t>(cbNeed)));
            if (p == nullptr) {
                // errno is saved before OBLIB_SET_ERROR and then restored, so the log's %m reports
                // the allocation failure.
                const int err = errno;
                OBLIB_SET_ERROR(ERR_OUT_OF_MEMORY);
                errno = err;
                Logf(kLogErr, "%s:%d NULL == *ppData, NULL == malloc(%d). errno=%d/%m",
                     __FILE_NAME__, __LINE__, cbNeed, err);
                return -1;
            }
            *ppData = p;
            *pcbAlloc = cbNeed;
            return 0;
        }
        // A non-null buffer must come with a positive recorded size.
        if (*pcbAlloc <= 0) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        // A buffer that is already large enough is left untouched, e.g. 64 bytes held and 32
        // needed returns 0.
        if (*pcbAlloc >= cbNeed) return 0;
        char* p = static_cast<char*>(std::realloc(*ppData, static_cast<size_t>(cbNeed)));
        if (p == nullptr) {
            const int err = errno;
            OBLIB_SET_ERROR(ERR_OUT_OF_MEMORY);
            errno = err;
            Logf(kLogErr, "%s:%d NULL != *ppData, cbNeed=[%d] > *pcbAlloc=[%d]. errno=%d/%m",
                 __FILE_NAME__, __LINE__, cbNeed, *pcbAlloc, err);
            // The caller's pointer becomes null; the block it pointed to is released, not leaked.
            std::free(*ppData);
            *ppData = nullptr;
            return -1;
        }
        // Only the added tail is zeroed: growing from 16 to 40 bytes clears bytes 16 to 39.
        std::memset(p + *pcbAlloc, 0, static_cast<size_t>(cbNeed - *pcbAlloc));
        *ppData = p;
        *pcbAlloc = cbNeed;
        return 0;
    });
}
